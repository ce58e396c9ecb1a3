// SPDX-License-Identifier: Apache-2.0
// A capture is read as it is played: the tool's peak resident memory on the
// test capture repeated ten times, or with thousands of copies of its APCF
// commands and answers (--capture-filters sends each), is that of the
// capture once.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "capture_files.h"
#include "child_process.h"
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

// An APCF command of the host or the controller's answer to one.
bool IsApcf(const std::string& capture, size_t at, size_t size) {
  const std::string packet = capture.substr(at + 24, size - 24);
  return packet.compare(0, 3, "\x01\x57\xFD") == 0 ||
         (packet.size() > 6 && packet.compare(0, 2, "\x04\x0E") == 0 &&
          packet.compare(4, 2, "\x57\xFD") == 0);
}

// The capture `copies` times over, each copy's timestamps shifted past the
// last record of the one before, as one long capture; with `apcfOnly`, the
// copies after the first hold its APCF commands and answers only.
void WriteRepeated(const std::string& capture, int copies, bool apcfOnly, const std::string& path) {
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
      if (apcfOnly && copy > 0 && !IsApcf(capture, at, size)) continue;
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
  const pid_t pid = testsupport::SpawnQuiet(args);
  if (pid < 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss;
}

TEST(ReplayMemory, ManyFoldCaptureTakesTheMemoryOfOne) {
  const std::string capture = ReadAll(SSC_TEST_CAPTURE);
  ASSERT_GT(capture.size(), 16U);
  const std::string once = testsupport::ProcessDir() + "replay_memory_1.btsnoop";
  WriteRepeated(capture, 1, false, once);
  const long onceKiB = PeakResidentKiB(once);
  ASSERT_GT(onceKiB, 0) << "the replay of " << once << " failed";
  struct Case {
    const char* name;
    int copies;
    bool apcfOnly;
  };
  // 4000 copies of the 112 commands: about 40 MB if they were all held.
  for (const Case& c :
       {Case{"ten times over", 10, false}, Case{"with 4000 copies of its commands", 4000, true}}) {
    SCOPED_TRACE(c.name);
    const std::string many = testsupport::ProcessDir() + "replay_memory_many.btsnoop";
    WriteRepeated(capture, c.copies, c.apcfOnly, many);
    const long manyKiB = PeakResidentKiB(many);
    ASSERT_GT(manyKiB, 0) << "the replay of " << many << " failed";
    EXPECT_LE(static_cast<double>(manyKiB), 1.5 * static_cast<double>(onceKiB))
        << onceKiB << " KiB once, " << manyKiB << " KiB " << c.name;
    std::remove(many.c_str());
  }
  std::remove(once.c_str());
}

}  // namespace
