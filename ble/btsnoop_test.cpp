// SPDX-License-Identifier: Apache-2.0
// The btsnoop reader and writer against hand-made file bytes: absolute
// timestamps and the included length of each record.

#include "btsnoop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "bytes.h"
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
  const BtsnoopCapture capture = ParseBtsnoop(file.data(), file.size());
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
  const BtsnoopCapture capture = ParseBtsnoop(file.data(), file.size());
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
    const BtsnoopCapture capture = ParseBtsnoop(file.data(), file.size());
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
