#ifndef QUORVANE_TESTS_TOOLS_TOOL_FIXTURE_H_
#define QUORVANE_TESTS_TOOLS_TOOL_FIXTURE_H_

// The host tool as people run it: a separate process, its exit status, its
// standard output and standard error. What every file of the tool's tests
// shares: a run's record, and the fixture that runs the tool in a folder
// of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "openssl_tool.h"
#include "platform.h"

namespace quorvane_tool_testing {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Everything a run left, for the message of a failed expectation. A tool
// that never started (its loader failed, say) shows here as -1 with both
// streams empty; whatever the loader said went to the test's own stderr.
inline std::string Describe(const ToolRun& run) {
  return (run.status == -1 ? std::string("the tool did not run or did not "
                                         "exit normally (status -1)")
                           : "exit status " + std::to_string(run.status)) +
         "\n--- standard output (" + std::to_string(run.out.size()) +
         " bytes):\n" + run.out + "\n--- standard error (" +
         std::to_string(run.err.size()) + " bytes):\n" + run.err + "\n---";
}

// The run's standard output as JSON; null (and a failure that shows the
// whole run) when it is not.
inline nlohmann::json JsonOf(const ToolRun& run) {
  auto object = nlohmann::json::parse(run.out, nullptr, false);
  if (object.is_discarded()) {
    ADD_FAILURE() << "not JSON: " << Describe(run);
    return nullptr;
  }
  return object;
}

inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Windows writes text streams with CR LF; the tests compare lines.
inline std::string WithoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

class ToolTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() /
        ("quorvane-tool-" + std::to_string(quorvane_testing::ProcessId()) +
         "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the tool with `arguments` (already shell words), `input` on stdin,
  // after the shell words of `launcher` (say, "ulimit -f 1; exec").
  ToolRun Tool(const std::string& arguments, const std::string& input = "",
               const std::string& launcher = "") {
    const std::filesystem::path in = dir_ / ".stdin";
    const std::filesystem::path err = dir_ / ".stderr";
    std::ofstream(in, std::ios::binary) << input;
    const std::string command =
        launcher + (launcher.empty() ? "" : " ") +
        quorvane_testing::QuoteArgument(QUORVANE_TOOL) + " " + arguments +
        " <" + quorvane_testing::QuoteArgument(in.string()) + " 2>" +
        quorvane_testing::QuoteArgument(err.string());
    ToolRun run;
    run.status = quorvane_testing::RunCommand(command, &run.out);
    run.out = WithoutCarriageReturns(run.out);
    run.err = WithoutCarriageReturns(Slurp(err));
    return run;
  }

  static std::string Fixture(const std::string& name) {
    return quorvane_testing::QuoteArgument(std::string(QUORVANE_FIXTURE_DIR) +
                                           "/" + name);
  }

  // Runs `open` (a get-certificate command line) as it is and with --json,
  // `input` on stdin, and expects `status` and all of standard error `err`
  // ("" for none) from the first; from the second, on success the JSON of
  // `control`, and for the tool's own error (status 2) the same text under
  // READ_ERROR.
  void ExpectOpens(const std::string& open, const std::string& input,
                   int status, const std::string& err, const ToolRun& control) {
    const ToolRun human = Tool(open, input);
    EXPECT_EQ(human.status, status) << Describe(human);
    EXPECT_EQ(human.err, err.empty() ? "" : err + "\n") << Describe(human);
    const ToolRun json = Tool(open + " --json", input);
    EXPECT_EQ(json.status, status) << Describe(json);
    if (status == 0) {
      EXPECT_EQ(json.out, control.out);
    } else if (status == 2) {
      EXPECT_EQ(
          JsonOf(json),
          (nlohmann::json{{"code", "READ_ERROR"},
                          {"message", err.substr(strlen("quorvane: "))}}));
    }
  }

  std::filesystem::path dir_;
};

// Runs the tool, and the test's own code, in another current folder.

}  // namespace quorvane_tool_testing

#endif  // QUORVANE_TESTS_TOOLS_TOOL_FIXTURE_H_
