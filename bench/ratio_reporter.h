#ifndef QUORVANE_BENCH_RATIO_REPORTER_H_
#define QUORVANE_BENCH_RATIO_REPORTER_H_

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorvane_bench {

// The console table as usual, plus each benchmark's wall and CPU time per
// iteration (in nanoseconds) kept by name, so that main can print ratios
// measured in the same run. With repetitions, the median of them is kept: on a
// shared machine a burst of other work slows one repetition, and a ratio of two
// single runs could swing by a fifth either way.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        continue;
      }
      // A benchmark's repetitions and then their aggregates come in one
      // call, so its median, when there is one, is the last time kept.
      const bool median =
          run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || run.run_type == Run::RT_Iteration) {
        const double to_ns =
            benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
            benchmark::GetTimeUnitMultiplier(run.time_unit);
        times_[run.run_name.str()] = run.GetAdjustedRealTime() * to_ns;
        cpu_times_[run.run_name.str()] = run.GetAdjustedCPUTime() * to_ns;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Wall nanoseconds per iteration, or 0 when the benchmark did not run.
  double Time(const std::string& name) const { return Find(times_, name); }

  // CPU nanoseconds per iteration (of the benchmark's thread), or 0. On a
  // shared machine this is the figure that holds: it leaves out the time
  // spent waiting for a core.
  double CpuTime(const std::string& name) const {
    return Find(cpu_times_, name);
  }

 private:
  static double Find(const std::map<std::string, double>& times,
                     const std::string& name) {
    const auto found = times.find(name);
    return found == times.end() ? 0 : found->second;
  }

  std::map<std::string, double> times_;
  std::map<std::string, double> cpu_times_;
};

// Runs a few pieces of work in turn, each once per round, with the first of
// a round moving on by one every round, and keeps each piece's wall time and
// the process's CPU time for every round. Two pieces are compared round by
// round: a burst of other work on a shared machine lasts longer than a round
// and slows every piece in it alike, whereas two benchmarks run one after
// the other, seconds apart, each meet a load of their own (the ratio of two
// such benchmarks' wall times moved between 0.94 and 1.42 from one run to
// the next on a busy 2-core machine). CPU time leaves out the time spent
// waiting for a core, which on such a machine is most of the wall time. It
// is the whole process's, so that work the plugin hands to its worker
// thread is counted; nothing else in a benchmark process runs meanwhile.
class RoundRobin {
 public:
  using Work = std::function<bool()>;  // false: the work failed
  enum class Clock { kWall, kCpu };

  explicit RoundRobin(std::vector<Work> pieces) : pieces_(std::move(pieces)) {}

  // Runs every piece once; false as soon as one fails.
  bool Round() {
    std::vector<Times> times(pieces_.size());
    for (size_t k = 0; k < pieces_.size(); ++k) {
      const size_t piece = (rounds_.size() + k) % pieces_.size();
      const auto wall = std::chrono::steady_clock::now();
      const double cpu = ProcessCpuNanoseconds();
      if (!pieces_[piece]()) {
        return false;
      }
      times[piece].cpu = ProcessCpuNanoseconds() - cpu;
      times[piece].wall = std::chrono::duration<double, std::nano>(
                              std::chrono::steady_clock::now() - wall)
                              .count();
    }
    rounds_.push_back(std::move(times));
    return true;
  }

  size_t Rounds() const { return rounds_.size(); }

  // The median over the rounds of piece `a`'s time over piece `b`'s; 0
  // before any round.
  double MedianRatio(size_t a, size_t b, Clock clock) const {
    return Median([&](const std::vector<Times>& round) {
      return Pick(round[a], clock) / Pick(round[b], clock);
    });
  }

  // The median of a piece's times, in nanoseconds; 0 before any round.
  double MedianTime(size_t piece, Clock clock) const {
    return Median([&](const std::vector<Times>& round) {
      return Pick(round[piece], clock);
    });
  }

 private:
  struct Times {
    double wall = 0;
    double cpu = 0;
  };

  static double ProcessCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 +
           static_cast<double>(now.tv_nsec);
  }

  static double Pick(const Times& times, Clock clock) {
    return clock == Clock::kWall ? times.wall : times.cpu;
  }

  template <typename Value>
  double Median(const Value& value) const {
    std::vector<double> values;
    values.reserve(rounds_.size());
    for (const auto& round : rounds_) {
      values.push_back(value(round));
    }
    if (values.empty()) {
      return 0;
    }
    const auto middle =
        values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
  }

  std::vector<Work> pieces_;
  std::vector<std::vector<Times>> rounds_;
};

}  // namespace quorvane_bench

#endif  // QUORVANE_BENCH_RATIO_REPORTER_H_
