// The container reader against the hostile set
// (tests/testing/hostile_containers.h), the costly real containers
// included: each container's answer is timed, and then, from the same
// run, the slowest answer, its ratio to one modern container's normal
// cost, and the cost of the dearest container the reader accepted. The
// bound that the reader promises is the slowest answer here. Then each
// container once more in a fresh process of its own, for the memory
// column: the peak resident memory the call added (the process's
// high-water mark less its own once it held the container's bytes) and
// its CPU time, against the
// allowance of 64 MB plus 16 times the container's size. POSIX only, as
// scripts/bench runs it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "pkcs12_decode_walk.h"
#include "pkcs12_reader.h"
#include "ratio_reporter.h"

namespace {

using quorvane::OpenStatus;
using quorvane_testing::HostileContainer;
using quorvane_testing::OpenStatusName;

constexpr char kBaseline[] = "control: PKCS12_create defaults";

// Each container's last answer, by benchmark name.
std::map<std::string, OpenStatus>& Answers() {
  static auto* answers = new std::map<std::string, OpenStatus>();
  return *answers;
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

void Open(benchmark::State& state, const HostileContainer* entry) {
  OpenStatus status = OpenStatus::kOk;
  for (auto _ : state) {
    quorvane::CertificateTexts texts;
    std::string problem;
    status = quorvane::OpenPkcs12(entry->bytes.data(), entry->bytes.size(),
                                  entry->password.c_str(), &texts, &problem);
    benchmark::DoNotOptimize(texts);
  }
  std::string label = OpenStatusName(status);
  if (status != entry->expected) {
    label += std::string(" (owes: ") + OpenStatusName(entry->expected) + ")";
  }
  state.SetLabel(label);
  Answers()[BenchmarkName(*entry)] = status;
}

void PrintSummary(const quorvane_bench::RatioReporter& reporter,
                  const std::vector<HostileContainer>& set) {
  const double baseline = reporter.Time(std::string("Open/") + kBaseline);
  const HostileContainer* slowest = nullptr;
  const HostileContainer* dearest = nullptr;
  for (const HostileContainer& entry : set) {
    OpenStatus answer = OpenStatus::kOk;
    if (!Answered(entry, &answer)) {
      continue;
    }
    const double time = reporter.Time(BenchmarkName(entry));
    if (slowest == nullptr || time > reporter.Time(BenchmarkName(*slowest))) {
      slowest = &entry;
    }
    if (answer == OpenStatus::kOk &&
        (dearest == nullptr || time > reporter.Time(BenchmarkName(*dearest)))) {
      dearest = &entry;
    }
  }
  if (slowest == nullptr || baseline <= 0) {
    return;
  }
  const double slowest_time = reporter.Time(BenchmarkName(*slowest));
  OpenStatus slowest_answer = OpenStatus::kOk;
  Answered(*slowest, &slowest_answer);
  std::printf(
      "\nslowest answer: %s (%s): %.1f ms = %.0f x one modern container "
      "(%s: %.3f ms)\n",
      slowest->name.c_str(), OpenStatusName(slowest_answer), slowest_time / 1e6,
      slowest_time / baseline, kBaseline, baseline / 1e6);
  if (dearest != nullptr) {
    std::printf("dearest accepted container: %s: %.1f ms\n",
                dearest->name.c_str(),
                reporter.Time(BenchmarkName(*dearest)) / 1e6);
  }
  for (const HostileContainer& entry : set) {
    OpenStatus answer = OpenStatus::kOk;
    if (entry.expected == OpenStatus::kOk && Answered(entry, &answer) &&
        answer != OpenStatus::kOk) {
      std::printf("real container NOT accepted: %s (%s after %.1f ms)\n",
                  entry.name.c_str(), OpenStatusName(answer),
                  reporter.Time(BenchmarkName(entry)) / 1e6);
    }
  }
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

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec +
                                    usage.ru_stime.tv_usec);
}

struct Measure {
  double cpu_seconds = -1;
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
  const double cpu = CpuSeconds();
  quorvane::CertificateTexts texts;
  std::string problem;
  quorvane::OpenPkcs12(bytes.data(), bytes.size(), password.c_str(), &texts,
                       &problem);
  const double spent = CpuSeconds() - cpu;
  const uint64_t peak = StatusBytes("VmHWM:");
  std::printf("%.6f %llu\n", spent,
              static_cast<unsigned long long>(peak > start ? peak - start : 0));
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
  if (got <= 0 ||
      std::sscanf(line, "%lf %llu", &measured.cpu_seconds, &peak) != 2) {
    return {};
  }
  measured.peak_bytes = peak;
  return measured;
}

void PrintMemory(const std::vector<HostileContainer>& set) {
  std::printf("\n%-72s %9s %9s %9s %9s\n", "container (one call, own process)",
              "bytes", "CPU ms", "peak MB", "allowed");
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
    std::printf("%-72s %9zu %9.1f %9.1f %9.1f%s\n", entry.name.c_str(),
                entry.bytes.size(), measured.cpu_seconds * 1e3, peak, allowed,
                peak > allowed ? "  OVER" : "");
    over = over || peak > allowed;
  }
  std::printf("memory: %s\n", over ? "OVER THE ALLOWANCE"
                                   : "every container "
                                     "within 64 MB + 16 x "
                                     "its size");
}

}  // namespace

int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  if (argc == 4 && std::strcmp(argv[1], kOpenOne) == 0) {
    return OpenOne(argv[2], argv[3]);
  }
  const std::vector<HostileContainer> set =
      quorvane_testing::MakeHostileContainers(
          quorvane_testing::Costly::kInclude);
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
  PrintMemory(set);
  return 0;
}
