// SPDX-License-Identifier: Apache-2.0
// The btsnoop reader and writer against hand-made file bytes: absolute
// timestamps and the included length of each record.

#include "btsnoop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "hex_text.h"

namespace ble {
namespace {

void PutBe32(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutBe64(Bytes& out, uint64_t value) {
  PutBe32(out, static_cast<uint32_t>(value >> 32));
  PutBe32(out, static_cast<uint32_t>(value));
}

// A legacy report event of one report with no data.
const Bytes kReport = {0x04, 0x3E, 0x0C, 0x02, 0x01, 0x00, 0x00, 0x01,
                       0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0xC8};

Bytes FileHeader() {
  Bytes out = {'b', 't', 's', 'n', 'o', 'o', 'p', 0};
  PutBe32(out, 1);
  PutBe32(out, 1002);
  return out;
}

void AppendRecord(Bytes& file, const Bytes& packet, uint32_t originalLength, uint64_t stamp) {
  PutBe32(file, originalLength);
  PutBe32(file, static_cast<uint32_t>(packet.size()));
  PutBe32(file, 3);  // Received event.
  PutBe32(file, 0);
  PutBe64(file, stamp);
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

TEST(BtsnoopWrite, StampsAreMicrosecondsSinceYearZero) {
  const std::string path = testing::TempDir() + "btsnoop_write_test.log";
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
