// SPDX-License-Identifier: Apache-2.0
// --verify on hand-made report sequences: what a filter explains, an
// advertiser's advertising PDU and scan response judged as one, the waits
// that end that, and the nearest filter named with the byte that fails.

#include "verify.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "adv_report.h"
#include "hex_text.h"
#include "scan_options.h"
#include "vendor_filters.h"

namespace scantool {
namespace {

using ble::Bytes;

constexpr uint16_t kAdvInd = 0x00;      // Connectable and scannable.
constexpr uint16_t kAdvNonconn = 0x03;  // Neither.
constexpr uint16_t kScanRsp = 0x04;

struct Step {
  uint16_t eventType;
  uint8_t device;  // The address's low byte; random addresses.
  Bytes data;
  uint64_t atUs;
};

struct VerifyCase {
  const char* label;
  std::vector<std::string> manufacturers;  // --manufacturer values.
  std::vector<std::string> names;          // --name values, as scan clients.
  std::vector<Step> steps;
  uint64_t unexplained;
  std::string said;  // A piece of the output; empty: no unexplained line.
};

const Bytes kApple = {0x05, 0xFF, 0x4C, 0x00, 0x02, 0x15};   // Company 0x004C, data 02 15.
const Bytes kNordic = {0x05, 0xFF, 0x59, 0x00, 0x02, 0x15};  // Company 0x0059.
const Bytes kNamed = {0x04, 0x09, 'T', 'a', 'g'};
const Bytes kNothing = {0x02, 0x01, 0x06};

std::string Verify(const VerifyCase& c, uint64_t& unexplained) {
  std::vector<ZyntarScanClient> clients;
  for (const std::string& name : c.names) {
    clients.emplace_back();
    EXPECT_EQ(ParseFilterOption(FilterOption::kName, name, 1, clients.back()), "");
  }
  std::vector<ble::ApcfCondition> vendor;
  for (const std::string& text : c.manufacturers) {
    vendor.emplace_back();
    EXPECT_EQ(ParseVendorFilter(VendorOption::kManufacturer, text, 2, vendor.back()), "");
  }
  std::FILE* out = std::tmpfile();
  ReportVerifier verifier(SentFilters(clients, vendor), out);
  uint64_t frame = 0;
  for (const Step& step : c.steps) {
    ble::AdvReport report;
    report.eventType = step.eventType;
    report.addressType = 1;
    report.address = {step.device, 0x22, 0x33, 0x44, 0x55, 0xC0};
    report.rssi = -60;
    report.data = step.data;
    verifier.Check(ble::EncodeReportEvent(report), static_cast<double>(step.atUs) / 1e6, ++frame);
  }
  verifier.Finish();
  unexplained = verifier.Unexplained();
  std::rewind(out);
  std::string text;
  char chunk[512];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), out)) > 0) text.append(chunk, got);
  std::fclose(out);
  return text;
}

class VerifyReports : public testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyReports, CountsWhatNoFilterExplains) {
  const VerifyCase& c = GetParam();
  uint64_t unexplained = 0;
  const std::string text = Verify(c, unexplained);
  EXPECT_EQ(unexplained, c.unexplained) << text;
  if (c.said.empty()) {
    EXPECT_EQ(text.find("not explained by the filters sent:"), std::string::npos) << text;
  } else {
    EXPECT_NE(text.find(c.said), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, VerifyReports,
    testing::Values(
        VerifyCase{"matching_data", {"0x004C:0215"}, {}, {{kAdvNonconn, 1, kApple, 0}}, 0, ""},
        VerifyCase{"company_differs",
                   {"0x004C:0215"},
                   {},
                   {{kAdvNonconn, 1, kNordic, 0}},
                   1,
                   "frame 1 C0:55:44:33:22:01 ADV_NONCONN_IND not explained by the filters sent: "
                   "nearest filter index 2 (manufacturer data 4c000215 mask ffffffff): "
                   "manufacturer data 59000215: byte 0 is 59, the filter wants 4c (mask ff)"},
        VerifyCase{"no_such_field",
                   {"0x004C"},
                   {},
                   {{kAdvNonconn, 1, kNothing, 0}},
                   1,
                   "no manufacturer data in the report"},
        // Either filter index explains a report.
        VerifyCase{"other_index", {"0x004C"}, {"Tag"}, {{kAdvNonconn, 1, kNamed, 0}}, 0, ""},
        VerifyCase{"nearest_of_two",
                   {"0x004C"},
                   {"Tab"},
                   {{kAdvNonconn, 1, kNamed, 0}},
                   1,
                   "nearest filter index 1 (local name \"Tab\"): complete name \"Tag\": byte 2 is "
                   "67, the filter wants 62"},
        // The advertising PDU explains its scan response, and the response
        // the PDU that waited for it.
        VerifyCase{"response_explained_by_its_pdu",
                   {"0x004C"},
                   {},
                   {{kAdvInd, 1, kApple, 0}, {kScanRsp, 1, kNothing, 900}},
                   0,
                   ""},
        VerifyCase{"pdu_explained_by_its_response",
                   {"0x004C"},
                   {},
                   {{kAdvInd, 1, kNothing, 0}, {kScanRsp, 1, kApple, 900}},
                   0,
                   ""},
        // Another advertiser's response explains nothing.
        VerifyCase{"response_of_another_advertiser",
                   {"0x004C"},
                   {},
                   {{kAdvInd, 1, kNothing, 0}, {kScanRsp, 2, kApple, 900}},
                   1,
                   "frame 1 C0:55:44:33:22:01 ADV_IND not explained"},
        // A response after the wait, or after the advertiser's next PDU,
        // answers another PDU.
        VerifyCase{"response_too_late",
                   {"0x004C"},
                   {},
                   {{kAdvInd, 1, kNothing, 0}, {kScanRsp, 1, kApple, kVerifyResponseWaitUs + 1}},
                   1,
                   "frame 1 C0:55:44:33:22:01 ADV_IND not explained"},
        VerifyCase{"response_at_the_end_of_the_wait",
                   {"0x004C"},
                   {},
                   {{kAdvInd, 1, kNothing, 0}, {kScanRsp, 1, kApple, kVerifyResponseWaitUs}},
                   0,
                   ""},
        VerifyCase{"response_at_the_end_of_the_wait_explained_by_its_pdu",
                   {"0x004C"},
                   {},
                   {{kAdvInd, 1, kApple, 0}, {kScanRsp, 1, kNothing, kVerifyResponseWaitUs}},
                   0,
                   ""},
        VerifyCase{"response_past_the_wait_not_explained_by_its_pdu",
                   {"0x004C"},
                   {},
                   {{kAdvInd, 1, kApple, 0}, {kScanRsp, 1, kNothing, kVerifyResponseWaitUs + 1}},
                   1,
                   "frame 2 C0:55:44:33:22:01 SCAN_RSP not explained"},
        VerifyCase{
            "next_pdu_first",
            {"0x004C"},
            {},
            {{kAdvInd, 1, kNothing, 0}, {kAdvInd, 1, kApple, 500}, {kScanRsp, 1, kNothing, 900}},
            1,
            "frame 1 C0:55:44:33:22:01 ADV_IND not explained"},
        // A second response to one PDU answers a PDU that was not delivered.
        VerifyCase{
            "second_response",
            {"0x004C"},
            {},
            {{kAdvInd, 1, kApple, 0}, {kScanRsp, 1, kNothing, 900}, {kScanRsp, 1, kNothing, 1800}},
            1,
            "frame 3 C0:55:44:33:22:01 SCAN_RSP not explained"},
        // A PDU that takes no scan request waits for nothing.
        VerifyCase{"not_scannable",
                   {"0x004C"},
                   {},
                   {{kAdvNonconn, 1, kNothing, 0}, {kScanRsp, 1, kApple, 900}},
                   1,
                   "frame 1 C0:55:44:33:22:01 ADV_NONCONN_IND not explained"},
        VerifyCase{"waiting_at_the_end",
                   {"0x004C"},
                   {},
                   {{kAdvInd, 1, kNothing, 0}},
                   1,
                   "verify: 1 of 1 reports not explained by the filters sent"},
        VerifyCase{"no_filters_explain_everything",
                   {},
                   {},
                   {{kAdvNonconn, 1, kNothing, 0}},
                   0,
                   "verify: every one of 1 reports explained by the filters sent"}),
    [](const testing::TestParamInfo<VerifyCase>& param) { return std::string(param.param.label); });

TEST(VerifyReports, TheAdvertisersRememberedAreBounded) {
  // One waiting PDU per advertiser, more advertisers than are remembered:
  // the forgotten ones are judged alone, and the count stays exact.
  ble::ApcfCondition manufacturer;
  ASSERT_EQ(ParseVendorFilter(VendorOption::kManufacturer, "0x004C", 1, manufacturer), "");
  std::FILE* out = std::tmpfile();
  ReportVerifier verifier(SentFilters({}, {manufacturer}), out);
  const size_t advertisers = 3 * kVerifyMaxAdvertisers;
  for (size_t i = 0; i < advertisers; ++i) {
    ble::AdvReport report;
    report.eventType = kAdvInd;
    report.address = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0, 0, 0xC0};
    report.data = kNothing;
    verifier.Check(ble::EncodeReportEvent(report), 0, 0);
  }
  verifier.Finish();
  std::fclose(out);
  EXPECT_EQ(verifier.Unexplained(), advertisers);
}

// The filters as the controller answered the commands, each report judged
// as it judges them: on-found thresholds and service data change remembered
// per device, a refused command not in force, the pairing the source tells.
struct Answered {
  const char* hex;  // An H4 APCF command.
  uint8_t status;
};
enum class Told : uint8_t { kUntold, kAlone, kWithNamed };
struct Heard {
  uint16_t eventType;
  Bytes data;
  int8_t rssi;
  Told told;
};
struct AnsweredCase {
  const char* label;
  std::vector<Answered> commands;
  std::vector<Heard> steps;
  std::string named;  // The frames named, "1,4"; empty: none.
  std::string said;   // A piece of the output; empty: nothing more.
};

const Bytes kData1 = {0x04, 0x16, 0x2C, 0xFE, 0x01};  // Service data FE2C: 01.
const Bytes kData2 = {0x04, 0x16, 0x2C, 0xFE, 0x02};

class VerifyAnswered : public testing::TestWithParam<AnsweredCase> {};

TEST_P(VerifyAnswered, JudgesAsTheControllerDoes) {
  const AnsweredCase& c = GetParam();
  SentFilters table;
  for (const Answered& command : c.commands) {
    const Bytes h4 = *ble::ParseHex(command.hex);
    table.Answered(ble::DecodeHciCommand(h4.data(), h4.size()), command.status);
  }
  std::FILE* out = std::tmpfile();
  ReportVerifier verifier(table, out);
  uint64_t frame = 0;
  for (const Heard& step : c.steps) {
    ble::AdvReport report;
    report.eventType = step.eventType;
    report.addressType = 1;
    report.address = {1, 0x22, 0x33, 0x44, 0x55, 0xC0};
    report.rssi = step.rssi;
    report.data = step.data;
    const ToldJudgement alone{nullptr};
    const ToldJudgement withNamed{&kNamed};
    const ToldJudgement* told = step.told == Told::kAlone       ? &alone
                                : step.told == Told::kWithNamed ? &withNamed
                                                                : nullptr;
    ++frame;
    verifier.Check(ble::EncodeReportEvent(report), static_cast<double>(frame) / 100, frame, told);
  }
  verifier.Finish();
  std::rewind(out);
  std::string text;
  char chunk[512];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), out)) > 0) text.append(chunk, got);
  std::fclose(out);
  std::string named;
  const std::string mark = "verify: frame ";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    const size_t end = text.find(' ', at + mark.size());
    named += (named.empty() ? "" : ",") + text.substr(at + mark.size(), end - at - mark.size());
  }
  EXPECT_EQ(named, c.named) << text;
  EXPECT_NE(text.find(c.said), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Controller, VerifyAnswered,
    testing::Values(
        // On found at -60 dBm, kept while at -80 or above: a device not yet
        // found, or lost, needs the high threshold.
        AnsweredCase{"on_found_high_until_found",
                     {{"0157FD07 060001 4C00 FFFF", 0},
                      {"0157FD10 010001 2000 0000 01 C4 01 0000 00 B0 0000", 0}},
                     {{kAdvNonconn, kApple, -70, Told::kAlone},
                      {kAdvNonconn, kApple, -55, Told::kAlone},
                      {kAdvNonconn, kApple, -70, Told::kAlone},
                      {kAdvNonconn, kApple, -85, Told::kAlone},
                      {kAdvNonconn, kApple, -70, Told::kAlone}},
                     "1,4,5",
                     "RSSI -70 dBm is below its threshold -60 dBm (the device is not found yet)"},
        AnsweredCase{"service_data_unchanged",
                     {{"0157FD10 010001 0200 0000 01 80 00 0000 00 80 0000", 0}},
                     {{kAdvNonconn, kData1, -50, Told::kAlone},
                      {kAdvNonconn, kData1, -50, Told::kAlone},
                      {kAdvNonconn, kData2, -50, Told::kAlone}},
                     "2",
                     "the device's service data did not change"},
        // The refused entry is not in force: the name alone decides.
        AnsweredCase{"refused_entry",
                     {{"0157FD07 060001 4C00 FFFF", 0x07}, {"0157FD06 050001 546167", 0}},
                     {{kAdvNonconn, kNamed, -50, Told::kUntold}},
                     "",
                     "verify: the controller refused Manufacturer data add for filter index 1 "
                     "(status 0x07): not judged as in force"},
        // Told alone, a scan response is not explained by the PDU before
        // it; told with the named PDU, a PDU without the name is.
        AnsweredCase{"told_pairing",
                     {{"0157FD06 050001 546167", 0}},
                     {{kAdvInd, kNamed, -50, Told::kAlone},
                      {kScanRsp, kNothing, -50, Told::kAlone},
                      {kAdvInd, kNothing, -50, Told::kWithNamed}},
                     "2",
                     "verify: 1 of 3 reports not explained"}),
    [](const testing::TestParamInfo<AnsweredCase>& param) {
      return std::string(param.param.label);
    });

// What the controller answered is followed in bounded memory: an entry
// added again is held once (each add still counted for its deletes), and
// past kMaxRefusedKept refused commands are counted, not kept.
TEST(SentFilters, HoldsAnEntryAddedAgainOnceAndCountsRefusalsPastTheKept) {
  SentFilters table;
  const Bytes add = *ble::ParseHex("0157FD07 060001 4C00 FFFF");
  const Bytes remove = *ble::ParseHex("0157FD07 060101 4C00 FFFF");
  const ble::HciCommand added = ble::DecodeHciCommand(add.data(), add.size());
  const ble::HciCommand removed = ble::DecodeHciCommand(remove.data(), remove.size());
  for (int i = 0; i < 1000; ++i) table.Answered(added, 0);
  ASSERT_EQ(table.Indexes().size(), 1U);
  EXPECT_EQ(table.Indexes()[0].conditions.size(), 1U);
  for (int i = 0; i < 999; ++i) table.Answered(removed, 0);
  ASSERT_EQ(table.Indexes().size(), 1U) << "one copy is left";
  table.Answered(removed, 0);
  EXPECT_TRUE(table.Indexes().empty());
  for (size_t i = 0; i < SentFilters::kMaxRefusedKept + 5; ++i) table.Answered(added, 0x07);
  EXPECT_EQ(table.RefusedCommands().size(), SentFilters::kMaxRefusedKept);
  EXPECT_EQ(table.RefusedNotKept(), 5U);
}

// A sender learns of its own command's refusal only: a capture's commands,
// answered on the event thread, are not blamed on the tool's.
TEST(FilterRecord, TellsEachThreadTheRefusalsOfWhatItSent) {
  FilterRecord record;
  const Bytes add = *ble::ParseHex("0157FD07 060002 4C00 FFFF");
  const ble::HciCommand added = ble::DecodeHciCommand(add.data(), add.size());
  std::thread([&] { record.Answered(added, 0x07, false, 0); }).join();
  EXPECT_EQ(record.RefusalsOfThisThread(), 0U);
  record.Answered(added, 0x00, false, 0);
  EXPECT_EQ(record.RefusalsOfThisThread(), 0U);
  record.Answered(added, 0x07, false, 0);
  EXPECT_EQ(record.RefusalsOfThisThread(), 1U);
  EXPECT_EQ(RefusedText(record.LastRefusedOfThisThread()),
            "Manufacturer data add for filter index 2 (status 0x07)");
}

TEST(SentFilters, FollowsAddsAndRefusesDeletes) {
  SentFilters filters({}, {});
  // --raw as the caller's command: command code, sub-code 0xFD57, the rest.
  EXPECT_EQ(filters.Apply(*ble::ParseHex("0157FD07 060003 4C00 FFFF")), "");
  ASSERT_EQ(filters.Indexes().size(), 1u);
  EXPECT_EQ(filters.Indexes()[0].index, 3);
  EXPECT_EQ(filters.Apply(*ble::ParseHex("0157FD02 0000")), "");  // APCF disable.
  EXPECT_FALSE(filters.Enabled());
  EXPECT_NE(filters.Apply(*ble::ParseHex("0157FD03 010103")), "");  // Delete index 3.
  EXPECT_EQ(filters.Apply(*ble::ParseHex("00030001030C00")), "");   // HCI Reset: not APCF.
}

}  // namespace
}  // namespace scantool
