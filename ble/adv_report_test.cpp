// SPDX-License-Identifier: Apache-2.0
// LE Advertising Report events decoded from hand-written bytes, each field in
// its place for legacy and extended reports; the key of an advertiser.

#include "adv_report.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "hex_text.h"

namespace ble {
namespace {

// One advertiser, one key: a random and a public address of the same bytes
// are two advertisers, as are addresses a byte apart.
TEST(AdvertiserKey, TellsAddressesAndTheirKindApart) {
  const std::array<uint8_t, 6> address = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  std::array<uint8_t, 6> other = address;
  other[5] = 0x07;
  EXPECT_EQ(AdvertiserKey(address, 0), AdvertiserKey(address, 2));  // A public identity: public.
  EXPECT_NE(AdvertiserKey(address, 0), AdvertiserKey(address, 1));
  EXPECT_NE(AdvertiserKey(address, 1), AdvertiserKey(other, 1));
  EXPECT_EQ(AdvertiserKey(address, 1), AdvertiserKey(address, 3));  // A random identity: random.
}

TEST(AdvReportDecode, LegacyReportFieldsInPlace) {
  // ADV_SCAN_IND (2), random address, 3 bytes of data, RSSI -70.
  const Bytes event = {0x04, 0x3E, 0x0F, 0x02, 0x01, 0x02, 0x01, 0x55, 0x44,
                       0x33, 0x22, 0x11, 0xC0, 0x03, 0x02, 0x01, 0x06, 0xBA};
  const std::vector<AdvReport> reports = ParseReportEvent(event.data(), event.size());
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_FALSE(reports[0].extended);
  EXPECT_EQ(reports[0].eventType, 2);
  EXPECT_EQ(reports[0].addressType, 1);
  EXPECT_EQ(FormatAddress(reports[0].address), "C0:11:22:33:44:55");
  EXPECT_EQ(reports[0].rssi, -70);
  EXPECT_EQ(reports[0].data, (Bytes{0x02, 0x01, 0x06}));
}

TEST(AdvReportDecode, ExtendedReportFieldsInPlace) {
  // Event type 0x0013 (legacy ADV_IND as an extended report), public
  // address, PHYs 1/0, SID 0xFF, TX power 0x7F, RSSI -60, no periodic
  // interval, no direct address, 2 bytes of data.
  const Bytes event = {0x04, 0x3E, 0x1C, 0x0D, 0x01,                    //
                       0x13, 0x00, 0x00, 0x66, 0x55, 0x44, 0x33, 0x22,  //
                       0x11, 0x01, 0x00, 0xFF, 0x7F, 0xC4, 0x00, 0x00,  //
                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,  //
                       0xAB, 0xCD};
  const std::vector<AdvReport> reports = ParseReportEvent(event.data(), event.size());
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_TRUE(reports[0].extended);
  EXPECT_EQ(reports[0].eventType, 0x0013);
  EXPECT_EQ(reports[0].addressType, 0) << "read from its own byte, not the event type's";
  EXPECT_EQ(FormatAddress(reports[0].address), "11:22:33:44:55:66");
  EXPECT_EQ(reports[0].rssi, -60);
  EXPECT_EQ(reports[0].data, (Bytes{0xAB, 0xCD}));
}

// Two legacy reports in one event, as controllers batch them; `count`
// claimed, then the bytes edited by each case.
Bytes TwoReports(uint8_t count) {
  AdvReport first;
  first.address = {1, 0, 0, 0, 0, 0xC0};
  first.rssi = -50;
  first.data = {0x02, 0x01, 0x06};
  AdvReport second = first;
  second.address[0] = 2;
  const Bytes a = EncodeReportEvent(first);
  const Bytes b = EncodeReportEvent(second);
  Bytes event(a.begin(), a.end());
  event.insert(event.end(), b.begin() + 5, b.end());
  event[2] = static_cast<uint8_t>(event.size() - 3);
  event[4] = count;
  return event;
}

// The length byte is the event's own: one too small for the header holds
// no report, whatever the bytes after it claim.
TEST(AdvReportDecode, ALengthTooShortForTheHeaderHoldsNoReport) {
  for (const uint8_t length : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    Bytes event = TwoReports(2);
    event[2] = length;
    SCOPED_TRACE(static_cast<int>(length));
    const CheckedReports checked = ParseReportEventChecked(event.data(), event.size());
    EXPECT_TRUE(checked.reports.empty());
    EXPECT_NE(checked.fault, ReportFault::kNone);
    EXPECT_TRUE(ParseReportEvent(event.data(), event.size()).empty());
  }
}

TEST(AdvReportDecode, KeepsTheIntactReportsBeforeAFaultAndNamesIt) {
  struct Case {
    const char* label;
    Bytes event;
    size_t intact;
    ReportFault fault;
    const char* words;
  };
  Bytes pastEnd = TwoReports(2);
  pastEnd[5 + 13 + 8] = 9;  // The second report's data length: past the event.
  Bytes cut = TwoReports(2);
  cut.resize(cut.size() - 2);  // Its length byte still counts the lost bytes.
  Bytes trailing = TwoReports(2);
  trailing.push_back(0xEE);
  trailing[2] = static_cast<uint8_t>(trailing.size() - 3);
  Bytes noRoom = TwoReports(2);
  noRoom.resize(5 + 13 + 4);  // The second report's fixed fields cut.
  noRoom[2] = static_cast<uint8_t>(noRoom.size() - 3);
  const Case kCases[] = {
      {"well_formed", TwoReports(2), 2, ReportFault::kNone, ""},
      {"claims_more", TwoReports(3), 2, ReportFault::kMissingReports, "claims 3 reports, holds 2"},
      {"data_past_end", pastEnd, 1, ReportFault::kReportPastEnd,
       "claims 2 reports; report 2 runs past the event's end, 1 intact before it"},
      {"fields_past_end", noRoom, 1, ReportFault::kReportPastEnd,
       "claims 2 reports; report 2 runs past the event's end, 1 intact before it"},
      {"shorter_than_its_length", cut, 1, ReportFault::kShortEvent,
       "the event is shorter than its length byte says; claims 2 reports, 1 intact"},
      {"trailing_bytes", trailing, 2, ReportFault::kTrailingBytes, "bytes after its last report"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const CheckedReports checked = ParseReportEventChecked(c.event.data(), c.event.size());
    EXPECT_TRUE(checked.reportEvent);
    EXPECT_EQ(checked.fault, c.fault);
    ASSERT_EQ(checked.reports.size(), c.intact);
    EXPECT_EQ(checked.reports[0].address[0], 1) << "in the event's order";
    EXPECT_EQ(checked.reports[0].data, (Bytes{0x02, 0x01, 0x06}));
    EXPECT_EQ(DescribeReportFault(checked), c.words);
    // The strict decoder takes none of a faulty event; a capture keeps it whole.
    const bool faulty = c.fault != ReportFault::kNone;
    EXPECT_EQ(ParseReportEvent(c.event.data(), c.event.size()).size(), faulty ? 0 : c.intact);
    const std::vector<Bytes> kept = CapturedReportEvents(c.event.data(), c.event.size());
    if (faulty) {
      EXPECT_EQ(kept, std::vector<Bytes>{c.event});
    } else {
      EXPECT_EQ(kept.size(), 2U);
    }
  }
  const Bytes command = {0x04, 0x0E, 0x04, 0x01, 0x57, 0xFD, 0x00};
  EXPECT_FALSE(ParseReportEventChecked(command.data(), command.size()).reportEvent);
  EXPECT_TRUE(CapturedReportEvents(command.data(), command.size()).empty());
}

// A report event too short for its header, or whose header holds no
// report, is a fault a capture keeps whole, so that its frame is warned of;
// a well-formed directed report event, or a short event of another
// subevent, is no report event at all.
TEST(AdvReportDecode, AShortOrEmptyReportEventIsAFaultKeptWhole) {
  const std::string kDirected = "01 01 665544332211 01 CCBBAA998877 C4";  // 16 bytes.
  const struct {
    const char* label;
    std::string hex;
    ReportFault fault;
    const char* words;
  } kCases[] = {
      {"no_subevent", "043E00", ReportFault::kNoSubevent, "an LE Meta event with no subevent"},
      {"no_subevent_length_past_end", "043E05", ReportFault::kNoSubevent,
       "an LE Meta event with no subevent"},
      {"extended_no_count", "043E010D", ReportFault::kNoReportCount,
       "the report event ends before its report count"},
      {"legacy_no_count", "043E0102", ReportFault::kNoReportCount,
       "the report event ends before its report count"},
      {"legacy_none", "043E020200", ReportFault::kNoReports, "claims 0 reports"},
      {"extended_none", "043E020D00", ReportFault::kNoReports, "claims 0 reports"},
      {"directed_cut", "043E0A0B01 0101665544332211", ReportFault::kDirectedReportsCut,
       "claims 1 report of 16 bytes each in a directed report event of 13 bytes"},
      {"directed_shorter_than_its_length", "043E120B01 0101665544332211",
       ReportFault::kDirectedReportsCut,
       "claims 1 report of 16 bytes each in a directed report event of 13 bytes"},
      {"directed_claims_two", "043E120B02" + kDirected, ReportFault::kDirectedReportsCut,
       "claims 2 reports of 16 bytes each in a directed report event of 21 bytes"},
      {"directed_none", "043E020B00", ReportFault::kNoReports, "claims 0 reports"},
      {"directed_well_formed", "043E120B01" + kDirected, ReportFault::kNone, ""},
      {"other_subevent_short", "043E0101", ReportFault::kNone, ""},
      {"command_complete", "040E04 0157FD00", ReportFault::kNone, ""},
  };
  CapturedReportSplitter splitter;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const Bytes event = *ParseHex(c.hex);
    const CheckedReports checked = ParseReportEventChecked(event.data(), event.size());
    const bool faulty = c.fault != ReportFault::kNone;
    EXPECT_EQ(checked.fault, c.fault);
    EXPECT_EQ(checked.reportEvent, faulty);
    EXPECT_TRUE(checked.reports.empty());
    EXPECT_EQ(DescribeReportFault(checked), c.words);
    EXPECT_TRUE(ParseReportEvent(event.data(), event.size()).empty());
    const std::vector<Bytes> kept = CapturedReportEvents(event.data(), event.size());
    EXPECT_EQ(kept, faulty ? std::vector<Bytes>{event} : std::vector<Bytes>{});
    ASSERT_EQ(splitter.Start(event.data(), event.size()), kept.size());
    Bytes split;
    EXPECT_EQ(splitter.Next(split), faulty);
    if (faulty) {
      EXPECT_EQ(split, event);
    }
  }
}

// A stream's reports are decoded into one report, one checked list and split
// by one splitter, over and over: an extended report with a direct address, then a legacy
// one, an event that is none and a faulty one, each reads as it would alone.
TEST(AdvReportDecode, IntoReusedStorageReadsAsAlone) {
  AdvReport extended;
  extended.extended = true;
  extended.eventType = 0x0004;  // Directed.
  extended.secondaryPhy = kPhy2M;
  extended.sid = 3;
  extended.txPower = -8;
  extended.periodicInterval = 0x0120;
  extended.directAddressType = 1;
  extended.directAddress = {9, 8, 7, 6, 5, 4};
  extended.data = {0x02, 0x01, 0x06, 0x03, 0x03, 0x0D, 0x18};
  AdvReport legacy;
  legacy.eventType = 4;
  legacy.address = {1, 2, 3, 4, 5, 6};
  legacy.rssi = -40;
  legacy.data = {0x02, 0x01, 0x06};
  Bytes both = EncodeReportEvent(extended);
  const Bytes second = EncodeReportEvent(extended);
  both.insert(both.end(), second.begin() + 5, second.end());
  both[4] = 2;
  both[2] = static_cast<uint8_t>(both.size() - 3);
  Bytes faulty = both;  // Claims three reports, holds two.
  faulty[4] = 3;
  const std::vector<Bytes> events = {both,   EncodeReportEvent(legacy), {0x04, 0x0E, 0x00},
                                     faulty, EncodeReportEvent(legacy), both};
  AdvReport reused;
  CheckedReports reusedChecked;
  CapturedReportSplitter splitter;
  Bytes piece;
  const auto fields = [](const AdvReport& r) {
    return std::make_tuple(r.extended, r.eventType, r.addressType, r.address, r.rssi, r.primaryPhy,
                           r.secondaryPhy, r.sid, r.txPower, r.periodicInterval,
                           r.directAddressType, r.directAddress, r.data);
  };
  for (const Bytes& event : events) {
    const CheckedReports checked = ParseReportEventChecked(event.data(), event.size());
    const std::vector<AdvReport>& alone = checked.reports;
    ParseReportEventCheckedInto(event.data(), event.size(), reusedChecked);
    EXPECT_EQ(std::make_tuple(reusedChecked.reportEvent, reusedChecked.claimed, reusedChecked.fault,
                              reusedChecked.reports.size()),
              std::make_tuple(checked.reportEvent, checked.claimed, checked.fault, alone.size()));
    for (size_t i = 0; i < alone.size() && i < reusedChecked.reports.size(); ++i) {
      EXPECT_EQ(fields(reusedChecked.reports[i]), fields(alone[i])) << "report " << i;
    }
    ASSERT_EQ(ParseFirstReportInto(event.data(), event.size(), reused), !alone.empty());
    const std::vector<Bytes> captured = CapturedReportEvents(event.data(), event.size());
    EXPECT_EQ(splitter.Start(event.data(), event.size()), captured.size());
    std::vector<Bytes> split;
    while (splitter.Next(piece)) split.push_back(piece);
    EXPECT_EQ(split, captured);
    if (alone.empty()) continue;
    EXPECT_EQ(fields(reused), fields(alone[0])) << "every field as alone";
  }
}

}  // namespace
}  // namespace ble
