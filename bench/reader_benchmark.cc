// The container reader against the hostile set
// (tests/testing/hostile_containers.h), the costly real containers
// included: each container's answer is timed, and then, from the same
// run, the slowest answer, its ratio to one modern container's normal
// cost, and the cost of the dearest container the reader accepted. The
// bound that the reader promises is the slowest answer here.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "hostile_containers.h"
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

}  // namespace

int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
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
  return 0;
}
