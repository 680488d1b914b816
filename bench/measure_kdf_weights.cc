// Measures what the container reader's cost model charges for (the weights
// in windows/pkcs12/cost_model.cc), each relative to one PBKDF2-HMAC-SHA256
// iteration on this machine, in a library context like the reader's
// ("default" and "legacy" providers, and the reader's own "quorvane-kdf",
// preferred: PBKDF2 and the PKCS#12 KDF over SHA-1 and SHA-2 run on the
// reader's kernel, the reference among them):
//   hmac iteration:  one PBKDF2 iteration for one output block,
//   hash iteration:  one PKCS#12 KDF iteration (PBKDF1's is the same work),
//   input block:     one block of the PKCS#12 KDF's salt-and-password input,
//                    hashed (and added to) again for every output block,
//   input run:       the same block handled once per run of the KDF (the
//                    password made UTF-16, copied, repeated into the input),
//   scrypt:          one unit of N*r*p.
// Each benchmark times its work and the reference (PBKDF2-HMAC-SHA256) one
// after the other, call by call, in CPU time of the thread (the reference
// against itself shows what is left of the noise): on a machine
// shared with other work, both then see the same conditions, and the ratio
// holds where either time alone would move by half. Its counter "weight" is
// that ratio per unit of work; with repetitions the median is kept.
// After Google Benchmark's table it prints each measured weight next to the
// one the reader uses. Not part of scripts/bench: run it by hand when the
// weights are revisited, e.g.
//   build-bench/bench/measure_kdf_weights --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pkcs12/cost_model.h"
#include "pkcs12/kdf_provider.h"

namespace {

// The console table as usual, and each benchmark's median weight.
class WeightReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median =
          run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const auto weight = run.counters.find("weight");
      if (!run.error_occurred && weight != run.counters.end() &&
          (median || run.run_type == Run::RT_Iteration)) {
        weights_[run.run_name.str()] = weight->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // 0 when the benchmark did not run.
  double Weight(const std::string& name) const {
    const auto found = weights_.find(name);
    return found == weights_.end() ? 0 : found->second;
  }

 private:
  std::map<std::string, double> weights_;
};

OSSL_LIB_CTX* Context() {
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_load(made, "default");
    OSSL_PROVIDER_load(made, "legacy");
    if (!quorvane::InstallKdfProvider(made)) {
      std::fprintf(stderr, "no kernel: the weights are OpenSSL's own\n");
    }
    return made;
  }();
  return context;
}

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) +
         1e-9 * static_cast<double>(now.tv_nsec);
}

// One call of some work, and the units of work it does.
struct Work {
  std::function<bool()> run;
  double units = 1;
};

unsigned char kPassword[] = "password";
unsigned char kSalt[] = "saltsalt";
constexpr uint64_t kIterations = 20000;

std::shared_ptr<EVP_MD> Md(const char* name) {
  return std::shared_ptr<EVP_MD>(EVP_MD_fetch(Context(), name, nullptr),
                                 EVP_MD_free);
}
size_t SizeOf(const char* digest) {
  const auto md = Md(digest);
  return md ? static_cast<size_t>(EVP_MD_get_size(md.get())) : 1;
}
size_t BlockOf(const char* digest) {
  const auto md = Md(digest);
  return md ? static_cast<size_t>(EVP_MD_get_block_size(md.get())) : 1;
}

// A derivation with the KDF `kdf` under `params`, into `length` bytes.
Work Derivation(const char* kdf, std::vector<OSSL_PARAM> params, size_t length,
                double units) {
  params.push_back(OSSL_PARAM_construct_end());
  EVP_KDF* method = EVP_KDF_fetch(Context(), kdf, nullptr);
  std::shared_ptr<EVP_KDF_CTX> context(EVP_KDF_CTX_new(method),
                                       EVP_KDF_CTX_free);
  EVP_KDF_free(method);
  auto out = std::make_shared<std::vector<unsigned char>>(length);
  return {[context, params, out] {
            return context != nullptr &&
                   EVP_KDF_derive(context.get(), out->data(), out->size(),
                                  params.data()) == 1;
          },
          units};
}

// PBKDF2 with `digest`'s HMAC, one output block. Names and iteration count
// are kept alive by the caller's static storage.
Work Pbkdf2(const char* digest) {
  static uint64_t iterations = kIterations;
  static int pkcs5 = 1;
  return Derivation(
      OSSL_KDF_NAME_PBKDF2,
      {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST,
                                        const_cast<char*>(digest), 0),
       OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, kPassword, 8),
       OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, kSalt, 8),
       OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iterations),
       OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5)},
      SizeOf(digest), kIterations);
}

// The PKCS#12 KDF with `digest`: its iterations for one output block.
Work Pkcs12Kdf(const char* digest) {
  static uint64_t iterations = kIterations;
  static int id = 1;
  return Derivation(
      "PKCS12KDF",
      {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST,
                                        const_cast<char*>(digest), 0),
       OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, kPassword, 8),
       OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, kSalt, 8),
       OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iterations),
       OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS12_ID, &id)},
      SizeOf(digest), kIterations);
}

Work Pbkdf1(const char* digest) {
  static uint64_t iterations = kIterations;
  return Derivation(
      OSSL_KDF_NAME_PBKDF1,
      {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST,
                                        const_cast<char*>(digest), 0),
       OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, kPassword, 8),
       OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, kSalt, 8),
       OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iterations)},
      SizeOf(digest), kIterations);
}

// The PKCS#12 KDF as the reader calls it (a UTF-8 password, made UTF-16
// first), one iteration for each of `blocks` output blocks, with a password
// long enough that handling it is all the work. Units: input blocks of one
// run - the diversifier, the salt (8 bytes) and the UTF-16 password with
// its terminator, each in whole blocks.
constexpr size_t kLongPassword = size_t{1} << 17;

Work Pkcs12Input(const char* digest, size_t blocks) {
  static const std::string password(kLongPassword, 'p');
  const auto md = Md(digest);
  auto out =
      std::make_shared<std::vector<unsigned char>>(blocks * SizeOf(digest));
  const double block = static_cast<double>(BlockOf(digest));
  return {[md, out] {
            return PKCS12_key_gen_utf8_ex(
                       password.c_str(), static_cast<int>(password.size()),
                       kSalt, 8, 1, 1, static_cast<int>(out->size()),
                       out->data(), md.get(), Context(), nullptr) == 1;
          },
          2 + std::ceil(static_cast<double>(2 * kLongPassword + 2) / block)};
}

// scrypt with buffers of 16 MiB, as real containers ask (N=16384, r=8):
// beyond the caches, as the dearest admitted ones are.
constexpr uint64_t kScryptN = 16384;
constexpr uint64_t kScryptR = 8;

Work Scrypt() {
  static uint64_t n = kScryptN;
  static uint64_t r = kScryptR;
  static uint64_t p = 1;
  return Derivation(
      OSSL_KDF_NAME_SCRYPT,
      {OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, kPassword, 8),
       OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, kSalt, 8),
       OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
       OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_R, &r),
       OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_P, &p)},
      32, static_cast<double>(kScryptN * kScryptR));
}

const Work& Reference() {
  static const Work* const reference = new Work(Pbkdf2("SHA256"));
  return *reference;
}

// The work against the reference, call by call, in the order work,
// reference, reference, work: whatever favours the first or the second of
// a pair favours both alike.
void Weigh(benchmark::State& state, const Work& work) {
  const Work& reference = Reference();
  double target = 0;
  double base = 0;
  const auto timed = [](const Work& timed_work, double* total) {
    const double start = CpuSeconds();
    const bool done = timed_work.run();
    *total += CpuSeconds() - start;
    return done;
  };
  for (auto _ : state) {
    if (!timed(work, &target) || !timed(reference, &base) ||
        !timed(reference, &base) || !timed(work, &target)) {
      state.SkipWithError("the derivation failed");
      return;
    }
  }
  state.counters["weight"] =
      base > 0 ? (target / work.units) / (base / reference.units) : 0;
}

struct Digest {
  const char* name;
  bool prf;  // a PBKDF2 PRF hash (OpenSSL's PRF table)
};

const Digest kDigests[] = {
    {"SHA1", true},        {"SHA224", true},      {"SHA256", true},
    {"SHA384", true},      {"SHA512", true},      {"SHA512-224", true},
    {"SHA512-256", true},  {"MD5", true},         {"SHA3-224", false},
    {"SHA3-256", false},   {"SHA3-384", false},   {"SHA3-512", false},
    {"BLAKE2b512", false}, {"BLAKE2s256", false}, {"SM3", false},
    {"RIPEMD160", false},  {"MD4", false},        {"whirlpool", false},
};

// The two input measures differ by their output blocks only: the run's own
// handling of the password is the same in both.
constexpr size_t kFewBlocks = 1;
constexpr size_t kManyBlocks = 8;

std::string InputName(size_t blocks, const std::string& digest) {
  return "input_" + std::to_string(blocks) + "_blocks/" + digest;
}

void Register(const std::string& name, Work work) {
  benchmark::RegisterBenchmark(name.c_str(), [work = std::move(work)](
                                                 benchmark::State& state) {
    Weigh(state, work);
  })->Unit(benchmark::kMillisecond);
}

void RegisterAll() {
  for (const Digest& digest : kDigests) {
    const std::string name = digest.name;
    if (digest.prf) {
      Register("hmac_iteration/" + name, Pbkdf2(digest.name));
    }
    Register("hash_iteration/" + name, Pkcs12Kdf(digest.name));
    for (const size_t blocks : {kFewBlocks, kManyBlocks}) {
      Register(InputName(blocks, name), Pkcs12Input(digest.name, blocks));
    }
  }
  for (const char* digest : {"MD5", "SHA1"}) {
    Register(std::string("pbkdf1_iteration/") + digest, Pbkdf1(digest));
  }
  Register("scrypt_nrp", Scrypt());
}

void PrintWeights(const WeightReporter& reporter) {
  std::printf(
      "\nWeights relative to one PBKDF2-HMAC-SHA256 iteration: measured | "
      "used by the reader, in thousandths\n"
      "%-11s %16s %16s %16s %16s\n",
      "digest", "hmac iteration", "hash iteration", "input block", "input run");
  for (const Digest& digest : kDigests) {
    const std::string name = digest.name;
    const quorvane::DigestWeights none{};
    const quorvane::DigestWeights* used =
        quorvane::FindDigestWeights(OBJ_txt2nid(digest.name));
    if (used == nullptr) {
      used = &none;
    }
    // few = run + kFewBlocks * block, many = run + kManyBlocks * block.
    const double few = reporter.Weight(InputName(kFewBlocks, name));
    const double many = reporter.Weight(InputName(kManyBlocks, name));
    const double block = (many - few) / (kManyBlocks - kFewBlocks);
    const double run = few - kFewBlocks * block;
    std::printf("%-11s %7.3f | %6u %7.3f | %6u %7.3f | %6u %7.3f | %6u\n",
                digest.name, reporter.Weight("hmac_iteration/" + name),
                used->hmac_iteration, reporter.Weight("hash_iteration/" + name),
                used->hash_iteration, block, used->input_block, run,
                used->input_run);
  }
  for (const char* digest : {"MD5", "SHA1"}) {
    std::printf("PBKDF1 iteration with %s: %.3f\n", digest,
                reporter.Weight(std::string("pbkdf1_iteration/") + digest));
  }
  std::printf("scrypt, per unit of N*r*p: %.3f | %u\n",
              reporter.Weight("scrypt_nrp"), quorvane::kScryptWeight);
}

}  // namespace

int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  WeightReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintWeights(reporter);
  return 0;
}
