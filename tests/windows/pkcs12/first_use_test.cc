// The suite's short round of scripts/stress-first-use: a few fresh
// processes, each making the reader's first calls from many threads at
// once over every key type it admits (first_use_race.cc). Before the
// reader completed its context's set-up under its once, about one such
// process in twelve had a call answer "no certificate for its key".

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform.h"

namespace {

namespace fs = std::filesystem;
using quorvane_testing::QuoteArgument;

// Each round is a process start and 40 calls: a fraction of a second.
constexpr int kRounds = 8;

TEST(FirstUseTest, ManyThreadsOpenEveryKeyTypeInFreshProcesses) {
  const fs::path directory =
      fs::temp_directory_path() /
      ("quorvane-first-use-" + std::to_string(quorvane_testing::ProcessId()));
  const std::string program = QuoteArgument(QUORVANE_FIRST_USE_PROGRAM);
  const std::string set = QuoteArgument(directory.string());
  const std::string make = program + " make " + set;
  const std::string race = program + " race " + set;
  std::string output;
  ASSERT_EQ(quorvane_testing::RunCommand(make, &output), 0) << output;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    output.clear();
    EXPECT_EQ(quorvane_testing::RunCommand(race, &output), 0);
    // Windows writes the line's end as CR LF.
    output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
    EXPECT_EQ(output, "0 of 40 calls failed\n");
  }
  fs::remove_all(directory);
}

}  // namespace
