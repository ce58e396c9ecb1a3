// SPDX-License-Identifier: Apache-2.0
// The warnings about filters that catch too much, on the test capture:
// without --explain they come from the hub's own tallies of the scan, with
// it from judging the capture's reports again; both must say the same.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

// The tool's "warning: filter" lines (raw filters' too) on standard error,
// and its exit status in `status`.
std::string FilterWarnings(const std::vector<std::string>& args, int& status) {
  std::vector<std::string> argv = {SSC_BLE_SCAN,     "-q",      "--scenario",
                                   SSC_TEST_CAPTURE, "--speed", "max"};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::RunningChild child = testsupport::StartChild(argv, false, true);
  const testsupport::ChildRun run = testsupport::FinishChild(child);
  status = run.status;
  std::istringstream lines(run.err);
  std::string warnings;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("warning: ", 0) == 0 && line.find(" passes ") != std::string::npos) {
      warnings += line + "\n";
    }
  }
  return warnings;
}

TEST(FilterWarnings, FromTheHubsTalliesAsFromJudgingTheCaptureAgain) {
  const struct {
    const char* label;
    std::vector<std::string> args;
    size_t warnings;  // Lines expected.
  } cases[] = {
      {"a mask that compares nothing", {"--uuid16", "FD83/0000"}, 1},
      {"two wide filters, each with its own share",
       {"--uuid16", "FD83/0000", "--service-data", "FE2C:0051:0000"},
       2},
      // An AD type filter on the flags, which most devices send, beside a narrow one.
      {"most of the devices", {"--raw", "0157fd050900020100", "--service-data", "FE2C"}, 1},
      {"a narrow filter", {"--service-data", "FE2C"}, 0},
  };
  for (const auto& c : cases) {
    int status = -1;
    const std::string fromTallies = FilterWarnings(c.args, status);
    EXPECT_EQ(status, 0) << c.label;
    std::vector<std::string> explained = c.args;
    explained.emplace_back("--explain");
    const std::string fromCapture = FilterWarnings(explained, status);
    EXPECT_EQ(status, 0) << c.label;
    EXPECT_EQ(fromTallies, fromCapture) << c.label;
    size_t lines = 0;
    for (const char ch : fromTallies) lines += ch == '\n' ? 1 : 0;
    EXPECT_EQ(lines, c.warnings) << c.label << ":\n" << fromTallies;
  }
}

}  // namespace
