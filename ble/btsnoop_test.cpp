// SPDX-License-Identifier: Apache-2.0
// The btsnoop reader and writer against hand-made file bytes: absolute
// timestamps and the included length of each record.

#include "btsnoop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "bytes.h"
#include "capture_files.h"
#include "hex_text.h"
#include "temp_dir.h"

namespace ble {
namespace {

// A legacy report event of one report with no data.
const Bytes kReport = {0x04, 0x3E, 0x0C, 0x02, 0x01, 0x00, 0x00, 0x01,
                       0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0xC8};

Bytes FileHeader(uint32_t datalink = 1002) {
  Bytes out = {'b', 't', 's', 'n', 'o', 'o', 'p', 0};
  AppendBe32(out, 1);
  AppendBe32(out, datalink);
  return out;
}

// Flags 3: a received event; 2: a sent command; 0: sent data.
void AppendRecord(Bytes& file, const Bytes& packet, uint32_t originalLength, uint64_t stamp,
                  uint32_t flags = 3) {
  AppendBe32(file, originalLength);
  AppendBe32(file, static_cast<uint32_t>(packet.size()));
  AppendBe32(file, flags);
  AppendBe32(file, 0);
  AppendBe64(file, stamp);
  file.insert(file.end(), packet.begin(), packet.end());
}

TEST(BtsnoopRead, StepsByTheIncludedLength) {
  Bytes file = FileHeader();
  // A record cut by the capturer: its original length is longer than what it holds.
  AppendRecord(file, kReport, 300, 1000);
  AppendRecord(file, kReport, static_cast<uint32_t>(kReport.size()), 2000);
  const CaptureContents capture = ParseBtsnoop(file.data(), file.size());
  EXPECT_EQ(capture.error, "");
  EXPECT_EQ(capture.records, 2U);
  ASSERT_EQ(capture.reports.size(), 2U);
  EXPECT_EQ(capture.reports[1].timestampUs, 2000U);
  EXPECT_EQ(capture.reports[1].event, kReport);
}

TEST(BtsnoopRead, NumbersFramesFromTheFirstRecordOfAnyKind) {
  Bytes file = FileHeader();
  AppendRecord(file, {0x01, 0x03, 0x0C, 0x00}, 4, 500);  // HCI Reset: no report.
  AppendRecord(file, kReport, static_cast<uint32_t>(kReport.size()), 1000);
  AppendRecord(file, kReport, static_cast<uint32_t>(kReport.size()), 2000);
  const CaptureContents capture = ParseBtsnoop(file.data(), file.size());
  EXPECT_EQ(capture.firstTimestampUs, 500U);
  ASSERT_EQ(capture.reports.size(), 2U);
  EXPECT_EQ(capture.reports[0].frame, 2U);
  EXPECT_EQ(capture.reports[1].frame, 3U);
}

TEST(BtsnoopRead, KeepsTheHostsCommandsWithTheirTimes) {
  // An APCF enable, as H4 and without the indicator (datalink 1001).
  const Bytes kCommand = {0x01, 0x57, 0xFD, 0x02, 0x00, 0x01};
  const Bytes kBare(kCommand.begin() + 1, kCommand.end());
  struct Case {
    const char* label;
    uint32_t datalink;
    Bytes packet;
    uint32_t flags;
    bool kept;
  };
  const Case kCases[] = {
      {"h4 sent command", 1002, kCommand, 2, true},
      {"hci sent command", 1001, kBare, 2, true},
      {"h4 length byte disagrees", 1002, {0x01, 0x57, 0xFD, 0x05, 0x00, 0x01}, 2, false},
      {"h4 header cut short", 1002, {0x01, 0x57, 0xFD}, 2, false},
      {"h4 received", 1002, kCommand, 3, false},
      {"hci sent data", 1001, kBare, 0, false},
      {"h4 sent data", 1002, {0x02, 0x57, 0xFD, 0x02, 0x00, 0x01}, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    Bytes file = FileHeader(c.datalink);
    Bytes report = kReport;
    if (c.datalink == 1001) report.erase(report.begin());
    AppendRecord(file, report, static_cast<uint32_t>(report.size()), 1000);
    AppendRecord(file, c.packet, static_cast<uint32_t>(c.packet.size()), 2000, c.flags);
    AppendRecord(file, report, static_cast<uint32_t>(report.size()), 3000);
    const CaptureContents capture = ParseBtsnoop(file.data(), file.size());
    EXPECT_EQ(capture.error, "");
    EXPECT_EQ(capture.records, 3U);
    EXPECT_EQ(capture.reports.size(), 2U) << "a command beside reports leaves them be";
    if (c.kept) {
      ASSERT_EQ(capture.commands.size(), 1U);
      EXPECT_EQ(capture.commands[0].timestampUs, 2000U);
      EXPECT_EQ(capture.commands[0].frame, 2U) << "between the reports of frames 1 and 3";
      EXPECT_EQ(ToHex(capture.commands[0].command), ToHex(kCommand));
    } else {
      EXPECT_EQ(capture.commands.size(), 0U);
    }
  }
}

std::string WriteFile(const std::string& name, const Bytes& bytes) {
  std::string path = testsupport::ProcessDir() + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// What a reader gives, short enough to show: the packets' count and a hash
// of their frames and bytes, then its error.
std::string ReadAll(PacketSource& reader) {
  uint64_t count = 0;
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a.
  const auto mix = [&hash](uint64_t value) { hash = (hash ^ value) * 1099511628211ULL; };
  CapturedPacket packet;
  while (reader.Next(packet)) {
    ++count;
    mix(packet.frame);
    for (const uint8_t byte : packet.h4) mix(byte);
  }
  return std::to_string(count) + " packets, hash " + std::to_string(hash) + " | " + reader.Error();
}

// A capture of `count` report records, stamped 1000 apart.
Bytes Reports(size_t count) {
  Bytes file = FileHeader();
  for (size_t i = 0; i < count; ++i) {
    AppendRecord(file, kReport, static_cast<uint32_t>(kReport.size()), 1000 * (i + 1));
  }
  return file;
}

constexpr size_t kWindow = kBtsnoopReadWindow;
constexpr size_t kRecord = 24 + 15;  // One record of kReport.

// A capture whose last record, a report, starts `into` bytes before the
// end of the reader's first window: a padding record of data, then reports.
Bytes LastRecordAcrossTheWindow(size_t into) {
  const size_t rest = kWindow - into - 16 - 24;
  size_t reports = rest / kRecord;
  size_t pad = rest % kRecord;
  if (pad == 0) {  // A record holds at least a byte.
    --reports;
    pad = kRecord;
  }
  Bytes file = FileHeader();
  Bytes data(pad, 0);
  data[0] = 0x02;  // ACL data: no report.
  AppendRecord(file, data, static_cast<uint32_t>(pad), 500, 0);
  for (size_t i = 0; i <= reports; ++i) {
    AppendRecord(file, kReport, static_cast<uint32_t>(kReport.size()), 1000 * (i + 1));
  }
  return file;
}

// A file read a window at a time gives what the same bytes in memory give,
// wherever the windows fall: a refill that brings exactly the bytes asked
// for is enough.
TEST(BtsnoopRead, AFileReadsAsItsBytesInMemory) {
  const Bytes bodyAcross = LastRecordAcrossTheWindow(30);
  ASSERT_EQ(bodyAcross.size(), kWindow - 30 + kRecord);
  Bytes cutHeader = LastRecordAcrossTheWindow(10);
  cutHeader.resize(cutHeader.size() - kRecord + 20);  // Ends inside the last record's header.
  const struct {
    const char* label;
    Bytes file;
  } kCases[] = {
      {"header only", FileHeader()},
      {"one record", Reports(1)},
      {"the last record's header across the window", LastRecordAcrossTheWindow(10)},
      {"the last record's packet across the window", bodyAcross},
      {"three windows", Reports(3 * kWindow / kRecord)},
      {"a header cut across the window", cutHeader},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    BtsnoopReader memory(c.file.data(), c.file.size());
    const std::string expected = ReadAll(memory);
    const std::string path = WriteFile("btsnoop_window.btsnoop", c.file);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    BtsnoopReader file(fd, c.file.size());
    EXPECT_EQ(ReadAll(file), expected);
    ::close(fd);
    std::remove(path.c_str());
  }
}

// A file that is no whole btsnoop header says what is wrong with it, from
// memory and from a file alike.
TEST(BtsnoopRead, NamesWhatIsWrongWithTheHeader) {
  Bytes cut = FileHeader();
  cut.resize(10);
  Bytes version2 = FileHeader();
  version2[11] = 2;
  const struct {
    const char* label;
    Bytes file;
    const char* error;
  } kCases[] = {
      {"empty", {}, "not a btsnoop file (bad magic)"},
      {"another magic", Bytes(16, 'x'), "not a btsnoop file (bad magic)"},
      {"cut after the magic", cut, "truncated btsnoop file header: 10 of 16 bytes"},
      {"version 2", version2, "unsupported btsnoop version 2 or datalink 1002"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(BtsnoopReader(c.file.data(), c.file.size()).Error(), c.error);
    const std::string path = WriteFile("btsnoop_header.btsnoop", c.file);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(BtsnoopReader(fd, c.file.size()).Error(), c.error);
    ::close(fd);
    std::remove(path.c_str());
  }
}

// A record whose length no HCI packet has stops the reading at that record,
// named by its byte and frame, instead of stepping into the bytes after it.
TEST(BtsnoopRead, NamesTheFirstBadRecord) {
  const size_t bad = 16 + 2 * kRecord;  // The third record.
  const struct {
    const char* label;
    uint32_t original, included;
    const char* fault;
  } kCases[] = {
      {"nothing", 0, 0, "it claims 0 bytes"},
      {"more than any packet", 300000, 300000,
       "it claims 300000 bytes, more than the 65540 of the longest HCI packet"},
      {"more than its packet", 15, 16, "it holds 16 bytes of a packet of 15"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    Bytes file = Reports(20000);  // Long enough to step over 300000 bytes.
    StoreBe32(file.data() + bad, c.original);
    StoreBe32(file.data() + bad + 4, c.included);
    const CaptureContents capture = ParseBtsnoop(file.data(), file.size());
    EXPECT_EQ(capture.error,
              "bad record at byte " + std::to_string(bad) + " (frame 3): " + c.fault);
    EXPECT_EQ(capture.reportCount, 2U) << "the records before it are read";
  }
}

// A file cut after it was opened ends with where it ended, not as a whole
// capture: the reader was told its size when the file was checked.
// Cut inside the window already read, the records the window holds are
// read still, and the end named is where the file now ends.
TEST(BtsnoopRead, AFileCutWhileReadSaysWhereItEnded) {
  const Bytes whole = Reports(2 * kWindow / kRecord);
  const size_t cutRecord = kWindow / kRecord + 10;  // Its frame: past the first window.
  const size_t cutRecordAt = 16 + (cutRecord - 1) * kRecord;
  const size_t crossing = (kWindow - 16) / kRecord + 1;  // The first record past the first window.
  const struct {
    const char* label;
    size_t cutTo;
    size_t endsIn;      // The frame the reading ends in,
    const char* where;  // and where the end lies from it.
  } kCases[] = {
      {"between records", cutRecordAt, cutRecord, " in frame "},
      {"inside a record", cutRecordAt + 30, cutRecord, " in frame "},
      {"inside the window read", 100000, crossing, " before frame "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string path = WriteFile("btsnoop_cut.btsnoop", whole);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    BtsnoopReader reader(fd, whole.size());
    CapturedPacket packet;
    ASSERT_TRUE(reader.Next(packet));
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.cutTo)), 0);
    uint64_t frames = 1;
    while (reader.Next(packet)) ++frames;
    EXPECT_EQ(frames, c.endsIn - 1);
    EXPECT_EQ(reader.Error(), "the file ended early, at byte " + std::to_string(c.cutTo) + c.where +
                                  std::to_string(c.endsIn) + " (it had " +
                                  std::to_string(whole.size()) + " bytes when opened)");
    ::close(fd);
    std::remove(path.c_str());
  }
}

TEST(BtsnoopWrite, StampsAreMicrosecondsSinceYearZero) {
  const std::string path = testsupport::ProcessDir() + "btsnoop_write_test.log";
  const uint64_t unixUs = 1700000000123456ULL;
  {
    BtsnoopWriter writer;
    ASSERT_TRUE(writer.Open(path));
    writer.Write(kReport, true, unixUs);
  }
  std::ifstream in(path, std::ios::binary);
  const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  Bytes expected = FileHeader();
  // 0x00DCDDB30F2F8000 microseconds lie between year 0 and 1970.
  AppendRecord(expected, kReport, static_cast<uint32_t>(kReport.size()),
               unixUs + 0x00DCDDB30F2F8000ULL);
  EXPECT_EQ(ToHex(written), ToHex(expected));
}

}  // namespace
}  // namespace ble
