// Files the stand-in reads and writes: nothing blocks on a FIFO, nothing
// grows without bound on a device, and a failed write is reported.

#include "link_trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "btsnoop.h"
#include "capture_files.h"

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.
namespace {

std::string Fifo() {
  std::string path = testing::TempDir() + "simhub_output_fifo";
  ::unlink(path.c_str());
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  return path;
}

TEST(OutputFile, RefusesWhatCannotBeWrittenWithoutBlocking) {
  const struct {
    std::string path;
    const char* reason;  // Empty: opens.
  } kCases[] = {
      {testing::TempDir() + "simhub_output_ok", ""},
      {"/dev/null", ""},
      {"/nonexistent/t.jsonl", "No such file"},
      {"/", "directory"},
      {Fifo(), "FIFO"},  // No reader: would block in a plain open.
  };
  for (const auto& c : kCases) {
    std::string error;
    std::FILE* file = OpenOutputFile(c.path, error);
    EXPECT_EQ(file != nullptr, *c.reason == '\0') << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
    if (file != nullptr) std::fclose(file);
  }
}

TEST(OutputFile, TraceReportsEveryFailedWrite) {
  // A btsnoop trace writes its header at once: a full device fails to open.
  LinkTrace full;
  EXPECT_EQ(full.Open({"", "/dev/full", ""}), "/dev/full: No space left on device");
  // JSON lines fail at the first line, and the trace says so afterwards.
  LinkTrace json;
  ASSERT_EQ(json.Open({"/dev/full", "", ""}), "");
  EXPECT_TRUE(json.WriteErrors().empty());
  json.Request("");
  EXPECT_EQ(json.WriteErrors(),
            std::vector<std::string>{"/dev/full: write failed: No space left on device"});
  // One bad path beside a good one: neither is opened.
  LinkTrace mixed;
  const std::string good = testing::TempDir() + "simhub_output_good.jsonl";
  EXPECT_EQ(mixed.Open({good, "/nonexistent/t.btsnoop", ""}),
            "/nonexistent/t.btsnoop: No such file or directory");
  EXPECT_FALSE(mixed.Active());
}

TEST(ReadRegularFile, RefusesDevicesFifosAndOversizedFiles) {
  const std::string small = testing::TempDir() + "simhub_read_small";
  std::ofstream(small) << "0123456789";
  const struct {
    std::string path;
    size_t limit;
    const char* reason;  // Empty: reads.
  } kCases[] = {
      {small, 10, ""},
      {small, 9, "larger than the 9 bytes"},
      {"/dev/zero", 1 << 20, "not a regular file"},  // Would grow without end.
      {Fifo(), 1 << 20, "not a regular file"},       // No writer: would block.
      {"/", 1 << 20, "not a regular file"},
      {"/nonexistent/s.json", 1 << 20, "No such file"},
  };
  for (const auto& c : kCases) {
    std::string out;
    std::string error;
    EXPECT_EQ(ReadRegularFile(c.path, c.limit, out, error), *c.reason == '\0') << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
    if (*c.reason == '\0') {
      EXPECT_EQ(out, "0123456789");
    }
  }
}

}  // namespace
}  // namespace simhub
