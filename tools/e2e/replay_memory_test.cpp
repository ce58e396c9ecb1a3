// SPDX-License-Identifier: Apache-2.0
// A capture is read as it is played: the tool's peak resident memory on the
// test capture repeated ten times is that of the capture once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "capture_files.h"
#include "temp_dir.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::string bytes;
  std::string error;
  EXPECT_TRUE(ble::ReadRegularFile(path, size_t{64} << 20, bytes, error)) << path << ": " << error;
  return bytes;
}

uint64_t Be(const std::string& bytes, size_t at, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// The capture `copies` times over, each copy's timestamps shifted past the
// last record of the one before, as one long capture.
void WriteRepeated(const std::string& capture, int copies, const std::string& path) {
  std::vector<std::pair<size_t, size_t>> records;  // Offset and size.
  uint64_t first = 0;
  uint64_t last = 0;
  for (size_t at = 16; at + 24 <= capture.size();) {
    const size_t size = 24 + Be(capture, at + 4, 4);
    if (at + size > capture.size()) break;
    const uint64_t stamp = Be(capture, at + 16, 8);
    if (records.empty()) first = stamp;
    last = std::max(last, stamp);
    records.emplace_back(at, size);
    at += size;
  }
  const uint64_t span = last - first + 1000;
  std::ofstream out(path, std::ios::binary);
  out << capture.substr(0, 16);
  for (int copy = 0; copy < copies; ++copy) {
    for (const auto& [at, size] : records) {
      std::string record = capture.substr(at, size);
      const uint64_t stamp = Be(capture, at + 16, 8) + static_cast<uint64_t>(copy) * span;
      for (size_t i = 0; i < 8; ++i) record[16 + i] = static_cast<char>(stamp >> (56 - 8 * i));
      out << record;
    }
  }
}

// The tool's peak resident set in KiB over a whole replay of `path`.
long PeakResidentKiB(const std::string& path) {
  std::vector<std::string> args = {SSC_BLE_SCAN, "-q",  "--scenario",        path,
                                   "--speed",    "max", "--capture-filters", "--service-data",
                                   "FEAA"};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss;
}

TEST(ReplayMemory, TenFoldCaptureTakesTheMemoryOfOne) {
  const std::string capture = ReadAll(SSC_TEST_CAPTURE);
  ASSERT_GT(capture.size(), 16U);
  const std::string once = testsupport::ProcessDir() + "replay_memory_1.btsnoop";
  const std::string tenfold = testsupport::ProcessDir() + "replay_memory_10.btsnoop";
  WriteRepeated(capture, 1, once);
  WriteRepeated(capture, 10, tenfold);
  const long onceKiB = PeakResidentKiB(once);
  const long tenfoldKiB = PeakResidentKiB(tenfold);
  ASSERT_GT(onceKiB, 0) << "the replay of " << once << " failed";
  ASSERT_GT(tenfoldKiB, 0) << "the replay of " << tenfold << " failed";
  EXPECT_LE(static_cast<double>(tenfoldKiB), 1.5 * static_cast<double>(onceKiB))
      << onceKiB << " KiB once, " << tenfoldKiB << " KiB ten times over";
  std::remove(once.c_str());
  std::remove(tenfold.c_str());
}

}  // namespace
