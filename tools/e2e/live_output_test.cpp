// SPDX-License-Identifier: Apache-2.0
// A scan played in real time writes each report line to a pipe as it comes,
// as `btmon | grep` users expect; one played at once may write in blocks.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

namespace {

// Runs the tool with its standard output on a pipe and returns what it had
// written when the first line arrived ("" if none did within `wait`).
std::string OutputAtFirstLine(std::vector<std::string> args, std::chrono::seconds wait) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  args.insert(args.begin(), SSC_BLE_SCAN);
  const pid_t pid = testsupport::SpawnQuiet(std::move(args), fds[1], fds[0]);
  close(fds[1]);
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (pid > 0 && output.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[4096];
    const ssize_t got = read(fds[0], chunk, sizeof(chunk));
    if (got <= 0) break;
    output.append(chunk, static_cast<size_t>(got));
  }
  close(fds[0]);
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  return output;
}

TEST(LiveOutput, RealTimeReplayWritesEachLineAsItComes) {
  // One device's reports, about 0.4 s into a 20 s scan and then a few in
  // 20 s: too few to fill a block, so a tool that wrote in blocks would
  // write its first line only with the summary at the end.
  const std::string output =
      OutputAtFirstLine({"--scenario", SSC_TEST_CAPTURE, "--speed", "1", "--duration", "20",
                         "--address", "08:00:A9:A6:2B:4A"},
                        std::chrono::seconds(60));
  EXPECT_NE(output.find("08:00:A9:A6:2B:4A"), std::string::npos) << output;
  EXPECT_EQ(output.find("reports from"), std::string::npos)
      << "the first report line came only with the summary:\n"
      << output;
}

}  // namespace
