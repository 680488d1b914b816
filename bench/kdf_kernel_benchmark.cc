// The reader's derivation kernel (windows/pkcs12/kdf_kernel.h) against its
// floor and against OpenSSL: for SHA-1, SHA-256 and SHA-512, one iteration
// of PBKDF2-HMAC and of the PKCS#12 KDF on the kernel, the raw compressions
// such an iteration needs (two for HMAC, one for the PKCS#12 KDF; OpenSSL's
// SHA*_Transform on a fixed block), and the same derivation through
// OpenSSL's EVP_KDF in the default context. The pieces of a hash run in
// turn, one after the other, round by round (RoundRobin, CPU time of the
// process), and each ratio is the median of the per-round ratios: on a
// shared machine a burst of other work slows a whole round alike. The goal:
// an iteration at most 1.2 times its compressions.
//   build-bench/bench/kdf_kernel_benchmark --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pkcs12/kdf_kernel.h"
#include "ratio_reporter.h"

namespace {

using quorvane::KernelDigest;
using quorvane_bench::RoundRobin;

constexpr uint64_t kIterations = 20000;
const uint8_t kPassword[] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
const uint8_t kSalt[] = {'s', 'a', 'l', 't', 's', 'a', 'l', 't'};

struct Hash {
  const char* name;
  KernelDigest digest;
  size_t size;
};

const Hash kHashes[] = {{"SHA1", KernelDigest::kSha1, 20},
                        {"SHA256", KernelDigest::kSha256, 32},
                        {"SHA512", KernelDigest::kSha512, 64}};

// `count` compressions of one block, chained through the state.
bool Compressions(KernelDigest digest, uint64_t count) {
  static unsigned char block[128] = {1, 2, 3};
  switch (digest) {
    case KernelDigest::kSha1: {
      SHA_CTX context{};
      for (uint64_t i = 0; i < count; ++i) {
        SHA1_Transform(&context, block);
      }
      benchmark::DoNotOptimize(context);
      return true;
    }
    case KernelDigest::kSha512: {
      SHA512_CTX context{};
      for (uint64_t i = 0; i < count; ++i) {
        SHA512_Transform(&context, block);
      }
      benchmark::DoNotOptimize(context);
      return true;
    }
    default: {
      SHA256_CTX context{};
      for (uint64_t i = 0; i < count; ++i) {
        SHA256_Transform(&context, block);
      }
      benchmark::DoNotOptimize(context);
      return true;
    }
  }
}

bool Kernel(const Hash& hash, bool pkcs12) {
  std::vector<uint8_t> out(hash.size);
  const bool done =
      pkcs12 ? quorvane::KernelPkcs12Kdf(hash.digest, kPassword,
                                         sizeof kPassword, kSalt, sizeof kSalt,
                                         1, kIterations, out.data(), out.size())
             : quorvane::KernelPbkdf2(hash.digest, kPassword, sizeof kPassword,
                                      kSalt, sizeof kSalt, kIterations,
                                      out.data(), out.size());
  benchmark::DoNotOptimize(out.data());
  return done;
}

bool OpenSsl(const Hash& hash, bool pkcs12) {
  uint64_t iterations = kIterations;
  int flag = 1;  // pkcs5 for PBKDF2, the id for the PKCS#12 KDF
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(
      EVP_KDF_fetch(nullptr, pkcs12 ? "PKCS12KDF" : "PBKDF2", nullptr),
      EVP_KDF_free);
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(
      EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST,
                                       const_cast<char*>(hash.name), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                        const_cast<uint8_t*>(kPassword),
                                        sizeof kPassword),
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(kSalt), sizeof kSalt),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iterations),
      OSSL_PARAM_construct_int(
          pkcs12 ? OSSL_KDF_PARAM_PKCS12_ID : OSSL_KDF_PARAM_PKCS5, &flag),
      OSSL_PARAM_construct_end()};
  std::vector<uint8_t> out(hash.size);
  return context &&
         EVP_KDF_derive(context.get(), out.data(), out.size(), params) == 1;
}

// The pieces of one hash, in this order.
enum Piece : size_t {
  kHmacCompressions,  // 2 x kIterations
  kKernelPbkdf2,
  kOpenSslPbkdf2,
  kHashCompressions,  // kIterations
  kKernelPkcs12,
  kOpenSslPkcs12,
};

RoundRobin& Rounds(const Hash& hash) {
  static std::vector<std::unique_ptr<RoundRobin>> all(std::size(kHashes));
  auto& rounds = all[static_cast<size_t>(&hash - kHashes)];
  if (!rounds) {
    rounds = std::make_unique<RoundRobin>(std::vector<RoundRobin::Work>{
        [&hash] { return Compressions(hash.digest, 2 * kIterations); },
        [&hash] { return Kernel(hash, false); },
        [&hash] { return OpenSsl(hash, false); },
        [&hash] { return Compressions(hash.digest, kIterations); },
        [&hash] { return Kernel(hash, true); },
        [&hash] { return OpenSsl(hash, true); }});
  }
  return *rounds;
}

void Register(const Hash& hash) {
  benchmark::RegisterBenchmark(
      (std::string("BM_KdfKernelRounds/") + hash.name).c_str(),
      [&hash](benchmark::State& state) {
        for (auto _ : state) {
          if (!Rounds(hash).Round()) {
            state.SkipWithError("a derivation failed");
            break;
          }
        }
      })
      ->Unit(benchmark::kMillisecond);
}

void Print(const Hash& hash) {
  const RoundRobin& rounds = Rounds(hash);
  if (rounds.Rounds() == 0) {
    return;
  }
  using Clock = RoundRobin::Clock;
  const auto per_iteration = [&](Piece piece) {
    return rounds.MedianTime(piece, Clock::kCpu) / 1e3 /
           static_cast<double>(kIterations);
  };
  const auto line = [&](const char* kdf, Piece compressions, Piece kernel,
                        Piece openssl, const char* count) {
    const double ratio = rounds.MedianRatio(kernel, compressions, Clock::kCpu);
    std::printf(
        "%-6s %-10s kernel %.4f us, %s compressions %.4f us, OpenSSL %.4f "
        "us per iteration; kernel / compressions %.3f (goal at most 1.2: "
        "%s), OpenSSL / kernel %.3f (wall time %.3f, %.3f)\n",
        hash.name, kdf, per_iteration(kernel), count,
        per_iteration(compressions), per_iteration(openssl), ratio,
        ratio <= 1.2 ? "met" : "MISSED",
        rounds.MedianRatio(openssl, kernel, Clock::kCpu),
        rounds.MedianRatio(kernel, compressions, Clock::kWall),
        rounds.MedianRatio(openssl, kernel, Clock::kWall));
  };
  line("PBKDF2", kHmacCompressions, kKernelPbkdf2, kOpenSslPbkdf2, "2");
  line("PKCS12KDF", kHashCompressions, kKernelPkcs12, kOpenSslPkcs12, "1");
}

}  // namespace

int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  if (!quorvane::KdfKernelAvailable()) {
    std::fprintf(stderr, "this build has no kernel (no SHA*_Transform)\n");
    return 1;
  }
  for (const Hash& hash : kHashes) {
    Register(hash);
  }
  benchmark::Initialize(&argc, argv);
  quorvane_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nmedians of the per-round ratios, CPU time of the process:\n");
  for (const Hash& hash : kHashes) {
    Print(hash);
  }
  return 0;
}
