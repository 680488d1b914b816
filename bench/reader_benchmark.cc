// The container reader against the hostile set
// (tests/testing/hostile_containers.h), the costly real containers
// included: each container's answer is timed, and then, from the same
// run, in CPU time: the slowest answer, the dearest container the reader
// accepted and the slowest refusal, each with its ratio to one modern
// container's normal cost, and the same figures measured again in turn.
// The bound that the reader promises is the slowest answer here. Each
// container's CPU time is also set against what the reader charged it, as
// shares of the whole budget's CPU time. Then each container once more in
// a fresh process of its own, for the memory column: the peak resident
// memory the call added (the process's high-water mark less its own once
// it held the container's bytes) and its CPU time, user and system (a
// fresh heap pays for its pages; a warm one in the loop above does not),
// against the allowance of 64 MB plus 16 times the container's size and
// against the charge. POSIX only, as scripts/bench runs it.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "hostile_containers.h"
#include "pkcs12/cost_model.h"
#include "pkcs12/decode_walk.h"
#include "pkcs12/kdf_kernel.h"
#include "pkcs12/reader.h"
#include "pkcs12/work_budget.h"
#include "ratio_reporter.h"

namespace {

using quorvane::OpenStatus;
using quorvane_testing::HostileContainer;
using quorvane_testing::OpenStatusName;

constexpr char kBaseline[] = "control: PKCS12_create defaults";
// The unit of the reader's work budget, timed in the same run: one
// PBKDF2-HMAC-SHA256 iteration for one output block. Figures in these
// units hold from machine to machine, as far as the hashes' relative speed
// does.
constexpr char kReference[] = "Reference/PBKDF2-HMAC-SHA256 x 100,000";
constexpr int kReferenceIterations = 100000;

// Each container's last answer, by benchmark name.
std::map<std::string, OpenStatus>& Answers() {
  static auto* answers = new std::map<std::string, OpenStatus>();
  return *answers;
}

// What each container's last call charged, in thousandths of the unit, by
// benchmark name.
std::map<std::string, uint64_t>& Charges() {
  static auto* charges = new std::map<std::string, uint64_t>();
  return *charges;
}

std::string BenchmarkName(const HostileContainer& entry) {
  return "Open/" + entry.name;
}

// Whether the entry ran (a filter may leave it out), and its answer.
bool Answered(const HostileContainer& entry, OpenStatus* answer) {
  const auto found = Answers().find(BenchmarkName(entry));
  if (found == Answers().end()) {
    return false;
  }
  *answer = found->second;
  return true;
}

// On the reader's derivation kernel, as the reader derives (OpenSSL's own
// loop where the build has no kernel).
void DeriveReference() {
  static const unsigned char kSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  static const unsigned char kPassword[8] = {'p', 'a', 's', 's',
                                             'w', 'o', 'r', 'd'};
  unsigned char key[32];
  if (!quorvane::KernelPbkdf2(quorvane::KernelDigest::kSha256, kPassword,
                              sizeof kPassword, kSalt, sizeof kSalt,
                              kReferenceIterations, key, sizeof key)) {
    PKCS5_PBKDF2_HMAC("password", 8, kSalt, sizeof kSalt, kReferenceIterations,
                      EVP_sha256(), sizeof key, key);
  }
  benchmark::DoNotOptimize(key);
}

void Reference(benchmark::State& state) {
  for (auto _ : state) {
    DeriveReference();
  }
}

void Open(benchmark::State& state, const HostileContainer* entry) {
  OpenStatus status = OpenStatus::kOk;
  uint64_t charged = 0;
  for (auto _ : state) {
    quorvane::CertificateTexts texts;
    std::string problem;
    status = quorvane::OpenPkcs12(entry->bytes.data(), entry->bytes.size(),
                                  entry->password.c_str(), &texts, &problem,
                                  nullptr, &charged);
    benchmark::DoNotOptimize(texts);
  }
  Charges()[BenchmarkName(*entry)] = charged;
  std::string label = OpenStatusName(status);
  if (status != entry->expected) {
    label += std::string(" (owes: ") + OpenStatusName(entry->expected) + ")";
  }
  state.SetLabel(label);
  Answers()[BenchmarkName(*entry)] = status;
}

// The slowest entry of `set` that ran and whose answer satisfies `keep`,
// by CPU time; null when none did.
template <typename Keep>
const HostileContainer* Slowest(const quorvane_bench::RatioReporter& reporter,
                                const std::vector<HostileContainer>& set,
                                const Keep& keep) {
  const HostileContainer* slowest = nullptr;
  for (const HostileContainer& entry : set) {
    OpenStatus answer = OpenStatus::kOk;
    if (!Answered(entry, &answer) || !keep(answer)) {
      continue;
    }
    if (slowest == nullptr || reporter.CpuTime(BenchmarkName(entry)) >
                                  reporter.CpuTime(BenchmarkName(*slowest))) {
      slowest = &entry;
    }
  }
  return slowest;
}

// One line per figure, in CPU time of the calling thread (the reader runs
// on it from start to end; on a shared machine the wall time also counts
// the waits for a core), with the ratio to one modern container, which
// holds from machine to machine, and the wall time beside it.
// `iteration`: one SHA-256 iteration's CPU time, or 0 when not measured.
void PrintFigure(const quorvane_bench::RatioReporter& reporter,
                 const char* what, const HostileContainer& entry,
                 double baseline, double iteration) {
  const double cpu = reporter.CpuTime(BenchmarkName(entry));
  OpenStatus answer = OpenStatus::kOk;
  Answered(entry, &answer);
  std::printf("%s: %s (%s): %.1f ms CPU = %.0f x one modern container", what,
              entry.name.c_str(), OpenStatusName(answer), cpu / 1e6,
              cpu / baseline);
  if (iteration > 0) {
    std::printf(" = %.0f SHA-256 iterations", cpu / iteration);
  }
  std::printf(" (wall %.1f ms)\n", reporter.Time(BenchmarkName(entry)) / 1e6);
}

void PrintSummary(const quorvane_bench::RatioReporter& reporter,
                  const std::vector<HostileContainer>& set) {
  const double baseline = reporter.CpuTime(std::string("Open/") + kBaseline);
  const auto* slowest = Slowest(reporter, set, [](OpenStatus) { return true; });
  if (slowest == nullptr || baseline <= 0) {
    return;
  }
  std::printf("\none modern container (%s): %.3f ms CPU (wall %.3f ms)\n",
              kBaseline, baseline / 1e6,
              reporter.Time(std::string("Open/") + kBaseline) / 1e6);
  const double iteration = reporter.CpuTime(kReference) / kReferenceIterations;
  if (iteration > 0) {
    const double budget = iteration * static_cast<double>(quorvane::kMaxWork);
    std::printf(
        "one SHA-256 iteration: %.3f us CPU; the whole budget, %llu of them: "
        "%.0f ms CPU = %.0f x one modern container\n",
        iteration / 1e3, static_cast<unsigned long long>(quorvane::kMaxWork),
        budget / 1e6, budget / baseline);
  }
  PrintFigure(reporter, "slowest answer", *slowest, baseline, iteration);
  if (const auto* dearest = Slowest(
          reporter, set, [](OpenStatus a) { return a == OpenStatus::kOk; })) {
    PrintFigure(reporter, "dearest accepted container", *dearest, baseline,
                iteration);
  }
  if (const auto* refused = Slowest(
          reporter, set, [](OpenStatus a) { return a != OpenStatus::kOk; })) {
    PrintFigure(reporter, "slowest refusal", *refused, baseline, iteration);
  }
  for (const HostileContainer& entry : set) {
    OpenStatus answer = OpenStatus::kOk;
    if (entry.expected == OpenStatus::kOk && Answered(entry, &answer) &&
        answer != OpenStatus::kOk) {
      std::printf("real container NOT accepted: %s (%s after %.1f ms CPU)\n",
                  entry.name.c_str(), OpenStatusName(answer),
                  reporter.CpuTime(BenchmarkName(entry)) / 1e6);
    }
  }
}

// Containers charged less than this share of the budget are left out of
// the table below: their time is the fixed cost of any call (decoding,
// the answer's PEM), which no derivation's weight is meant to cover.
constexpr double kChargeTableFloor = 0.01;

// Each container's CPU time against its charge, both as shares of the
// whole budget (its CPU time being that of kMaxWork units, timed in the
// same run): a share of CPU above the share charged is work the weights
// do not see. The last line names the highest ratio.
void PrintCpuAgainstCharge(const quorvane_bench::RatioReporter& reporter,
                           const std::vector<HostileContainer>& set) {
  const double iteration = reporter.CpuTime(kReference) / kReferenceIterations;
  if (iteration <= 0) {
    return;
  }
  const double budget_units = static_cast<double>(quorvane::kMaxWork);
  std::printf("\n%-72s %10s %10s %10s %7s\n",
              "container (CPU time against the charge)", "charged", "charge %",
              "CPU %", "ratio");
  double highest = 0;
  std::string highest_name;
  for (const HostileContainer& entry : set) {
    const auto found = Charges().find(BenchmarkName(entry));
    if (found == Charges().end()) {
      continue;
    }
    const double units = static_cast<double>(found->second) /
                         static_cast<double>(quorvane::kCostScale);
    if (units < kChargeTableFloor * budget_units) {
      continue;
    }
    const double cpu_units = reporter.CpuTime(BenchmarkName(entry)) / iteration;
    const double ratio = cpu_units / units;
    std::printf("%-72s %10.0f %9.1f%% %9.1f%% %7.3f\n", entry.name.c_str(),
                units, 100 * units / budget_units,
                100 * cpu_units / budget_units, ratio);
    if (ratio > highest) {
      highest = ratio;
      highest_name = entry.name;
    }
  }
  std::printf("highest CPU / charge: %.3f (%s)\n", highest,
              highest_name.c_str());
}

// A line "VmRSS:   1234 kB" of /proc/self/status, in bytes; 0 if absent.
uint64_t StatusBytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(key);
  while (std::getline(status, line)) {
    if (line.compare(0, length, key) == 0) {
      return std::strtoull(line.c_str() + length, nullptr, 10) * 1024;
    }
  }
  return 0;
}

// The process's CPU time so far, user and system.
struct CpuUse {
  double user = 0;
  double system = 0;
};
CpuUse CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) +
           1e-6 * static_cast<double>(t.tv_usec);
  };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

struct Measure {
  double cpu_seconds = -1;  // user and system
  double system_seconds = -1;
  uint64_t peak_bytes = 0;
};

constexpr char kOpenOne[] = "--open-one";

// In the fresh process that `MeasureInChild` starts: opens the container
// in `path` once with the password in `password_path` (an argument could
// not hold the 1 MiB one), and prints the CPU time and the peak memory that the
// call added to the process holding its bytes.
int OpenOne(const char* path, const char* password_path) {
  const auto read = [](const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  };
  const std::vector<uint8_t> bytes = read(path);
  const std::vector<uint8_t> password_bytes = read(password_path);
  const std::string password(password_bytes.begin(), password_bytes.end());
  const uint64_t start = StatusBytes("VmHWM:");
  const CpuUse before = CpuSeconds();
  quorvane::CertificateTexts texts;
  std::string problem;
  quorvane::OpenPkcs12(bytes.data(), bytes.size(), password.c_str(), &texts,
                       &problem);
  const CpuUse after = CpuSeconds();
  const double system = after.system - before.system;
  const double spent = after.user - before.user + system;
  const uint64_t peak = StatusBytes("VmHWM:");
  std::printf("%.6f %llu %.6f\n", spent,
              static_cast<unsigned long long>(peak > start ? peak - start : 0),
              system);
  return 0;
}

// One call in a process of its own (this program, started afresh): a
// forked child would find the parent's freed heap already resident and
// show less than the call takes. A failure is all -1.
Measure MeasureInChild(const HostileContainer& entry) {
  // Temporary files: the container, then the password.
  const auto temporary = [](const void* data, size_t size, char* path) {
    const int file = mkstemp(path);
    if (file < 0) {
      return false;
    }
    const ssize_t written = write(file, data, size);
    close(file);
    return written == static_cast<ssize_t>(size);
  };
  char path[] = "/tmp/quorvane-reader-XXXXXX";
  char password_path[] = "/tmp/quorvane-password-XXXXXX";
  int pipe_ends[2];
  if (!temporary(entry.bytes.data(), entry.bytes.size(), path) ||
      !temporary(entry.password.data(), entry.password.size(), password_path) ||
      pipe(pipe_ends) != 0) {
    unlink(path);
    unlink(password_path);
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_ends[1], STDOUT_FILENO);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    execl("/proc/self/exe", "reader_benchmark", kOpenOne, path, password_path,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_ends[1]);
  char line[128] = "";
  const ssize_t got = child > 0 ? read(pipe_ends[0], line, sizeof line - 1) : 0;
  close(pipe_ends[0]);
  if (child > 0) {
    int status = 0;
    waitpid(child, &status, 0);
  }
  unlink(path);
  unlink(password_path);
  Measure measured;
  unsigned long long peak = 0;
  if (got <= 0 || std::sscanf(line, "%lf %llu %lf", &measured.cpu_seconds,
                              &peak, &measured.system_seconds) != 3) {
    return {};
  }
  measured.peak_bytes = peak;
  return measured;
}

// `iteration`: one SHA-256 iteration's CPU time in ns, or 0 when not
// measured; with it, each call's CPU time against what it was charged.
void PrintMemory(const std::vector<HostileContainer>& set, double iteration) {
  std::printf("\n%-72s %9s %9s %9s %9s %9s %11s\n",
              "container (one call, own process)", "bytes", "CPU ms",
              "system ms", "peak MB", "allowed", "CPU/charge");
  bool over = false;
  for (const HostileContainer& entry : set) {
    OpenStatus answer = OpenStatus::kOk;
    if (!Answered(entry, &answer)) {
      continue;
    }
    const Measure measured = MeasureInChild(entry);
    const double allowed =
        static_cast<double>(quorvane::kDecodeMemoryBase +
                            quorvane::kDecodeMemoryPerInputByte *
                                entry.bytes.size()) /
        1e6;
    const double peak = static_cast<double>(measured.peak_bytes) / 1e6;
    const auto charge = Charges().find(BenchmarkName(entry));
    const double charged_ns =
        charge == Charges().end()
            ? 0
            : static_cast<double>(charge->second) /
                  static_cast<double>(quorvane::kCostScale) * iteration;
    std::printf("%-72s %9zu %9.1f %9.1f %9.1f %9.1f %11.3f%s\n",
                entry.name.c_str(), entry.bytes.size(),
                measured.cpu_seconds * 1e3, measured.system_seconds * 1e3, peak,
                allowed,
                charged_ns > 0 ? measured.cpu_seconds * 1e9 / charged_ns : 0.0,
                peak > allowed ? "  OVER" : "");
    over = over || peak > allowed;
  }
  std::printf("memory: %s\n", over ? "OVER THE ALLOWANCE"
                                   : "every container "
                                     "within 64 MB + 16 x "
                                     "its size");
}

// The figures that matter, measured again in turn, round by round: a burst
// of other work on a shared machine slows every piece of a round alike,
// whereas the benchmarks above run minutes apart and each meets a load of
// its own (the dearest container came to 4.6 and to 7.0 million SHA-256
// iterations in two runs so). Each ratio is the median of the per-round
// ratios of CPU time.
constexpr size_t kRounds = 5;

void PrintRatiosInTurn(const quorvane_bench::RatioReporter& reporter,
                       const std::vector<HostileContainer>& set) {
  const auto baseline = std::find_if(
      set.begin(), set.end(),
      [](const HostileContainer& entry) { return entry.name == kBaseline; });
  const auto* dearest =
      Slowest(reporter, set, [](OpenStatus a) { return a == OpenStatus::kOk; });
  const auto* refused =
      Slowest(reporter, set, [](OpenStatus a) { return a != OpenStatus::kOk; });
  if (baseline == set.end() || dearest == nullptr || refused == nullptr) {
    return;
  }
  const auto open = [](const HostileContainer* entry) {
    return [entry] {
      quorvane::CertificateTexts texts;
      std::string problem;
      quorvane::OpenPkcs12(entry->bytes.data(), entry->bytes.size(),
                           entry->password.c_str(), &texts, &problem);
      return true;
    };
  };
  using Clock = quorvane_bench::RoundRobin::Clock;
  quorvane_bench::RoundRobin rounds({[] {
                                       DeriveReference();
                                       return true;
                                     },
                                     open(&*baseline), open(dearest),
                                     open(refused)});
  while (rounds.Rounds() < kRounds && rounds.Round()) {
  }
  const double per_iteration = 1.0 / kReferenceIterations;
  std::printf(
      "\nin turn, %zu rounds (CPU time; medians of the per-round ratios):\n"
      "  one SHA-256 iteration %.3f us, one modern container %.3f ms\n"
      "  the whole budget, %llu SHA-256 iterations = %.0f x one modern "
      "container\n",
      rounds.Rounds(), rounds.MedianTime(0, Clock::kCpu) * per_iteration / 1e3,
      rounds.MedianTime(1, Clock::kCpu) / 1e6,
      static_cast<unsigned long long>(quorvane::kMaxWork),
      rounds.MedianRatio(0, 1, Clock::kCpu) * per_iteration *
          static_cast<double>(quorvane::kMaxWork));
  const HostileContainer* figures[] = {dearest, refused};
  for (size_t k = 0; k < 2; ++k) {
    std::printf(
        "  %s: %.0f SHA-256 iterations = %.0f x one modern container "
        "(%.1f ms)\n",
        figures[k]->name.c_str(),
        rounds.MedianRatio(k + 2, 0, Clock::kCpu) * kReferenceIterations,
        rounds.MedianRatio(k + 2, 1, Clock::kCpu),
        rounds.MedianTime(k + 2, Clock::kCpu) / 1e6);
  }
}

}  // namespace

int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  if (argc == 4 && std::strcmp(argv[1], kOpenOne) == 0) {
    return OpenOne(argv[2], argv[3]);
  }
  const std::vector<HostileContainer> set =
      quorvane_testing::MakeHostileContainers(
          quorvane_testing::Costly::kInclude);
  benchmark::RegisterBenchmark(kReference, Reference)
      ->Unit(benchmark::kMillisecond);
  for (const HostileContainer& entry : set) {
    benchmark::RegisterBenchmark(BenchmarkName(entry).c_str(), Open, &entry)
        ->Unit(benchmark::kMillisecond);
  }
  // One container first, so that every answer runs with the reader's
  // providers loaded.
  quorvane::CertificateTexts texts;
  std::string problem;
  quorvane::OpenPkcs12(set.front().bytes.data(), set.front().bytes.size(),
                       set.front().password.c_str(), &texts, &problem);
  benchmark::Initialize(&argc, argv);
  quorvane_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintSummary(reporter, set);
  PrintCpuAgainstCharge(reporter, set);
  PrintRatiosInTurn(reporter, set);
  PrintMemory(set, reporter.CpuTime(kReference) / kReferenceIterations);
  return 0;
}
