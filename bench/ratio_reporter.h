#ifndef QUORVANE_BENCH_RATIO_REPORTER_H_
#define QUORVANE_BENCH_RATIO_REPORTER_H_

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace quorvane_bench {

// The console table as usual, plus each benchmark's time per iteration (in
// nanoseconds) kept by name, so that main can print ratios measured in the
// same run. With repetitions, the median of them is kept: on a shared
// machine a burst of other work slows one repetition, and a ratio of two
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
        times_[run.run_name.str()] =
            run.GetAdjustedRealTime() *
            benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
            benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Nanoseconds per iteration, or 0 when the benchmark did not run.
  double Time(const std::string& name) const {
    const auto found = times_.find(name);
    return found == times_.end() ? 0 : found->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace quorvane_bench

#endif  // QUORVANE_BENCH_RATIO_REPORTER_H_
