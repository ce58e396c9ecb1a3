// SPDX-License-Identifier: Apache-2.0
// --explain and the wide-filter warnings, on filters as the library sends
// them and the hub decodes them: the common mistakes against the test
// capture, each hint's corrected option tried again through the library,
// and the older hints on small fixtures.

#include "explain.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ad_data.h"
#include "hex_text.h"
#include "messages.h"
#include "open_link_on_fake.h"
#include "scenario.h"
#include "vendor_filters.h"

namespace scantool {
namespace {

using ble::Bytes;

// A client no option writes: service data without its UUID in front.
ZyntarScanClient RawServiceData(const Bytes& data) {
  ZyntarScanClient client{};
  client.clientId = 9;
  client.filterIndex = 9;
  client.filterData.filterType = 6;
  client.filterData.serviceData = data;
  client.filterData.serviceDataMask = Bytes(data.size(), 0xFF);
  return client;
}

// The hub's table after the library sent the scan start for `typed` (then
// `extra`), its filters decoded as the hub decodes them, and `raw` applied
// before it as the hub applies a raw command.
std::vector<TableIndex> Sent(const std::vector<TypedFilter>& typed,
                             const std::vector<ZyntarScanClient>& extra = {},
                             const std::vector<std::string>& raw = {},
                             const std::vector<std::string>& vendorOptions = {}) {
  std::vector<ZyntarScanClient> clients;
  for (const TypedFilter& t : typed) {
    ZyntarScanClient client{};
    EXPECT_EQ(ParseFilterOption(t.kind, t.text, static_cast<uint8_t>(clients.size() + 1), client),
              "")
        << t.text;
    clients.push_back(client);
  }
  clients.insert(clients.end(), extra.begin(), extra.end());
  SentFilters table;
  for (const std::string& hex : raw) {
    const Bytes bytes = *ble::ParseHex(hex);
    const Bytes h4 = ble::RawSendCommand(bytes.data(), bytes.size());
    table.Answered(ble::DecodeHciCommand(h4.data(), h4.size()), 0);
  }
  fake::FakeConnection* connection = OpenLinkOnFake();
  EXPECT_NE(connection, nullptr);
  if (connection == nullptr) return {};
  SendScanDataToSsc(0, 0, clients);
  const auto start = testmsg::DecodePayload<tavro_ble_scan_start_cmd>(
      testmsg::DecodeRequest(connection->Requests().back().bytes));
  for (int i = 0; i < start.filters_size(); ++i) {
    const std::string& packet = start.filters(i).hci_cmd().data();
    const ble::HciCommand command =
        ble::DecodeHciCommand(reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
    if (command.condition) table.Answered(command, 0, true, static_cast<size_t>(i));
  }
  // The --manufacturer and --address filters ("--address AA:..."), sent as
  // the tool sends them after the scan start.
  std::vector<TypedVendorFilter> vendor;
  std::vector<ble::ApcfCondition> conditions;
  for (const std::string& whole : vendorOptions) {
    const std::string option = whole.substr(0, whole.find(' '));
    const std::string text = whole.substr(option.size() + 1);
    ble::ApcfCondition condition;
    const auto ordinal = static_cast<uint8_t>(clients.size() + vendor.size() + 1);
    const VendorOption kind =
        option == "--address" ? VendorOption::kAddress : VendorOption::kManufacturer;
    EXPECT_EQ(ParseVendorFilter(kind, text, ordinal, condition), "") << whole;
    vendor.push_back({option, text, condition});
    conditions.push_back(condition);
  }
  for (const std::vector<uint8_t>& command : VendorFilterCommands(conditions, clients)) {
    const Bytes h4 = ble::RawSendCommand(command.data(), command.size());
    table.Answered(ble::DecodeHciCommand(h4.data(), h4.size()), 0);
  }
  return TieFilters(table, typed, vendor, raw);
}

const simhub::Scenario& Capture() {
  static const std::shared_ptr<const simhub::Scenario> scenario =
      simhub::LoadScenario(SSC_TEST_CAPTURE).scenario;
  return *scenario;
}

// The reports a second apart, as a scenario holds them.
void TakeAll(FilterCheck& check, const std::vector<ble::AdvReport>& reports) {
  std::vector<simhub::TimedReport> timed;
  timed.reserve(reports.size());
  for (const ble::AdvReport& report : reports) {
    timed.push_back(
        simhub::MakeTimedReport(timed.size() * 1000000, ble::EncodeReportEvent(report)));
  }
  for (const simhub::TimedReport& report : timed) check.Take(report);
  check.Results();  // While the reports are held.
}

void TakeCapture(FilterCheck& check) {
  simhub::ReportReader reader(Capture());
  while (const simhub::TimedReport* timed = reader.Next()) check.Take(*timed);
  check.Results();  // While the last reports are held.
}

// "--uuid16 FD83/FF00" back into what it types.
TypedFilter Parse(const std::string& option) {
  const size_t space = option.find(' ');
  const std::string name = option.substr(0, space);
  const FilterOption kind = name == "--name"           ? FilterOption::kName
                            : name == "--service-data" ? FilterOption::kServiceData
                            : name == "--solicit"      ? FilterOption::kSolicit
                                                       : FilterOption::kUuid;
  return {kind, option.substr(space + 1)};
}

struct CaptureCase {
  const char* label;
  std::vector<TypedFilter> typed;
  std::string hint;                      // How the first hint of the first filter begins.
  std::string option;                    // The corrected option it offers.
  uint64_t reports;                      // And the reports that matches on their own data,
  uint64_t delivered;                    // and as the hub delivers them, with the other PDUs.
  std::vector<std::string> vendor = {};  // --manufacturer and --address options, whole.
};

class CaptureMistake : public testing::TestWithParam<CaptureCase> {};

// Each mistake matches nothing; its hint names the cause and a corrected
// option; that option, sent through the library, passes as many reports.
TEST_P(CaptureMistake, HintNamesTheCauseAndACorrectionThatMatches) {
  const CaptureCase& c = GetParam();
  FilterCheck check(Sent(c.typed, {}, {}, c.vendor));
  TakeCapture(check);
  const std::vector<IndexResult> results = check.Results();
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results[0].passed.reports, 0u);
  ASSERT_FALSE(results[0].entries.empty());
  const EntryResult& entry = results[0].entries[0];
  const std::string text = FormatExplanations(check, results);
  std::vector<Hint> hints = entry.hints;
  if (entry.alone.reports != 0) {
    // A filter index used twice: the hint is the explanation's own line.
    const size_t at = text.find("  hint: ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(at + 8, c.hint.size()), c.hint) << text;
    EXPECT_NE(text.find(c.option + " matches " + std::to_string(c.reports) + " report"),
              std::string::npos)
        << text;
    ASSERT_TRUE(entry.aloneDelivered);
    EXPECT_EQ(entry.aloneDelivered->reports, c.delivered);
  } else {
    ASSERT_FALSE(hints.empty()) << text;
    EXPECT_EQ(hints[0].text.substr(0, c.hint.size()), c.hint) << text;
    EXPECT_EQ(hints[0].option, c.option) << text;
    EXPECT_EQ(hints[0].share.reports, c.reports) << text;
    ASSERT_TRUE(hints[0].delivered) << text;
    EXPECT_EQ(hints[0].delivered->reports, c.delivered) << text;
    EXPECT_NE(text.find("hint: " + hints[0].text + ": " + c.option + " matches " +
                        std::to_string(c.reports) + " report"),
              std::string::npos)
        << text;
  }
  // The reports whose own data match; the hub passes those and, as the
  // other PDU of a matched advertiser, what the hint says it delivers.
  const bool vendor =
      c.option.rfind("--manufacturer", 0) == 0 || c.option.rfind("--address", 0) == 0;
  FilterCheck corrected(vendor ? Sent({}, {}, {}, {c.option}) : Sent({Parse(c.option)}));
  TakeCapture(corrected);
  const std::vector<IndexResult> fixed = corrected.Results();
  EXPECT_EQ(fixed.at(0).entries.at(0).alone.reports, c.reports) << c.option;
  EXPECT_EQ(fixed.at(0).passed.reports, c.delivered) << c.option;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaptureMistake,
    testing::Values(
        CaptureCase{"mask_in_wire_order",
                    {{FilterOption::kUuid, "FD83/00FF"}},
                    "the mask is written like the UUID, most significant byte first",
                    "--uuid16 FD83/FF00",
                    970,
                    1625},
        CaptureCase{"uuid128_byte_reversed",
                    {{FilterOption::kUuid, "A4D087A7-B4D1-7989-2D45-371C1000D12D"}},
                    "128-bit UUID in the wrong byte order: the report has "
                    "2DD10010-1C37-452D-8979-D1B4A787D0A4",
                    "--uuid128 2DD10010-1C37-452D-8979-D1B4A787D0A4",
                    374,
                    536},
        CaptureCase{"uuid16_byte_swapped_with_0x",
                    {{FilterOption::kUuid, "0x82FD"}},
                    "16-bit UUID in the wrong byte order: the report has FD82, the filter 82FD",
                    "--uuid16 FD82",
                    896,
                    1504},
        CaptureCase{"uuid16_in_base_uuid_form",
                    {{FilterOption::kUuid, "0000FD82-0000-1000-8000-00805F9B34FB"}},
                    "0000FD82-0000-1000-8000-00805F9B34FB is the 16-bit UUID FD82 in the "
                    "Bluetooth base UUID's 128-bit form",
                    "--uuid16 FD82",
                    896,
                    1504},
        CaptureCase{"uuid16_written_as_32_bits",
                    {{FilterOption::kUuid, "0000FD82"}},
                    "0000FD82 is the 16-bit UUID FD82 written as 32 bits",
                    "--uuid16 FD82",
                    896,
                    1504},
        CaptureCase{"service_data_repeats_uuid_as_read",
                    {{FilterOption::kServiceData, "FE2C:FE2C0050"}},
                    "the service data pattern repeats the service UUID: its data starts with "
                    "fe2c (FE2C, as read)",
                    "--service-data FE2C:0050",
                    896,
                    1504},
        CaptureCase{"service_data_repeats_uuid_as_sent",
                    {{FilterOption::kServiceData, "FE2C:2CFE0050"}},
                    "the service data pattern repeats the service UUID: its data starts with "
                    "2cfe (FE2C, as sent)",
                    "--service-data FE2C:0050",
                    896,
                    1504},
        CaptureCase{"service_data_uuid_byte_swapped",
                    {{FilterOption::kServiceData, "2CFE:0050@4"}},
                    "16-bit UUID in the wrong byte order: the report has FE2C, the filter 2CFE",
                    "--service-data FE2C:0050@4",
                    896,
                    1504},
        CaptureCase{"name_case",
                    {{FilterOption::kName, "power"}},
                    "names are compared byte for byte, case included: the report has \"POWER\"",
                    "--name POWER",
                    712,
                    1211},
        CaptureCase{"name_not_a_prefix",
                    {{FilterOption::kName, "0084"}},
                    "a name pattern matches the start of the name: \"0084\" comes later in "
                    "\"POWER-0084\"",
                    "--name POWER-0084",
                    712,
                    1211},
        CaptureCase{"name_longer_than_advertised",
                    {{FilterOption::kName, "POWER-0084-XYZ"}},
                    "the name pattern \"POWER-0084-XYZ\" (14 bytes) is longer than the advertised "
                    "complete name \"POWER-0084\" (10)",
                    "--name POWER-0084",
                    712,
                    1211},
        CaptureCase{"name_as_hex",
                    {{FilterOption::kName, "0x504F574552"}},
                    "a name is compared as text, not read as hex after 0x",
                    "--name POWER",
                    712,
                    1211},
        CaptureCase{"uuid16_only_as_service_data",
                    {{FilterOption::kUuid, "FE95"}},
                    "FE95 is in no report's service UUID list, but reports carry it as the UUID "
                    "of their service data",
                    "--service-data FE95",
                    26,
                    37},
        CaptureCase{"service_data_uuid_only_in_a_list",
                    {{FilterOption::kServiceData, "FD82:0011"}},
                    "no report has service data under FD82, but reports list it among their "
                    "service UUIDs",
                    "--uuid16 FD82",
                    896,
                    1504},
        CaptureCase{"mask_in_wire_order_one_hint",
                    {{FilterOption::kUuid, "FE11/00FF"}},
                    "the mask is written like the UUID, most significant byte first",
                    "--uuid16 FE11/FF00",
                    909,
                    1442},
        CaptureCase{"address_of_the_other_type",
                    {},
                    "reports have DC:1E:D5:E4:07:1E as a public address, and the filter asks "
                    "for a random one",
                    "--address DC:1E:D5:E4:07:1E,public@2",
                    1212,
                    1212,
                    {"--address DC:1E:D5:E4:07:1E,random@2"}},
        CaptureCase{"address_in_wire_order",
                    {},
                    "1E:07:E4:D5:1E:DC is DC:1E:D5:E4:07:1E in the order it is sent",
                    "--address DC:1E:D5:E4:07:1E",
                    1212,
                    1212,
                    {"--address 1E:07:E4:D5:1E:DC"}},
        CaptureCase{"manufacturer_repeats_company_id",
                    {},
                    "the manufacturer data pattern repeats the company id: its data starts with "
                    "7500 (0x0075, as sent)",
                    "--manufacturer 0x0075:420401",
                    18,
                    18,
                    {"--manufacturer 0x0075:7500420401"}},
        CaptureCase{"manufacturer_company_id_left_out",
                    {},
                    "the manufacturer data pattern leaves out the company id: reports of company "
                    "0x004C have 0215 where the data starts",
                    "--manufacturer 0x004C:0215",
                    3,
                    4,
                    {"--manufacturer 0x0215"}},
        CaptureCase{"manufacturer_data_mask_inverted",
                    {},
                    "0x00 data mask bytes are ignored and 0xFF bytes compared",
                    "--manufacturer 0x0075:9904:00ff",
                    18,
                    18,
                    {"--manufacturer 0x0075:9904:FF00"}},
        CaptureCase{"filter_index_used_twice",
                    {{FilterOption::kUuid, "FD82"}, {FilterOption::kName, "POWER@1"}},
                    "filter index 1 is used twice, and its filters must all match",
                    "--uuid16 FD82@2",
                    896,
                    1504}),
    [](const testing::TestParamInfo<CaptureCase>& param) {
      return std::string(param.param.label);
    });

// A mask written backwards is one cause: the UUID reversed with it, or the
// mask inverted, which also match reports, are not offered beside it.
TEST(Explain, OneHintPerCause) {
  const struct {
    const char* typed;
    const char* hint;
  } kCases[] = {{"FE11/00FF", "--uuid16 FE11/FF00"}, {"FD80/F0FF", "--uuid16 FD80/FFF0"}};
  for (const auto& c : kCases) {
    FilterCheck check(Sent({{FilterOption::kUuid, c.typed}}));
    TakeCapture(check);
    const std::vector<Hint> hints = check.Results().at(0).entries.at(0).hints;
    ASSERT_EQ(hints.size(), 1u) << c.typed;
    EXPECT_EQ(hints[0].option, c.hint);
  }
}

// The nearest names are those that differ least but for case.
TEST(Explain, NearestNamesWithoutCase) {
  FilterCheck check(Sent({{FilterOption::kName, "lywsd"}}));
  TakeCapture(check);
  const std::vector<NearMiss> nearest = check.Results().at(0).entries.at(0).nearest;
  ASSERT_EQ(nearest.size(), 3u);
  EXPECT_EQ(nearest[0].address.substr(0, 8), "A4:C1:38");
  EXPECT_EQ(nearest[1].address.substr(0, 8), "A4:C1:38");
}

// Filters that catch too much are named with their share of what the hub
// delivers (an advertiser's scan responses with its matched PDUs), and the
// others are not.
TEST(FilterWarnings, MasksThatCompareNothingAndFiltersThatPassMostDevices) {
  const struct {
    std::vector<TypedFilter> typed;
    std::string warning;
  } cases[] = {
      {{{FilterOption::kUuid, "FD83/0000"}},
       "warning: filter 1 (--uuid16 FD83/0000) passes 4647 of 7426 reports, 12 of 35 devices: "
       "the mask 0000 compares nothing\n"},
      {{{FilterOption::kServiceData, "FE2C:0051:0000"}},
       "warning: filter 1 (--service-data FE2C:0051:0000) passes 1619 of 7426 reports, 5 of 35 "
       "devices: the data mask 0000 compares nothing\n"},
      {{{FilterOption::kUuid, "FD82"}, {FilterOption::kServiceData, "FE2C:0050"}}, ""},
  };
  for (const auto& c : cases) {
    FilterCheck check(Sent(c.typed), 0);
    TakeCapture(check);
    EXPECT_EQ(FormatWarnings(check, check.Results()), c.warning) << c.typed[0].text;
  }
}

ble::AdvReport Report(uint8_t last, std::initializer_list<std::pair<uint8_t, Bytes>> structures) {
  ble::AdvReport report;
  report.address = {last, 0x44, 0x33, 0x22, 0x11, 0xC0};
  for (const auto& [type, content] : structures) ble::AppendAdStructure(report.data, type, content);
  return report;
}

const ble::AdvReport kHeartRate = Report(
    1, {{ble::kAdComplete16, {0x0D, 0x18, 0x0F, 0x18}}, {ble::kAdCompleteName, {'H', 'R', 'M'}}});
const ble::AdvReport kBeacon = Report(2, {{ble::kAdServiceData16, {0xAA, 0xFE, 0x10, 0xF4, 0x03}}});
const ble::AdvReport kThermo = Report(3, {{ble::kAdShortName, {'T', 'h', 'e', 'r', 'm', 'o'}}});
const ble::AdvReport kUart =
    Report(4, {{ble::kAdComplete128, Bytes(16, 0x6E)}, {ble::kAdCompleteName, {'U'}}});

// One entry of a feature written with the mistake its row tries (AD type
// tries none: a byte off), and a report that it just misses.
struct RowSample {
  ble::ApcfCondition condition;
  ble::AdvReport report;
  const char* hint;  // What the hint on the mistake says; null: none is tried.
};

std::optional<RowSample> RowSampleOf(uint8_t subCommand) {
  ble::ApcfCondition c;
  c.kind = static_cast<ble::ApcfKind>(subCommand);
  c.filterIndex = 3;
  const auto with = [&c](Bytes pattern, ble::AdvReport report, const char* hint) {
    c.mask.assign(pattern.size(), 0xFF);
    c.pattern = std::move(pattern);
    return RowSample{c, std::move(report), hint};
  };
  const char* const kByteOrder = "UUID in the wrong byte order";
  switch (c.kind) {
    case ble::ApcfKind::kBroadcasterAddress:
      c.addressType = 2;
      // As read, not as sent.
      return with({0xC0, 0x11, 0x22, 0x33, 0x44, 0x07}, Report(7, {}), "in the order it is sent");
    case ble::ApcfKind::kServiceUuid:
      return with({0x18, 0x0D}, Report(7, {{ble::kAdComplete16, {0x0D, 0x18}}}), kByteOrder);
    case ble::ApcfKind::kSolicitationUuid:
      return with({0x18, 0x12}, Report(7, {{ble::kAdSolicit16, {0x12, 0x18}}}), kByteOrder);
    case ble::ApcfKind::kLocalName:
      return with({'t', 'h', 'e', 'r', 'm'},
                  Report(7, {{ble::kAdCompleteName, {'T', 'h', 'e', 'r', 'm', 'o'}}}),
                  "case included");
    case ble::ApcfKind::kManufacturerData:
      return with({0x00, 0x4C, 0x02}, Report(7, {{ble::kAdManufacturer, {0x4C, 0x00, 0x02, 0x15}}}),
                  "company id in the wrong byte order");
    case ble::ApcfKind::kServiceData:
      return with({0xFE, 0xAA, 0x10}, Report(7, {{ble::kAdServiceData16, {0xAA, 0xFE, 0x10}}}),
                  kByteOrder);
    case ble::ApcfKind::kAdType:
      c.adType = 0x2A;
      return with({0x01, 0x02}, Report(7, {{0x2A, {0x01, 0x03}}}), nullptr);
    default:
      return std::nullopt;
  }
}

// Every feature row, walked through --explain: a filter of it that just
// misses a report is named in its held form (and its option where one
// sends it), its nearest miss is told, and where the row tries mistakes,
// the one it was written with is hinted.
TEST(Explain, EveryFeatureRowExplainsANearMiss) {
  for (const ble::ApcfFeature& row : ble::kApcfFeatures) {
    if (row.subCommand == ble::kNoSubCommand) continue;
    SCOPED_TRACE(row.key);
    const std::optional<RowSample> sample = RowSampleOf(row.subCommand);
    ASSERT_TRUE(sample) << "a row without a sample here is untested";
    TableIndex index;
    index.index = 3;
    index.entries.push_back({sample->condition, {}});
    FilterCheck check({index});
    TakeAll(check, {sample->report});
    const std::string text = FormatExplanations(check, check.Results());
    EXPECT_EQ(text.rfind(std::string("filter (") + row.words, 0), 0U) << text;
    if (row.option[0] != '\0') {
      EXPECT_NE(text.find(std::string(", as an option ") + row.option), std::string::npos) << text;
    }
    if (row.comparedWithData) {
      EXPECT_NE(text.find("\n  nearest:\n    C0:11:22:33:44:07 "), std::string::npos) << text;
      EXPECT_NE(text.find(" differs (pattern "), std::string::npos) << text;
    }
    if (sample->hint != nullptr) {
      EXPECT_NE(text.find(sample->hint), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("  hint: "), std::string::npos) << text;
    }
  }
}

TEST(FilterWarnings, MostDevicesOfASmallScenario) {
  FilterCheck check(Sent({{FilterOption::kName, "HRM"}, {FilterOption::kName, "U"}}), 0);
  TakeAll(check, {kHeartRate, kBeacon, kUart, Report(5, {{ble::kAdCompleteName, {'U', '2'}}}),
                  Report(6, {{ble::kAdShortName, {'U', '3'}}})});
  EXPECT_EQ(FormatWarnings(check, check.Results()),
            "warning: filter 2 (--name U) passes 3 of 5 reports, 3 of 5 devices: it passes most "
            "of the scenario's devices\n");
}

// What is kept stays bounded in a crowded room: past a few thousand devices
// a filter's count of them is a floor, and says so.
TEST(FilterWarnings, DeviceCountsOfACrowdBoundedAndSaidToBe) {
  std::vector<ble::AdvReport> crowd;
  for (unsigned i = 0; i < 5000; ++i) {
    ble::AdvReport report = Report(static_cast<uint8_t>(i), {{ble::kAdCompleteName, {'U'}}});
    report.address[1] = static_cast<uint8_t>(i >> 8);
    crowd.push_back(report);
  }
  FilterCheck check(Sent({{FilterOption::kName, "U"}}), 0);
  TakeAll(check, crowd);
  EXPECT_EQ(FormatWarnings(check, check.Results()),
            "warning: filter 1 (--name U) passes 5000 of 5000 reports, at least 4096 of 5000 "
            "devices: it passes most of the scenario's devices\n");
}

struct HintCase {
  const char* label;
  std::vector<TypedFilter> typed;
  std::vector<ZyntarScanClient> extra;
  std::vector<ble::AdvReport> reports;
  // The nearest miss: its field, the first byte it fails, the first hint.
  const char* field;  // Null: no report has the field.
  size_t at;
  std::string hint;
  std::string option;  // The hint's corrected option; empty for a note.
};

class ExplainHint : public testing::TestWithParam<HintCase> {};

TEST_P(ExplainHint, NearestMissAndHint) {
  const HintCase& c = GetParam();
  FilterCheck check(Sent(c.typed, c.extra));
  TakeAll(check, c.reports);
  const std::vector<IndexResult> results = check.Results();
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(results[0].entries.size(), 1u);
  const EntryResult& e = results[0].entries[0];
  EXPECT_EQ(e.alone.reports, 0u);
  if (c.field == nullptr) {
    EXPECT_TRUE(e.nearest.empty());
  } else {
    ASSERT_FALSE(e.nearest.empty());
    EXPECT_STREQ(ble::ComparedFieldName(e.nearest[0].comparison.field), c.field);
    EXPECT_EQ(e.nearest[0].comparison.at, c.at);
  }
  if (c.hint.empty()) {
    EXPECT_TRUE(e.hints.empty()) << e.hints[0].text;
    return;
  }
  ASSERT_FALSE(e.hints.empty());
  EXPECT_EQ(e.hints[0].text, c.hint);
  EXPECT_EQ(e.hints[0].option, c.option);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExplainHint,
    testing::Values(
        HintCase{"uuid16_byte_swapped",
                 {{FilterOption::kUuid, "0D18"}},
                 {},
                 {kBeacon, kHeartRate},
                 "16-bit service UUID",
                 0,
                 "16-bit UUID in the wrong byte order: the report has 180D, the filter 0D18; "
                 "write UUIDs most significant byte first, as they are read (they are sent "
                 "least significant first)",
                 "--uuid16 180D"},
        HintCase{"service_data_uuid_byte_swapped",
                 {{FilterOption::kServiceData, "AAFE:10"}},
                 {},
                 {kBeacon},
                 "service data",
                 0,
                 "16-bit UUID in the wrong byte order: the report has FEAA, the filter AAFE; "
                 "write UUIDs most significant byte first, as they are read (they are sent "
                 "least significant first)",
                 "--service-data FEAA:10"},
        HintCase{"data_mask_inverted",
                 {{FilterOption::kServiceData, "FEAA:1000:00FF"}},
                 {},
                 {kBeacon},
                 "service data",
                 3,
                 "0x00 data mask bytes are ignored and 0xFF bytes compared: with the data mask "
                 "inverted (ff00) it matches",
                 "--service-data FEAA:1000:ff00"},
        HintCase{"data_mask_all_zero",
                 {{FilterOption::kServiceData, "FEAA:10F4030000:0000000000"}},
                 {},
                 {kBeacon},
                 "service data",
                 5,
                 "the data mask is all 0x00, which compares no byte (a mask bit of 1 compares "
                 "that bit): it only asks the report for service data of at least 7 bytes",
                 ""},
        HintCase{"uuid_mask_all_zero_nothing_to_compare",
                 {{FilterOption::kUuid, "1234/0000"}},
                 {},
                 {kUart},
                 nullptr,
                 0,
                 "the mask is all 0x00, which compares no byte: this filter matches any 16-bit "
                 "service UUID, and no report has one",
                 ""},
        HintCase{"name_longer_than_advertised",
                 {{FilterOption::kName, "Thermometer"}},
                 {},
                 {kHeartRate, kThermo},
                 "shortened name",
                 6,
                 "the name pattern \"Thermometer\" (11 bytes) is longer than the advertised "
                 "shortened name \"Thermo\" (6); a pattern matches only a prefix of the name",
                 "--name Thermo"},
        HintCase{"service_data_omits_uuid",
                 {},
                 {RawServiceData({0x10, 0xF4})},
                 {kBeacon},
                 "service data",
                 0,
                 "the service data pattern omits the service UUID: service data is compared UUID "
                 "first, so start the pattern with aafe (FEAA)",
                 "--service-data FEAA:10f4@9"},
        HintCase{"service_data_repeats_uuid",
                 {{FilterOption::kServiceData, "FEAA:AAFE10"}},
                 {},
                 {kBeacon},
                 "service data",
                 2,
                 "the service data pattern repeats the service UUID: its data starts with aafe "
                 "(FEAA, as sent) again; the UUID is compared already, leave it out of the data",
                 "--service-data FEAA:10"},
        HintCase{"plain_miss_has_no_hint",
                 {{FilterOption::kUuid, "2A0D"}},
                 {},
                 {kHeartRate},
                 "16-bit service UUID",
                 1,
                 "",
                 ""}),
    [](const testing::TestParamInfo<HintCase>& param) { return std::string(param.param.label); });

TEST(Explain, OnlyFilterIndexesThatMatchedNothing) {
  // Filter index 1 holds a UUID and a name that no report has together; index
  // 2 matches the heart-rate sensor.
  FilterCheck check(Sent({{FilterOption::kUuid, "180D@1"},
                          {FilterOption::kName, "U@1"},
                          {FilterOption::kName, "HR@2"}}));
  TakeAll(check, {kHeartRate, kBeacon, kUart});
  const std::vector<IndexResult> results = check.Results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].passed.reports, 0u);
  EXPECT_EQ(results[0].entries[0].alone.reports, 1u);
  EXPECT_EQ(results[1].passed.reports, 1u);
  EXPECT_EQ(FormatExplanations(check, results),
            "filter 1 (--uuid16 180D@1), filter index 1, matched none of 3 reports\n"
            "  sent as service UUID pattern 0d18 mask ffff (the bytes on the wire)\n"
            "  alone it matches 1 report of 1 device, but under filter index 1 a report must "
            "also match filter 2 (--name U@1), and none does\n"
            "  hint: filter index 1 is used twice, and its filters must all match: give this one "
            "its own index: --uuid16 180D@3 matches 1 report of 1 device on their own data, 1 "
            "report as the scan delivers them, with their advertisers' other PDUs\n"
            "filter 2 (--name U@1), filter index 1, matched none of 3 reports\n"
            "  alone it matches 1 report of 1 device, but under filter index 1 a report must "
            "also match filter 1 (--uuid16 180D@1), and none does\n"
            "  hint: filter index 1 is used twice, and its filters must all match: give this one "
            "its own index: --name U@3 matches 1 report of 1 device on their own data, 1 report "
            "as the scan delivers them, with their advertisers' other PDUs\n");
}

TEST(Explain, NearestOncePerDeviceAndContentCaughtByAHintFirst) {
  FilterCheck check(Sent({{FilterOption::kUuid, "0D18"}}), 2);
  TakeAll(check, {kBeacon, kHeartRate, kHeartRate, kBeacon});
  const std::vector<IndexResult> results = check.Results();
  const std::vector<NearMiss>& nearest = results.at(0).entries.at(0).nearest;
  ASSERT_EQ(nearest.size(), 2u);
  EXPECT_EQ(nearest[0].comparison.content, (Bytes{0x0D, 0x18}));
  EXPECT_EQ(nearest[1].address, "C0:11:22:33:44:01");  // Its other UUID, 180F.
  EXPECT_EQ(nearest[1].comparison.content, (Bytes{0x0F, 0x18}));
  const std::string text = FormatExplanations(check, results);
  const std::string head =
      "filter 1 (--uuid16 0D18), filter index 1, matched none of 4 reports\n"
      "  sent as service UUID pattern 180d mask ffff (the bytes on the wire)\n"
      "  nearest:\n"
      "    C0:11:22:33:44:01 16-bit service UUID 180D (on the wire 0d18: byte 0 differs "
      "(pattern 18, mask ff, report 0d))\n";
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  EXPECT_NE(text.find("--uuid16 180D matches 2 reports of 1 device on their own data, 2 reports "),
            std::string::npos)
      << text;
}

// A raw APCF filter is a filter like the others: named by its hex, decoded,
// and its hint a scan filter option that matches.
TEST(Explain, RawFilterDecodedAndExplained) {
  // Service UUID 0x0D18 (the bytes 180d as sent) under index 3.
  FilterCheck check(Sent({}, {}, {"0157fd07030003180dffff"}));
  TakeAll(check, {kHeartRate, kBeacon});
  const std::string text = FormatExplanations(check, check.Results());
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "raw filter 1 (--raw 0157fd07030003180dffff: service UUID pattern 180d mask ffff, as "
            "an option --uuid16 0D18@3), "
            "filter index 3, matched none of 2 reports")
      << text;
  EXPECT_NE(text.find(": --uuid16 180D@3 matches 1 report of 1 device on their own data"),
            std::string::npos)
      << text;
}

// A --manufacturer filter, sent as APCF commands after the scan start, is
// named as typed, its company id written as the option writes it.
TEST(Explain, ManufacturerFilterAsTyped) {
  FilterCheck check(Sent({}, {}, {}, {"--manufacturer 0x0600"}));
  TakeCapture(check);
  const std::vector<IndexResult> results = check.Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].passed.reports, 0u);
  const std::vector<Hint>& hints = results[0].entries.at(0).hints;
  ASSERT_FALSE(hints.empty());
  EXPECT_EQ(hints[0].text,
            "company id in the wrong byte order: the report has 0x0006, the filter 0x0600; a "
            "company id is sent least significant byte first");
  EXPECT_EQ(hints[0].option, "--manufacturer 0x0006");
  const std::string text = FormatExplanations(check, results);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "filter 1 (--manufacturer 0x0600), filter index 1, matched none of 7426 reports");
  EXPECT_NE(text.find(" manufacturer data 0x0006:"), std::string::npos) << text;
  FilterCheck corrected(Sent({}, {}, {}, {"--manufacturer 0x0006"}));
  TakeCapture(corrected);
  const std::vector<IndexResult> fixed = corrected.Results();
  EXPECT_GT(hints[0].share.reports, 100u);
  EXPECT_EQ(fixed.at(0).entries.at(0).alone.reports, hints[0].share.reports);
}

TEST(Explain, FilterSentWithoutACommandIsNotInTheTable) {
  ZyntarScanClient client{};
  ASSERT_EQ(ParseFilterOption(FilterOption::kUuid, "180D", 1, client), "");
  client.filterData.uuidLen = 3;  // The library sends this filter empty.
  EXPECT_TRUE(Sent({}, {client}).empty());
}

}  // namespace
}  // namespace scantool
