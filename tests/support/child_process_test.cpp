// SPDX-License-Identifier: Apache-2.0
// The helper the process tests start the tool with: outputs where asked,
// a file-size limit in force, and a hung child killed at the time limit
// rather than hanging the test.

#include "child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "temp_dir.h"

namespace {

using To = testsupport::ChildStream::To;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ChildProcess, OutputsGoWhereTheSpecSendsThem) {
  const testsupport::TempDir dir;
  const std::string kBoth = "echo out; echo err >&2";
  const struct {
    const char* label;
    testsupport::ChildStream out, err;
    std::string file;   // What the file named by the streams holds at the end.
    std::string piped;  // What the pipes took: standard output, then error.
  } kCases[] = {
      {"pipes", {To::kPipe}, {To::kPipe}, "before\n", "out\nerr\n"},
      {"error_shares_the_file", {To::kFile, dir.File("f")}, {To::kOut}, "out\nerr\n", ""},
      {"error_appended", {To::kPipe}, {To::kAppend, dir.File("f")}, "before\nerr\n", "out\n"},
      {"error_dropped", {To::kPipe}, {To::kDrop}, "before\n", "out\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    std::ofstream(dir.File("f")) << "before\n";
    testsupport::RunningChild child =
        testsupport::StartChild({{"/bin/sh", "-c", kBoth}, c.out, c.err});
    const testsupport::ChildRun run = testsupport::FinishChild(child);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, c.piped);
    EXPECT_EQ(ReadFile(dir.File("f")), c.file);
  }
}

TEST(ChildProcess, AFileSizeLimitHoldsInTheChildOnly) {
  const testsupport::TempDir dir;
  testsupport::RunningChild child = testsupport::StartChild(
      {{"/bin/sh", "-c", "head -c 10000 /dev/zero > " + dir.File("big")}, {}, {}, 4096});
  const testsupport::ChildRun run = testsupport::FinishChild(child);
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(ReadFile(dir.File("big")).size(), 4096U);
  // The test's own process writes past it.
  std::ofstream(dir.File("mine")) << std::string(10000, 'x');
  EXPECT_EQ(ReadFile(dir.File("mine")).size(), 10000U);
}

TEST(ChildProcess, AHungChildIsKilledAtTheTimeLimit) {
  testsupport::RunningChild child = testsupport::StartChild({"/bin/sleep", "30"});
  int calls = 0;
  const testsupport::ChildRun run =
      testsupport::FinishChild(child, std::chrono::milliseconds(200), [&calls] { ++calls; });
  EXPECT_TRUE(run.timedOut);
  EXPECT_EQ(run.status, 128 + SIGKILL);
  EXPECT_GT(calls, 0);
}

}  // namespace
