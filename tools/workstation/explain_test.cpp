// SPDX-License-Identifier: Apache-2.0
// --explain: which filters are explained, the nearest misses and their
// hints, and that the conditions explained are the ones the library sends.

#include "explain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ad_data.h"
#include "messages.h"
#include "open_link_on_fake.h"
#include "scan_options.h"

namespace scantool {
namespace {

using ble::Bytes;

ble::AdvReport Report(uint8_t last, std::initializer_list<std::pair<uint8_t, Bytes>> structures) {
  ble::AdvReport report;
  report.address = {last, 0x44, 0x33, 0x22, 0x11, 0xC0};
  for (const auto& [type, content] : structures) ble::AppendAdStructure(report.data, type, content);
  return report;
}

ZyntarScanClient Client(FilterOption kind, const std::string& text) {
  ZyntarScanClient client{};
  EXPECT_EQ(ParseFilterOption(kind, text, 1, client), "") << text;
  return client;
}

// Service data without its UUID in front: a type the options do not write.
ZyntarScanClient RawServiceData(const Bytes& data) {
  ZyntarScanClient client{};
  client.clientId = 1;
  client.filterIndex = 1;
  client.filterData.filterType = 6;
  client.filterData.serviceData = data;
  client.filterData.serviceDataMask = Bytes(data.size(), 0xFF);
  return client;
}

const ble::AdvReport kHeartRate = Report(
    1, {{ble::kAdComplete16, {0x0D, 0x18, 0x0F, 0x18}}, {ble::kAdCompleteName, {'H', 'R', 'M'}}});
const ble::AdvReport kBeacon = Report(2, {{ble::kAdServiceData16, {0xAA, 0xFE, 0x10, 0xF4, 0x03}}});
const ble::AdvReport kThermo = Report(3, {{ble::kAdShortName, {'T', 'h', 'e', 'r', 'm', 'o'}}});
const ble::AdvReport kUart =
    Report(4, {{ble::kAdComplete128, Bytes(16, 0x6E)}, {ble::kAdCompleteName, {'U'}}});

struct HintCase {
  const char* label;
  ZyntarScanClient client;
  std::vector<ble::AdvReport> reports;
  // The nearest miss: its field, the first byte it fails, the hint.
  const char* field;  // Null: no report has the field; `hint` is the filter's.
  size_t at;
  std::string hint;
};

class ExplainHint : public testing::TestWithParam<HintCase> {};

TEST_P(ExplainHint, NearestMissAndHint) {
  const HintCase& c = GetParam();
  const std::vector<FilterExplanation> explained = ExplainFilters({c.client}, c.reports);
  ASSERT_EQ(explained.size(), 1u);
  const FilterExplanation& e = explained[0];
  EXPECT_EQ(e.matchedAlone, 0u);
  if (c.field == nullptr) {
    EXPECT_TRUE(e.nearest.empty());
    EXPECT_EQ(e.hint, c.hint);
    return;
  }
  ASSERT_FALSE(e.nearest.empty());
  EXPECT_STREQ(ble::ComparedFieldName(e.nearest[0].comparison.field), c.field);
  EXPECT_EQ(e.nearest[0].comparison.at, c.at);
  EXPECT_EQ(e.nearest[0].hint, c.hint);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExplainHint,
    testing::Values(
        HintCase{"uuid16_byte_swapped",
                 Client(FilterOption::kUuid, "0D18"),
                 {kBeacon, kHeartRate},
                 "16-bit service UUID",
                 0,
                 "16-bit UUID in the wrong byte order: the report has 180D, the filter 0D18; "
                 "write UUIDs most significant byte first (180D), they are sent least "
                 "significant first"},
        HintCase{"service_data_uuid_byte_swapped",
                 Client(FilterOption::kServiceData, "AAFE:10"),
                 {kBeacon},
                 "service data",
                 0,
                 "16-bit UUID in the wrong byte order: the report has FEAA, the filter AAFE; "
                 "write UUIDs most significant byte first (FEAA), they are sent least "
                 "significant first"},
        HintCase{"data_mask_inverted",
                 Client(FilterOption::kServiceData, "FEAA:1000:00FF"),
                 {kBeacon},
                 "service data",
                 3,
                 "0x00 data mask bytes are ignored and 0xFF bytes compared: with the data mask "
                 "inverted (ff00) this report would match"},
        HintCase{"data_mask_all_zero",
                 Client(FilterOption::kServiceData, "FEAA:10F4030000:0000000000"),
                 {kBeacon},
                 "service data",
                 5,
                 "the data mask is all 0x00, which compares no byte (a mask bit of 1 compares "
                 "that bit): it only asks the report for service data of at least 7 bytes"},
        HintCase{"uuid_mask_all_zero_nothing_to_compare",
                 Client(FilterOption::kUuid, "1234/0000"),
                 {kUart},
                 nullptr,
                 0,
                 "the mask is all 0x00, which compares no byte: this filter matches any 16-bit "
                 "service UUID, and no report has one"},
        HintCase{"name_longer_than_advertised",
                 Client(FilterOption::kName, "Thermometer"),
                 {kHeartRate, kThermo},
                 "shortened name",
                 6,
                 "the name pattern \"Thermometer\" (11 bytes) is longer than the advertised "
                 "shortened name \"Thermo\" (6); a pattern matches only a prefix of the name"},
        HintCase{"service_data_omits_uuid",
                 RawServiceData({0x10, 0xF4}),
                 {kBeacon},
                 "service data",
                 0,
                 "the service data pattern omits the service UUID: service data is compared UUID "
                 "first, so start the pattern with aafe (FEAA)"},
        HintCase{"service_data_repeats_uuid",
                 Client(FilterOption::kServiceData, "FEAA:AAFE10"),
                 {kBeacon},
                 "service data",
                 2,
                 "the service data pattern repeats the service UUID: its data starts with aafe "
                 "(FEAA) again; the UUID is compared already, leave it out of the data"},
        HintCase{"plain_miss_has_no_hint",
                 Client(FilterOption::kUuid, "2A0D"),
                 {kHeartRate},
                 "16-bit service UUID",
                 1,
                 ""}),
    [](const testing::TestParamInfo<HintCase>& param) { return std::string(param.param.label); });

TEST(Explain, OnlyFilterIndexesThatMatchedNothing) {
  // Filter index 1 holds a UUID and a name that no report has together; index
  // 2 matches the heart-rate sensor.
  const std::vector<ZyntarScanClient> clients = {Client(FilterOption::kUuid, "180D@1"),
                                                 Client(FilterOption::kName, "U@1"),
                                                 Client(FilterOption::kName, "HR@2")};
  const std::vector<FilterExplanation> explained =
      ExplainFilters(clients, {kHeartRate, kBeacon, kUart});
  ASSERT_EQ(explained.size(), 2u);
  EXPECT_EQ(explained[0].client, 0u);
  EXPECT_EQ(explained[0].matchedAlone, 1u);
  EXPECT_EQ(explained[0].partners, std::vector<size_t>{1});
  EXPECT_TRUE(explained[0].nearest.empty());
  EXPECT_EQ(explained[1].client, 1u);
  EXPECT_EQ(explained[1].matchedAlone, 1u);
  EXPECT_EQ(FormatExplanations({explained[0]}, clients, 3),
            "filter 1 (service UUID pattern 0d18 mask ffff, filter index 1, client 1) matched "
            "none of 3 reports\n"
            "  alone it matches 1 reports, but under filter index 1 a report must also match "
            "filter(s) 2, and none does\n");
}

TEST(Explain, NearestOncePerDeviceAndContentHintsFirst) {
  const ZyntarScanClient client = Client(FilterOption::kUuid, "0D18");
  const std::vector<FilterExplanation> explained =
      ExplainFilters({client}, {kBeacon, kHeartRate, kHeartRate, kBeacon}, 2);
  ASSERT_EQ(explained.size(), 1u);
  const std::vector<NearMiss>& nearest = explained[0].nearest;
  ASSERT_EQ(nearest.size(), 2u);
  EXPECT_EQ(nearest[0].comparison.content, (Bytes{0x0D, 0x18}));
  EXPECT_FALSE(nearest[0].hint.empty());
  EXPECT_EQ(nearest[1].address, "C0:11:22:33:44:01");  // Its other UUID, 180F.
  EXPECT_EQ(nearest[1].comparison.content, (Bytes{0x0F, 0x18}));
  const std::string text = FormatExplanations(explained, {client}, 4);
  const std::string head =
      "filter 1 (service UUID pattern 180d mask ffff, filter index 1, client 1) matched "
      "none of 4 reports\n"
      "  nearest:\n"
      "    C0:11:22:33:44:01 16-bit service UUID 0d18: byte 0 differs (pattern 18, mask ff, "
      "report 0d)\n"
      "      hint: 16-bit UUID";
  EXPECT_EQ(text.substr(0, head.size()), head);
}

TEST(Explain, FilterSentWithoutACommandIsNotExplained) {
  ZyntarScanClient client = Client(FilterOption::kUuid, "180D");
  client.filterData.uuidLen = 3;  // The library sends this filter empty.
  EXPECT_TRUE(ExplainFilters({client}, {kBeacon}).empty());
}

// The conditions explained are the ones the library encodes: each client's
// ClientCondition against its APCF command in the scan start the library sends.
TEST(Explain, ClientConditionIsWhatTheLibrarySends) {
  std::vector<ZyntarScanClient> clients = {
      Client(FilterOption::kUuid, "180D/FF0F@3#9"),
      Client(FilterOption::kUuid, "12345678"),
      Client(FilterOption::kSolicit,
             "6E400001-B5A3-F393-E0A9-E50E24DCCA9E/"
             "FFFFFFFF-0000-FFFF-0000-FFFFFFFFFFFF"),
      Client(FilterOption::kName, "HRM"),
      Client(FilterOption::kServiceData, "FEAA"),
      Client(FilterOption::kServiceData, "FEAA:10F4:F0FF"),
      RawServiceData({0xAA, 0xFE, 0x10}),
  };
  ZyntarScanClient longName = Client(FilterOption::kName, "N");
  longName.filterData.localName.assign(40, 'n');  // More than a command holds.
  clients.push_back(longName);
  ZyntarScanClient shortMask = RawServiceData(Bytes(30, 0x42));  // Capped, mask padded.
  shortMask.filterData.serviceDataMask = {0x0F};
  clients.push_back(shortMask);
  ZyntarScanClient maskless = Client(FilterOption::kServiceData, "FEAA:10F4");
  maskless.filterData.serviceDataMask.clear();  // Data then goes unsent.
  maskless.filterData.serviceUuidMask16 = 0;    // Stands for 0xFFFF.
  clients.push_back(maskless);
  ZyntarScanClient zeroMask = Client(FilterOption::kUuid, "180D/0000");
  clients.push_back(zeroMask);

  fake::FakeConnection* connection = OpenLinkOnFake();
  ASSERT_NE(connection, nullptr);
  SendScanDataToSsc(0, 0, clients);
  const std::vector<fake::SentRequest> sent = connection->Requests();
  ASSERT_EQ(sent.size(), 2u);
  const auto start =
      testmsg::DecodePayload<tavro_ble_scan_start_cmd>(testmsg::DecodeRequest(sent.back().bytes));
  ASSERT_EQ(start.filters_size(), static_cast<int>(clients.size()));
  for (size_t i = 0; i < clients.size(); ++i) {
    const std::string& packet = start.filters(static_cast<int>(i)).hci_cmd().data();
    const ble::HciCommand command =
        ble::DecodeHciCommand(reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
    ASSERT_TRUE(command.condition) << "client " << i;
    const std::optional<ble::ApcfCondition> ours = ClientCondition(clients[i]);
    ASSERT_TRUE(ours) << "client " << i;
    EXPECT_EQ(ours->kind, command.condition->kind) << "client " << i;
    EXPECT_EQ(ours->filterIndex, command.condition->filterIndex) << "client " << i;
    EXPECT_EQ(ours->pattern, command.condition->pattern) << "client " << i;
    EXPECT_EQ(ours->mask, command.condition->mask) << "client " << i;
  }
}

}  // namespace
}  // namespace scantool
