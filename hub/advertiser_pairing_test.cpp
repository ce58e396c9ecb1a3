// SPDX-License-Identifier: Apache-2.0
// The pairing of advertising PDUs with scan responses: what it holds stays
// bounded however many advertisers a scan hears.

#include "advertiser_pairing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apcf_command.h"
#include "hex_text.h"

namespace simhub {
namespace {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

// A legacy report of advertiser `n` (its address), with the complete name `name`.
TimedReport Report(uint32_t n, uint16_t eventType, const std::string& name) {
  AdvReport adv;
  adv.eventType = eventType;
  adv.address = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0x33, 0x44, 0x55, 0x66};
  adv.rssi = -50;
  if (!name.empty()) AppendAdStructure(adv.data, kAdCompleteName, Bytes(name.begin(), name.end()));
  return MakeTimedReport(0, EncodeReportEvent(adv));
}

// Passes reports named "A".
FilterSet NameFilter() {
  FilterSet filters;
  const Bytes add = *ParseHex(
      "0157fd04050001"
      "41");
  EXPECT_EQ(filters.Apply(DecodeHciCommand(add.data(), add.size())).at(0), kApcfSuccess);
  return filters;
}

constexpr uint16_t kAdvInd = 0x00;
constexpr uint16_t kScanRsp = 0x04;

TEST(AdvertiserPairing, ForgetsTheAdvertiserHeardLeastRecently) {
  FilterSet filters = NameFilter();
  AdvertiserPairing pairing;
  std::vector<JudgedReport> delivered;
  // Advertiser 0 matches; its scan response comes after as many others as
  // the pairing remembers, all heard more recently.
  std::vector<TimedReport> reports = {Report(0, kAdvInd, "A")};
  for (uint32_t n = 1; n <= kMaxPairedAdvertisers; ++n) reports.push_back(Report(n, kAdvInd, ""));
  reports.push_back(Report(0, kScanRsp, ""));
  reports.push_back(Report(kMaxPairedAdvertisers, kScanRsp, ""));
  uint64_t at = 0;
  for (const TimedReport& report : reports) {
    // Far enough apart that no advertising PDU waits for the next report.
    pairing.Take(report, at += kScanResponseWaitUs + 1, filters, delivered);
    EXPECT_LE(pairing.AdvertisersKnown(), kMaxPairedAdvertisers);
  }
  pairing.Flush(filters, delivered);
  ASSERT_EQ(delivered.size(), 1U) << "advertiser 0's scan response finds it forgotten";
  EXPECT_EQ(delivered[0].report, reports.data());
  EXPECT_EQ(delivered[0].reason, PassReason::kOwnData);
}

TEST(AdvertiserPairing, HoldsAtMostItsBoundOfWaitingReports) {
  FilterSet filters = NameFilter();
  AdvertiserPairing pairing;
  std::vector<JudgedReport> delivered;
  // Scannable PDUs that fail alone, all within one wait, then one that
  // passes: the oldest waits end early to keep the bound.
  std::vector<TimedReport> reports;
  for (uint32_t n = 0; n < 2 * kMaxHeldReports; ++n) reports.push_back(Report(n, kAdvInd, ""));
  reports.push_back(Report(0xFFFF, kAdvInd, "A"));
  size_t mostHeld = 0;
  for (const TimedReport& report : reports) {
    pairing.Take(report, 1, filters, delivered);
    mostHeld = std::max(mostHeld, pairing.HeldCount());
  }
  // The bound is what waits, no more and no fewer: no wait ends before it must.
  EXPECT_EQ(mostHeld, kMaxHeldReports);
  EXPECT_TRUE(delivered.empty());
  pairing.Flush(filters, delivered);
  ASSERT_EQ(delivered.size(), 1U);
  EXPECT_EQ(delivered[0].report, &reports.back());
  EXPECT_FALSE(pairing.Holding());
}

// The pairing window, both ways: a scannable PDU waits kScanResponseWaitUs
// for its scan response, that long and no longer, and a scan response pairs
// with an advertising PDU heard that long before it and no longer.
TEST(AdvertiserPairing, AScanResponsePairsOnlyInsideTheWindow) {
  const struct {
    uint64_t after;
    bool responseMatches;  // Else the advertising PDU does.
    size_t delivered;      // The one that matches, and the other only with it.
  } kCases[] = {{kScanResponseWaitUs - 1, true, 2},  {kScanResponseWaitUs, true, 2},
                {kScanResponseWaitUs + 1, true, 1},  {kScanResponseWaitUs, false, 2},
                {kScanResponseWaitUs + 1, false, 1}, {100 * kScanResponseWaitUs, false, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.after) + (c.responseMatches ? " response" : " advertising"));
    FilterSet filters = NameFilter();
    AdvertiserPairing pairing;
    std::vector<JudgedReport> delivered;
    const TimedReport advertising = Report(0, kAdvInd, c.responseMatches ? "" : "A");
    const TimedReport response = Report(0, kScanRsp, c.responseMatches ? "A" : "");
    pairing.Take(advertising, 1000, filters, delivered);
    pairing.Take(response, 1000 + c.after, filters, delivered);
    pairing.Flush(filters, delivered);
    ASSERT_EQ(delivered.size(), c.delivered);
    EXPECT_EQ(delivered.back().report,
              c.delivered == 1 && !c.responseMatches ? &advertising : &response);
    if (c.delivered == 2) {
      EXPECT_EQ(delivered[c.responseMatches ? 0 : 1].reason, PassReason::kOtherPdu);
    }
  }
}

// An index of two features that an advertiser's PDUs match one each: both
// are delivered as combined; a PDU that brings nothing to the match is the
// other PDU of one that matched alone.
TEST(AdvertiserPairing, APduThatMatchesPartOfTheIndexIsCombined) {
  const struct {
    const char* label;
    bool advertisingName, advertisingUuid, responseName, responseUuid;
    PassReason advertising, response;
  } kCases[] = {
      {"one_feature_each", false, true, true, false, PassReason::kCombined, PassReason::kCombined},
      {"the_other_way", true, false, false, true, PassReason::kCombined, PassReason::kCombined},
      {"both_in_one", true, true, false, false, PassReason::kOwnData, PassReason::kOtherPdu},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    FilterSet filters;
    for (const char* hex : {"0157fd04050001"
                            "41",
                            "0157fd070300010d18ffff"}) {
      const Bytes add = *ParseHex(hex);
      ASSERT_EQ(filters.Apply(DecodeHciCommand(add.data(), add.size())).at(0), kApcfSuccess);
    }
    const auto pdu = [](uint16_t eventType, bool name, bool uuid) {
      AdvReport adv;
      adv.eventType = eventType;
      adv.address = {1, 0, 0x33, 0x44, 0x55, 0x66};
      adv.rssi = -50;
      if (name) AppendAdStructure(adv.data, kAdCompleteName, {'A'});
      if (uuid) AppendAdStructure(adv.data, kAdComplete16, {0x0D, 0x18});
      return MakeTimedReport(0, EncodeReportEvent(adv));
    };
    const TimedReport advertising = pdu(kAdvInd, c.advertisingName, c.advertisingUuid);
    const TimedReport response = pdu(kScanRsp, c.responseName, c.responseUuid);
    AdvertiserPairing pairing;
    std::vector<JudgedReport> delivered;
    pairing.Take(advertising, 1000, filters, delivered);
    pairing.Take(response, 2000, filters, delivered);
    pairing.Flush(filters, delivered);
    ASSERT_EQ(delivered.size(), 2U);
    EXPECT_EQ(delivered[0].reason, c.advertising);
    EXPECT_EQ(delivered[1].reason, c.response);
    EXPECT_STREQ(PassReasonName(delivered[0].reason),
                 c.advertising == PassReason::kCombined ? "combined" : "own-data");
  }
}

// An advertiser's last advertising PDU is read where the scenario keeps it
// only while it is kept there: past a stretch of other reports, or across a
// restart, the pairing judges its scan response with a copy, whatever the
// report's old place holds by then.
TEST(AdvertiserPairing, JudgesAScanResponseWithACopyOnceTheReportMayMove) {
  struct Case {
    const char* label;
    uint64_t othersBetween;
    bool restart;
  };
  for (const Case& c :
       {Case{"a_stretch_of_others", kKeptStreamedReports / 2, false}, Case{"a_restart", 0, true}}) {
    FilterSet filters = NameFilter();
    AdvertiserPairing pairing;
    std::vector<JudgedReport> delivered;
    TimedReport advertising = Report(0, kAdvInd, "A");
    const TimedReport other = Report(1, kAdvInd, "");
    const TimedReport response = Report(0, kScanRsp, "");
    uint64_t at = 0;
    pairing.Take(advertising, at += kScanResponseWaitUs + 1, filters, delivered);
    for (uint64_t n = 0; n < c.othersBetween; ++n) pairing.Take(other, ++at, filters, delivered);
    if (c.restart) pairing.KeepCopies();
    pairing.Flush(filters, delivered);
    advertising = Report(0, kAdvInd, "B");  // Its place reused.
    pairing.Take(response, ++at, filters, delivered);
    pairing.Flush(filters, delivered);
    ASSERT_EQ(delivered.size(), 2U) << c.label;
    EXPECT_EQ(delivered[1].report, &response) << c.label;
    EXPECT_EQ(delivered[1].reason, PassReason::kOtherPdu) << c.label;
  }
}

}  // namespace
}  // namespace simhub
