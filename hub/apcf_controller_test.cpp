// SPDX-License-Identifier: Apache-2.0
// The filter engine as a controller: the Command Complete each APCF command
// gets, which reports a configuration passes, and the scan start's capacity.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "filter_set.h"
#include "hex_text.h"
#include "hub_envelope.h"
#include "scenario.h"
#include "simulated_hub.h"
#include "sns_client.pb.h"
#include "tavro_ble.pb.h"

namespace simhub {
namespace {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

Bytes Hex(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  const std::optional<Bytes> bytes = ParseHex(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(Bytes());
}

Bytes Apply(FilterSet& set, const std::string& command) {
  const Bytes bytes = Hex(command);
  return set.Apply(DecodeHciCommand(bytes.data(), bytes.size()));
}

// Commands in order, each with the return parameters of its Command Complete.
struct Step {
  const char* command;
  const char* answer;
};
struct AnswerCase {
  const char* label;
  std::vector<Step> steps;
};

class CommandComplete : public testing::TestWithParam<AnswerCase> {};

TEST_P(CommandComplete, AnswersEachCommand) {
  FilterSet set(FilterCapacity{2, 2});  // Small, to reach "full" quickly.
  for (const Step& step : GetParam().steps) {
    EXPECT_EQ(ToHex(Apply(set, step.command)), ToHex(Hex(step.answer))) << step.command;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandComplete,
    testing::Values(
        AnswerCase{"enable",
                   {{"0157fd02 00 01", "00 00 01"},
                    {"0157fd02 00 00", "00 00 00"},
                    {"0157fd02 00 02", "12 00"},
                    {"0157fd03 00 01 00", "12 00"}}},
        AnswerCase{"read_extended_features", {{"0157fd01 ff", "00 ff 0200"}}},
        AnswerCase{"unknown_sub_commands",
                   {{"0157fd04 08 00 01 00", "01 08"}, {"0157fd03 30 00 01", "01 30"}}},
        AnswerCase{"filtering_parameters",
                   {// Long form (with tracking entries), then the short form updating it.
                    {"0157fd12 01 00 01 2000 0000 00 80 00 0000 00 80 0000 0000", "00 01 00 01"},
                    {"0157fd10 01 00 01 2000 0000 00 80 00 0000 00 80 0000", "00 01 00 01"},
                    {"0157fd10 01 00 02 0000 0000 01 c4 01 f401 01 b5 1027", "00 01 00 00"},
                    {"0157fd10 01 00 03 0000 0000 00 80 00 0000 00 80 0000", "07 01 00 00"},
                    {"0157fd03 01 01 03", "02 01 01 00"},
                    {"0157fd03 01 01 01", "00 01 01 01"},
                    {"0157fd02 01 02", "00 01 02 02"},
                    {"0157fd10 01 00 01 0000 0000 00 80 03 0000 00 80 0000", "12 01 00 02"},
                    {"0157fd10 01 00 01 0000 0000 02 80 00 0000 00 80 0000", "12 01 00 02"},
                    {"0157fd0f 01 00 01 0000 0000 00 80 00 0000 00 80 00", "12 01 00 02"}}},
        AnswerCase{"broadcaster_address",
                   {{"0157fd0a 02 00 01 665544332211 01", "00 02 00 01"},
                    // Index 1 holds an entry but no filtering parameters to delete.
                    {"0157fd03 01 01 01", "02 01 01 01"},
                    {"0157fd0a 02 00 01 665544332211 03", "12 02 00 01"},
                    {"0157fd09 02 00 01 665544332211", "12 02 00 01"},
                    {"0157fd0a 02 01 01 665544332211 00", "02 02 01 01"},
                    {"0157fd0a 02 01 01 665544332211 01", "00 02 01 02"}}},
        AnswerCase{"service_uuid_table_fills",
                   {{"0157fd07 03 00 01 0d18 ffff", "00 03 00 01"},
                    {"0157fd07 03 00 02 0d18 ffff", "00 03 00 00"},
                    {"0157fd07 03 00 01 0f18 ffff", "07 03 00 00"},
                    {"0157fd07 03 01 02 0f18 ffff", "02 03 01 00"},
                    {"0157fd07 03 01 02 0d18 ffff", "00 03 01 01"},
                    {"0157fd09 03 00 01 0d1800 ffffff", "12 03 00 01"},
                    {"0157fd03 03 02 01", "00 03 02 02"}}},
        AnswerCase{"a_new_index_beyond_the_table",
                   {{"0157fd04 05 00 01 41", "00 05 00 01"},
                    {"0157fd04 05 00 02 42", "00 05 00 00"},
                    {"0157fd07 03 00 03 0d18 ffff", "07 03 00 02"}}},
        AnswerCase{"solicitation_uuid",
                   {{"0157fd0b 04 00 01 78563412 ffffffff", "00 04 00 01"},
                    {"0157fd09 04 00 01 010203 ffffff", "12 04 00 01"}}},
        AnswerCase{
            "local_name",
            {{"0157fd06 05 00 01 414243", "00 05 00 01"},
             {"0157fd21 05 00 01 414141414141414141414141414141414141414141414141414141414141",
              "12 05 00 01"},
             {"0157fd02 05 02", "00 05 02 02"},
             {"0157fd03 05 03 01", "12 05 03 02"},
             {"0157fd02 05 00", "12 05 00 02"}}},
        AnswerCase{"manufacturer_data",
                   {{"0157fd09 06 00 01 4c0002 ffffff", "00 06 00 01"},
                    {"0157fd05 06 00 01 4cff", "12 06 00 01"},
                    {"0157fd08 06 00 01 4c0002 ffff", "12 06 00 01"}}},
        AnswerCase{"service_data",
                   {{"0157fd07 07 00 01 aafe ffff", "00 07 00 01"},
                    {"0157fd06 07 00 01 aafe ff", "12 07 00 01"},
                    {"0157fd07 07 01 01 aafe ffff", "00 07 01 02"}}},
        AnswerCase{"ad_type",
                   {{"0157fd09 09 00 01 ff 02 4c00 ffff", "00 09 00 01"},
                    {"0157fd09 09 00 01 ff 03 4c00 ffff", "12 09 00 01"},
                    {"0157fd03 09 02 01", "00 09 02 02"}}},
        AnswerCase{"a_parameters_delete_frees_every_table_of_its_index",
                   {{"0157fd10 01 00 01 2000 0000 00 80 00 0000 00 80 0000", "00 01 00 01"},
                    {"0157fd07 03 00 01 0d18 ffff", "00 03 00 01"},
                    {"0157fd04 05 00 01 41", "00 05 00 01"},
                    {"0157fd04 05 00 02 42", "00 05 00 00"},
                    {"0157fd03 01 01 01", "00 01 01 01"},
                    {"0157fd07 03 00 03 0d18 ffff", "00 03 00 01"},
                    {"0157fd04 05 00 03 41", "00 05 00 00"},
                    {"0157fd02 01 02", "00 01 02 02"},
                    {"0157fd04 05 00 01 41", "00 05 00 01"},
                    {"0157fd07 03 00 01 0d18 ffff", "00 03 00 01"}}},
        AnswerCase{"framing", {{"0157fd08 05", "12 05"}, {"0157fd00", "12"}}}),
    [](const testing::TestParamInfo<AnswerCase>& param) { return std::string(param.param.label); });

// A report, built as the scenario would hold it.
struct Report {
  Bytes address;  // As sent, least significant byte first.
  uint8_t addressType;
  int8_t rssi;
  AdvertisingData ad;
};

AdvertisingData Ad(std::initializer_list<std::pair<uint8_t, Bytes>> structures) {
  Bytes raw;
  for (const auto& [type, content] : structures) AppendAdStructure(raw, type, content);
  return ParseAdvertisingData(raw.data(), raw.size());
}

bool Passes(FilterSet& set, const Report& report) {
  std::array<uint8_t, 6> address{};
  std::copy(report.address.begin(), report.address.end(), address.begin());
  return set.Passes({report.ad, &address, report.addressType, report.rssi});
}

// Heart-rate monitor (random address), thermometer (public), a Microsoft beacon.
const std::vector<Report>& Reports() {
  static const std::vector<Report> reports = {
      {Hex("665544332211"), 1, -50,
       Ad({{kAdComplete16, {0x0D, 0x18}},
           {kAdCompleteName, {'H', 'R', 'M'}},
           {kAdManufacturer, {0x4C, 0x00, 0x02, 0x15}}})},
      {Hex("aaaaaaaaaaaa"), 0, -80,
       Ad({{kAdCompleteName, {'T', 'h', 'e', 'r', 'm'}}, {kAdServiceData16, {0xAA, 0xFE, 0x10}}})},
      {Hex("bbbbbbbbbbbb"), 1, -70, Ad({{kAdManufacturer, {0x06, 0x00, 0x01}}})},
  };
  return reports;
}

// Filtering parameters of index 1: features, list logic, filter logic, RSSI high, delivery.
std::string Params(const char* features, const char* listLogic, const char* filterLogic,
                   const char* rssiHigh = "80", const char* delivery = "00") {
  return std::string("0157fd10 01 00 01 ") + features + " " + listLogic + " " + filterLogic + " " +
         rssiHigh + " " + delivery + " 0000 00 80 0000";
}

struct PassCase {
  const char* label;
  std::vector<std::string> commands;
  std::vector<bool> passes;  // For each of Reports().
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.label; }

class ReportsPassing : public testing::TestWithParam<PassCase> {};

TEST_P(ReportsPassing, AsTheConfigurationSays) {
  FilterSet set;
  for (const std::string& command : GetParam().commands) {
    ASSERT_EQ(Apply(set, command).at(0), kApcfSuccess) << command;
  }
  std::vector<bool> passes;
  for (const Report& report : Reports()) passes.push_back(Passes(set, report));
  EXPECT_EQ(passes, GetParam().passes);
}

const char* kUuid180D = "0157fd07 03 00 01 0d18 ffff";
const char* kNameTh = "0157fd05 05 00 01 5468";
const char* kNameHr = "0157fd05 05 00 01 4852";
const char* kApple = "0157fd07 06 00 01 4c00 ffff";
const char* kMicrosoft = "0157fd07 06 00 01 0600 ffff";

INSTANTIATE_TEST_SUITE_P(
    Table, ReportsPassing,
    testing::Values(
        PassCase{"no_filter_passes_all", {}, {true, true, true}},
        PassCase{"entries_without_parameters_are_and", {kUuid180D, kNameHr}, {true, false, false}},
        PassCase{"disabled_passes_all", {kUuid180D, "0157fd02 00 00"}, {true, true, true}},
        PassCase{
            "enabled_again", {kUuid180D, "0157fd02 00 00", "0157fd02 00 01"}, {true, false, false}},
        PassCase{"filter_logic_or",
                 {Params("3000", "0000", "00"), kNameTh, kApple},
                 {true, true, false}},
        PassCase{"filter_logic_and",
                 {Params("3000", "0000", "01"), kNameTh, kApple},
                 {false, false, false}},
        PassCase{"filter_logic_and_all_match",
                 {Params("3000", "0000", "01"), kNameHr, kApple},
                 {true, false, false}},
        PassCase{"list_logic_or",
                 {Params("2000", "0000", "01"), kApple, kMicrosoft},
                 {true, false, true}},
        PassCase{"list_logic_and",
                 {Params("2000", "2000", "01"), kApple, kMicrosoft},
                 {false, false, false}},
        PassCase{"service_uuid_is_always_and",
                 {Params("1400", "0000", "00"), kUuid180D, kNameTh},
                 {false, false, false}},
        PassCase{"selected_feature_without_entries",
                 {Params("0400", "0000", "00")},
                 {false, false, false}},
        PassCase{
            "no_feature_selected_passes_all", {Params("0000", "0000", "00")}, {true, true, true}},
        PassCase{"rssi_high_threshold",
                 {Params("0000", "0000", "00", "c4")},  // -60 dBm.
                 {true, false, false}},
        PassCase{"batched_reports_wait",
                 {Params("0000", "0000", "00", "80", "02")},
                 {false, false, false}},
        PassCase{"broadcaster_random",
                 {Params("0100", "0000", "00"), "0157fd0a 02 00 01 665544332211 01"},
                 {true, false, false}},
        PassCase{"broadcaster_type_differs",
                 {Params("0100", "0000", "00"), "0157fd0a 02 00 01 665544332211 00"},
                 {false, false, false}},
        PassCase{"broadcaster_either_type",
                 {Params("0100", "0000", "00"), "0157fd0a 02 00 01 aaaaaaaaaaaa 02"},
                 {false, true, false}},
        PassCase{"manufacturer_data_masked",
                 {"0157fd0b 06 00 01 4c00 ff15 ffff 00ff"},
                 {true, false, false}},
        PassCase{"service_data", {"0157fd09 07 00 01 aafe10 ffffff"}, {false, true, false}},
        PassCase{"manufacturer_data_is_not_service_data",
                 {"0157fd07 06 00 01 aafe ffff"},
                 {false, false, false}},
        PassCase{"ad_type", {"0157fd07 09 00 01 09 01 48 ff"}, {true, false, false}},
        PassCase{"another_index_is_or", {kUuid180D, "0157fd05 05 00 02 5468"}, {true, true, false}},
        PassCase{"delete_an_entry",
                 {kUuid180D, "0157fd05 05 00 02 5468", "0157fd07 03 01 01 0d18 ffff"},
                 {false, true, false}},
        PassCase{"clear_a_feature", {kUuid180D, "0157fd03 03 02 01"}, {true, true, true}},
        // The index goes with its entries: nothing is left to filter.
        PassCase{"delete_parameters_frees_the_index_and_its_entries",
                 {Params("0000", "0000", "00", "c4"), kApple, kNameTh, "0157fd03 01 01 01"},
                 {true, true, true}},
        PassCase{"delete_parameters_leaves_other_indices",
                 {Params("0000", "0000", "00", "c4"), kApple, "0157fd05 05 00 02 5468",
                  "0157fd03 01 01 01"},
                 {false, true, false}},
        PassCase{"clear_parameters_of_every_index",
                 {Params("0000", "0000", "00", "c4"), "0157fd02 01 02"},
                 {true, true, true}}),
    [](const testing::TestParamInfo<PassCase>& param) { return std::string(param.param.label); });

Report WithRssi(int8_t rssi, Bytes serviceData = {0xAA, 0xFE, 0x10}) {
  return {Hex("010203040506"), 1, rssi, Ad({{kAdServiceData16, std::move(serviceData)}})};
}

TEST(ReportsOverTime, OnFoundKeepsADeviceBetweenTheThresholds) {
  FilterSet set;
  // On found at -60 dBm, lost below -75.
  ASSERT_EQ(Apply(set, "0157fd10 01 00 01 0000 0000 00 c4 01 f401 01 b5 1027")[0], kApcfSuccess);
  std::vector<bool> passes;
  for (const int rssi : {-70, -55, -70, -80, -70, -58}) {
    passes.push_back(Passes(set, WithRssi(static_cast<int8_t>(rssi))));
  }
  EXPECT_EQ(passes, (std::vector<bool>{false, true, true, false, false, true}));
}

TEST(ReportsOverTime, ServiceDataChangePassesOnlyChanges) {
  FilterSet set;
  ASSERT_EQ(Apply(set, Params("0200", "0000", "00"))[0], kApcfSuccess);
  std::vector<bool> passes;
  for (const int value : {1, 1, 2, 2, 1}) {
    passes.push_back(Passes(set, WithRssi(-50, {0xAA, 0xFE, static_cast<uint8_t>(value)})));
  }
  EXPECT_EQ(passes, (std::vector<bool>{true, false, true, false, true}));
}

// Each index counts the reports it passed, also when another index passed
// them too; a report no index passes is dropped, and with filtering off it
// passes unfiltered. An index keeps its tally after it is deleted.
TEST(ReportsOverTime, EachIndexTalliesWhatItPassed) {
  FilterSet set;
  for (const char* command : {"0157fd10 01 00 02 2000 0000 00 80 00 0000 00 80 0000", kNameHr,
                              "0157fd07 06 00 02 0600 ffff", "0157fd07 06 00 02 4c00 ffff"}) {
    ASSERT_EQ(Apply(set, command).at(0), kApcfSuccess) << command;
  }
  // HRM: both indices (name, Apple); thermometer: neither; Microsoft: index 2.
  for (const Report& report : Reports()) Passes(set, report);
  ASSERT_EQ(Apply(set, "0157fd03 01 01 02").at(0), kApcfSuccess);  // Index 2 falls back to AND.
  for (const Report& report : Reports()) Passes(set, report);
  ASSERT_EQ(Apply(set, "0157fd02 00 00").at(0), kApcfSuccess);
  Passes(set, Reports()[1]);
  const FilterTallies& tallies = set.Tallies();
  ASSERT_EQ(tallies.indexes.size(), 2U);
  EXPECT_EQ(tallies.indexes.at(1).features, kFeatureLocalName);
  EXPECT_EQ(tallies.indexes.at(1).passed, 2U);
  EXPECT_EQ(tallies.indexes.at(2).features, kFeatureManufacturerData);
  EXPECT_EQ(tallies.indexes.at(2).passed, 2U) << "HRM and Microsoft, then none: AND of both";
  EXPECT_EQ(tallies.dropped, 3U);
  EXPECT_EQ(tallies.unfiltered, 1U);
}

// --- Through the hub: capacity from the options and the scenario, and the
// scan start's filters on the same road as raw commands.

std::string Request(uint32_t msgId, const std::string& payload) {
  sns_client_request_msg request;
  request.set_msg_id(msgId);
  request.mutable_suid()->set_suid_low(kBleSuid.low);
  request.mutable_suid()->set_suid_high(kBleSuid.high);
  request.mutable_request()->set_payload(payload);
  return request.SerializeAsString();
}

std::string HciSend(const std::string& command) {
  const Bytes bytes = Hex(command);
  tavro_ble_hci_send_cmd hci;
  hci.set_data(bytes.data(), bytes.size());
  return Request(603, hci.SerializeAsString());
}

std::string ScanStart(const std::vector<std::string>& commands) {
  tavro_ble_scan_start_cmd start;
  start.mutable_settings()->set_scan_mode(2);
  for (const std::string& command : commands) {
    const Bytes bytes = Hex(command);
    start.add_filters()->mutable_hci_cmd()->set_data(bytes.data(), bytes.size());
  }
  start.set_filter_count(static_cast<uint32_t>(commands.size()));
  return Request(610, start.SerializeAsString());
}

// The first event's message id and its status (1110) or error (1109); {0, 0}: no event.
std::pair<uint32_t, int64_t> FirstAnswer(const std::vector<std::string>& envelopes) {
  if (envelopes.empty()) return {0, 0};
  sns_client_event_msg envelope;
  EXPECT_TRUE(envelope.ParseFromString(envelopes[0]));
  const auto& event = envelope.events(0);
  if (event.msg_id() == 1110) {
    tavro_ble_scan_start_evt status;
    status.ParseFromString(event.payload());
    return {1110, status.status()};
  }
  tavro_ble_error_event error;
  error.ParseFromString(event.payload());
  return {event.msg_id(), error.error()};
}

TEST(HubCapacity, FromOptionsOverScenarioOverDefault) {
  const ScenarioLoad load =
      LoadScenarioJson(R"({"hub_filters": 3, "hub_filter_entries": 4, "devices": []})");
  ASSERT_TRUE(load.scenario) << load.error;
  EXPECT_EQ(SimulatedHub({load.scenario}).Filters().Capacity().filterIndexes, 3U);
  for (const ApcfKind kind : kApcfFeatureTables) {
    EXPECT_EQ(SimulatedHub({load.scenario}).Filters().Capacity().EntriesOf(kind), 4U);
  }
  HubOptions options{load.scenario};
  options.filterIndexes = 1;
  EXPECT_EQ(SimulatedHub(options).Filters().Capacity().filterIndexes, 1U);
  EXPECT_EQ(SimulatedHub(options).Filters().Capacity().EntriesOf(ApcfKind::kLocalName), 4U);
  options.entriesPerFeature = 2;
  EXPECT_EQ(SimulatedHub(options).Filters().Capacity().EntriesOf(ApcfKind::kServiceData), 2U);
  EXPECT_EQ(SimulatedHub().Filters().Capacity().filterIndexes, kApcfMaxFilterIndexes);
  EXPECT_EQ(SimulatedHub().Filters().Capacity().EntriesOf(ApcfKind::kAdType),
            kApcfMaxConditionsPerKind);
  EXPECT_FALSE(LoadScenarioJson(R"({"hub_filters": 0, "devices": []})").scenario);
  const ScenarioLoad features = LoadScenarioJson(R"({"hub_extended_features": 7, "devices": []})");
  ASSERT_TRUE(features.scenario) << features.error;
  SimulatedHub hub({features.scenario});
  hub.HandleRequest(HciSend("0157fd01 ff"));
  const std::vector<Bytes> answer = hub.TakeControllerEvents();
  ASSERT_EQ(answer.size(), 1U);
  EXPECT_EQ(ToHex(answer[0]), ToHex(Hex("040e07 01 57fd 00 ff 0700")));
  EXPECT_FALSE(LoadScenarioJson(R"({"hub_extended_features": 65536, "devices": []})").scenario);
}

// LE Get Vendor Capabilities: the filter count this controller holds, in
// the layout of its own answer or, replaying a capture, of the capture's
// controller's; read extended features as the scenario says.
TEST(HubCapacity, VendorCapabilitiesAndExtendedFeaturesAnswerAsConfigured) {
  HubOptions options;
  options.filterIndexes = 40;
  SimulatedHub own(options);
  own.HandleRequest(HciSend("0153fd00"));
  own.HandleRequest(HciSend("0157fd01 ff"));
  std::vector<Bytes> events = own.TakeControllerEvents();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(ToHex(events[0]),
            ToHex(Hex("040e1c 01 53fd 00 00 00 0000 00 01 28 00 0001 0000 00 00 00 00000000 00 "
                      "00000000")));
  EXPECT_EQ(ToHex(events[1]), ToHex(Hex("040e07 01 57fd 00 ff 0200")));

  auto capture = std::make_shared<Scenario>();
  capture->vendorCapabilities = Hex("000101002800013901050114000101002300000001230000000001");
  capture->extendedFeatures = 0x0007;
  SimulatedHub replay({capture});
  replay.HandleRequest(HciSend("0153fd00"));
  replay.HandleRequest(HciSend("0157fd01 ff"));
  events = replay.TakeControllerEvents();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(ToHex(events[0]),
            ToHex(Hex("040e1e 01 53fd 000101002800011001050114000101002300000001230000000001")))
      << "the capture's, with 16 filters";
  EXPECT_EQ(ToHex(events[1]), ToHex(Hex("040e07 01 57fd 00 ff 0700")));
}

TEST(HubCapacity, AScanStartBeyondItIsRefusedAndChangesNothing) {
  HubOptions options;
  options.filterIndexes = 1;
  SimulatedHub hub(options);
  EXPECT_EQ(FirstAnswer(hub.HandleRequest(ScanStart({kUuid180D, "0157fd05 05 00 02 5468"}))),
            (std::pair<uint32_t, int64_t>{1110, kStartTableFull}));
  EXPECT_FALSE(hub.Scanning());
  EXPECT_EQ(hub.ConditionCount(), 0U);
  // Every command was answered, the refused one with "memory capacity exceeded".
  const std::vector<Bytes> events = hub.TakeControllerEvents();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(ToHex(events[0]), ToHex(Hex("040e07 01 57fd 00 03 00 1f")));
  EXPECT_EQ(ToHex(events[1]), ToHex(Hex("040e07 01 57fd 07 05 00 20")));

  EXPECT_EQ(FirstAnswer(hub.HandleRequest(ScanStart({kUuid180D, "0157fd05 05 00 01 5468"}))),
            (std::pair<uint32_t, int64_t>{1110, kStartOk}));
  EXPECT_EQ(hub.ConditionCount(), 2U);
  // A raw add for a second index finds the table full, as the scan start did.
  EXPECT_EQ(FirstAnswer(hub.HandleRequest(HciSend("0157fd05 05 00 02 5468"))),
            (std::pair<uint32_t, int64_t>{1109, kHciTableFull}));
  EXPECT_EQ(FirstAnswer(hub.HandleRequest(HciSend("0157fd03 01 01 07"))),
            (std::pair<uint32_t, int64_t>{1109, kHciUnknownFilter}));
  EXPECT_EQ(FirstAnswer(hub.HandleRequest(HciSend("0157fd03 31 00 01"))),
            (std::pair<uint32_t, int64_t>{1109, kHciUnknownSubCommand}));
  // A scan start's filter may be any APCF command the controller takes.
  EXPECT_EQ(FirstAnswer(hub.HandleRequest(ScanStart({"0157fd02 00 00"}))),
            (std::pair<uint32_t, int64_t>{1110, kStartOk}));
  EXPECT_FALSE(hub.Filters().Enabled());
  EXPECT_EQ(FirstAnswer(hub.HandleRequest(ScanStart({"0157fd03 01 01 07"}))),
            (std::pair<uint32_t, int64_t>{1110, kStartBadFilter}));
}

// --- A capture's own commands sent back over the link: each keeps its place
// among the capture's reports, however early or late it is sent.

// Frames 1, 4, 5 and 8 are reports of a company; the commands between them
// filter for Microsoft (0x0006), then turn filtering off.
std::shared_ptr<Scenario> InterleavedCapture() {
  auto scenario = std::make_shared<Scenario>();
  scenario->name = "btsnoop";
  const auto report = [&](uint64_t frame, uint8_t company) {
    AdvReport adv;
    adv.address = {static_cast<uint8_t>(frame), 0x22, 0x33, 0x44, 0x55, 0x66};
    adv.rssi = -60;
    AppendAdStructure(adv.data, kAdManufacturer, {company, 0x00, 0x01});
    TimedReport timed = MakeTimedReport(frame * 1000, EncodeReportEvent(adv));
    timed.frame = frame;
    scenario->reports.push_back(std::move(timed));
  };
  const auto command = [&](uint64_t frame, const char* hex) {
    scenario->commands.push_back({frame * 1000, Hex(hex), frame});
  };
  report(1, 0x4C);
  command(2, "0157fd10 01 00 03 2000 0000 00 80 00 0000 00 80 0000");
  command(3, "0157fd07 06 00 03 0600 ffff");
  report(4, 0x4C);
  report(5, 0x06);
  command(6, "0157fd03 30 00 01");  // A sub-command the controller lacks: an error event.
  command(7, "0157fd02 00 00");
  report(8, 0x4C);
  return scenario;
}

// Each event of a poll: a report's frame (its address's first byte), or the
// message id of another event.
void Record(const std::vector<std::string>& envelopes, std::vector<uint32_t>& seen) {
  for (const std::string& bytes : envelopes) {
    sns_client_event_msg envelope;
    ASSERT_TRUE(envelope.ParseFromString(bytes));
    for (const auto& event : envelope.events()) {
      if (event.msg_id() != 1102) {
        seen.push_back(event.msg_id());
        continue;
      }
      tavro_ble_adv_evt results;
      ASSERT_TRUE(results.ParseFromString(event.payload()));
      for (const auto& report : results.events()) {
        const auto* data = reinterpret_cast<const uint8_t*>(report.data().data());
        for (const AdvReport& adv : ParseReportEvent(data, report.data().size())) {
          seen.push_back(adv.address[0]);
        }
      }
    }
  }
}

TEST(CaptureCommands, KeepTheirPlaceAmongTheReportsHoweverTheyAreSent) {
  const std::shared_ptr<Scenario> scenario = InterleavedCapture();
  const std::vector<uint32_t> kInCaptureOrder = {1, 5, 1109, 8};
  const Clock::time_point end = Clock::now() + std::chrono::hours(1);
  for (const bool early : {true, false}) {
    SCOPED_TRACE(early ? "all sent before the scan start" : "each sent once the hub waits");
    HubOptions options{scenario, std::numeric_limits<double>::infinity(), 1, false};
    options.paceCaptureCommands = true;
    SimulatedHub hub(options);
    std::vector<uint32_t> seen;
    size_t sent = 0;
    if (early) {
      for (; sent < scenario->commands.size(); ++sent) {
        const Bytes& command = scenario->commands[sent].command;
        Record(hub.HandleRequest(HciSend(ToHex(command))), seen);
      }
    }
    ASSERT_EQ(FirstAnswer(hub.HandleRequest(ScanStart({}))).second, kStartOk);
    for (int round = 0; round < 20 && !hub.TimelinePlayed(); ++round) {
      while (hub.NextDue()) Record(hub.Poll(end), seen);
      if (sent < scenario->commands.size()) {
        Record(hub.HandleRequest(HciSend(ToHex(scenario->commands[sent++].command))), seen);
      }
    }
    EXPECT_TRUE(hub.TimelinePlayed());
    EXPECT_EQ(seen, kInCaptureOrder);
  }
}

// --- The controller's three rules on small timelines: a filtering-parameters
// delete frees the index and its entries, an advertiser's PDUs are matched as
// one, and a command applies at its Command Complete (a capture command's
// frame is its Complete's).

// One entry of a timeline: a report, or a command taking effect.
struct Moment {
  uint64_t frame;
  const char* command;  // Null for a report.
  char advertiser;      // The report's: its address is all this byte.
  uint16_t eventType;   // Legacy (0 ADV_IND ... 4 SCAN_RSP), or extended with `extended`.
  const char* name;     // The report's complete name; empty: none.
  bool extended = false;
  uint64_t offsetUs = 0;  // Zero: the frame in milliseconds.
};

Moment Command(uint64_t frame, const char* command) { return {frame, command, 0, 0, ""}; }
Moment Pdu(uint64_t frame, char advertiser, uint16_t eventType, const char* name) {
  return {frame, nullptr, advertiser, eventType, name};
}

constexpr uint16_t kAdvInd = 0x00;
constexpr uint16_t kAdvNonconnInd = 0x03;
constexpr uint16_t kScanRsp = 0x04;
constexpr uint16_t kExtScannable = 0x0002;
constexpr uint16_t kExtScanResponse = 0x000A;  // Scannable, and a scan response.

// Filtering parameters (local name, immediate) and the name pattern of `index`.
std::string NameParameters(char index) {
  return std::string("0157fd10 01 00 0") + index + " 1000 0000 00 80 00 0000 00 80 0000";
}
std::string NameEntry(char index, char letter) {
  char hex[3];
  std::snprintf(hex, sizeof(hex), "%02x", static_cast<unsigned>(letter));
  return std::string("0157fd04 05 00 0") + index + " " + hex;
}

// Delivered: the report's frame and why it passed ('o' own data, 'p' the
// other PDU, 'u' unfiltered).
struct TimelineCase {
  const char* label;
  std::vector<std::string> setUp;  // Applied before the timeline, through the capture's pacing.
  std::vector<Moment> timeline;
  std::vector<std::pair<uint64_t, char>> delivered;
};

void PrintTo(const TimelineCase& c, std::ostream* os) { *os << c.label; }

class ControllerTimeline : public testing::TestWithParam<TimelineCase> {};

TEST_P(ControllerTimeline, DeliversWhatAControllerDelivers) {
  const TimelineCase& c = GetParam();
  auto scenario = std::make_shared<Scenario>();
  scenario->name = "btsnoop";
  uint64_t frame = 1;
  for (const std::string& command : c.setUp)
    scenario->commands.push_back({0, Hex(command), frame++});
  for (const Moment& m : c.timeline) {
    const uint64_t at = m.offsetUs != 0 ? m.offsetUs : m.frame * 1000;
    if (m.command != nullptr) {
      scenario->commands.push_back({at, Hex(m.command), m.frame + 100});
      continue;
    }
    AdvReport adv;
    adv.extended = m.extended;
    adv.eventType = m.eventType;
    adv.address.fill(static_cast<uint8_t>(m.advertiser));
    adv.rssi = -50;
    if (*m.name != '\0') {
      AppendAdStructure(adv.data, kAdCompleteName,
                        Bytes(m.name, m.name + std::char_traits<char>::length(m.name)));
    }
    TimedReport timed = MakeTimedReport(at, EncodeReportEvent(adv));
    timed.frame = m.frame + 100;
    scenario->reports.push_back(std::move(timed));
  }
  HubOptions options{scenario, std::numeric_limits<double>::infinity(), 1, false};
  options.paceCaptureCommands = true;
  SimulatedHub hub(options);
  for (const TimedCommand& command : scenario->commands) {
    ASSERT_EQ(FirstAnswer(hub.HandleRequest(HciSend(ToHex(command.command)))).first, 0U);
  }
  ASSERT_EQ(FirstAnswer(hub.HandleRequest(ScanStart({}))).second, kStartOk);
  std::vector<std::pair<uint64_t, char>> delivered;
  const Clock::time_point end = Clock::now() + std::chrono::hours(1);
  for (int round = 0; round < 100 && !hub.TimelinePlayed(); ++round) {
    std::vector<std::vector<ReportOrigin>> origins;
    hub.Poll(end, &origins);
    for (const auto& event : origins) {
      for (const ReportOrigin& origin : event) {
        const char reason = origin.reason == PassReason::kOwnData    ? 'o'
                            : origin.reason == PassReason::kOtherPdu ? 'p'
                                                                     : 'u';
        delivered.emplace_back(origin.frame - 100, reason);
      }
    }
  }
  EXPECT_TRUE(hub.TimelinePlayed());
  EXPECT_EQ(delivered, c.delivered);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControllerTimeline,
    testing::Values(
        TimelineCase{"a_scan_response_goes_with_its_matched_advertiser",
                     {NameParameters('1'), NameEntry('1', 'A')},
                     {Pdu(1, 'a', kAdvInd, "A"), Pdu(2, 'a', kScanRsp, ""),
                      // An advertiser no filter matches: neither PDU.
                      Pdu(3, 'b', kAdvInd, "B"), Pdu(4, 'b', kScanRsp, "")},
                     {{1, 'o'}, {2, 'p'}}},
        TimelineCase{
            "an_advertising_pdu_waits_for_the_scan_response_that_matches",
            {NameParameters('1'), NameEntry('1', 'A')},
            {Pdu(1, 'a', kAdvInd, ""), Pdu(2, 'c', kAdvNonconnInd, "A"), Pdu(3, 'a', kScanRsp, "A"),
             Pdu(4, 'b', kAdvInd, ""), Pdu(5, 'b', kScanRsp, "B")},
            {{1, 'p'}, {2, 'o'}, {3, 'o'}}},
        TimelineCase{"extended_pdus_alike",
                     {NameParameters('1'), NameEntry('1', 'A')},
                     {{1, nullptr, 'a', kExtScannable, "", true},
                      {2, nullptr, 'a', kExtScanResponse, "A", true},
                      {3, nullptr, 'b', kExtScannable, "B", true},
                      {4, nullptr, 'b', kExtScanResponse, "", true}},
                     {{1, 'p'}, {2, 'o'}}},
        TimelineCase{"the_wait_is_bounded_and_ends_with_the_next_advertising_pdu",
                     {NameParameters('1'), NameEntry('1', 'A')},
                     {{1, nullptr, 'a', kAdvInd, "", false, 1000},
                      {2, nullptr, 'a', kScanRsp, "A", false, 1000 + kScanResponseWaitUs + 1},
                      {3, nullptr, 'b', kAdvInd, "", false, 30000},
                      {4, nullptr, 'b', kAdvInd, "", false, 30001},
                      {5, nullptr, 'b', kScanRsp, "A", false, 30002}},
                     {{2, 'o'}, {4, 'p'}, {5, 'o'}}},
        TimelineCase{
            "a_delete_frees_the_index_and_its_entries",
            {NameParameters('1'), NameEntry('1', 'A'), NameParameters('2'), NameEntry('2', 'B')},
            {Pdu(1, 'a', kAdvNonconnInd, "A"), Command(2, "0157fd03 01 01 01"),
             Pdu(3, 'a', kAdvNonconnInd, "A"), Pdu(4, 'b', kAdvNonconnInd, "B")},
            {{1, 'o'}, {4, 'o'}}},
        TimelineCase{
            "a_command_applies_at_its_command_complete",
            {NameParameters('1'), NameEntry('1', 'A'), NameParameters('2'), NameEntry('2', 'B')},
            // The delete is sent before frame 2 and completed at 3.
            {Pdu(2, 'a', kAdvNonconnInd, "A"), Command(3, "0157fd03 01 01 01"),
             Pdu(4, 'a', kAdvNonconnInd, "A")},
            {{2, 'o'}}},
        TimelineCase{
            "an_index_after_clear",
            {NameParameters('1'), NameEntry('1', 'A'), NameParameters('2'), NameEntry('2', 'B')},
            {Command(1, "0157fd02 01 02"),
             Command(2, "0157fd10 01 00 03 1000 0000 00 80 00 0000 00 80 0000"),
             Command(3, "0157fd04 05 00 03 43"), Pdu(4, 'a', kAdvNonconnInd, "A"),
             Pdu(5, 'b', kAdvNonconnInd, "B"), Pdu(6, 'c', kAdvNonconnInd, "C")},
            {{6, 'o'}}}),
    [](const testing::TestParamInfo<TimelineCase>& param) {
      return std::string(param.param.label);
    });

// --- The shared capture, replayed with a manufacturer-data filter sent raw.

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Be32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]);
}

// Reports of the capture whose data holds a manufacturer structure of
// `company`, counted straight from the file's bytes: btsnoop records, LE
// Meta events, legacy (0x02) and extended (0x0D) reports, AD structures.
size_t CountCompanyReports(const Bytes& file, uint16_t company) {
  size_t count = 0;
  for (size_t at = 16; at + 24 <= file.size();) {
    const size_t length = Be32(file, at + 4);
    const size_t start = at + 24;
    at = start + length;
    if (at > file.size() || length < 5 || file[start] != 0x04 || file[start + 1] != 0x3E) continue;
    const uint8_t subevent = file[start + 3];
    if (subevent != 0x02 && subevent != 0x0D) continue;
    const size_t fixed = subevent == 0x02 ? 8 : 23;  // Bytes before a report's data length.
    size_t p = start + 5;
    for (uint8_t n = file[start + 4]; n > 0 && p + fixed < at; --n) {
      const size_t dataLength = file[p + fixed];
      const size_t data = p + fixed + 1;
      bool holds = false;
      for (size_t q = data; q < data + dataLength && q < at && file[q] != 0;) {
        const size_t structure = file[q];
        if (structure >= 3 && file[q + 1] == 0xFF && (file[q + 2] | file[q + 3] << 8) == company) {
          holds = true;
        }
        q += 1 + structure;
      }
      if (holds) ++count;
      p = data + dataLength + (subevent == 0x02 ? 1 : 0);  // Legacy: RSSI after the data.
    }
  }
  return count;
}

TEST(CaptureReplay, AManufacturerFilterDeliversExactlyThatCompany) {
  const std::string path = SSC_TEST_CAPTURE;
  const Bytes file = ReadFile(path);
  ASSERT_FALSE(file.empty()) << path;
  const ScenarioLoad load = ScenarioFromBtsnoop(file.data(), file.size());
  ASSERT_TRUE(load.scenario) << load.error;

  constexpr uint16_t kMicrosoftId = 0x0006;
  const size_t expected = CountCompanyReports(file, kMicrosoftId);
  ASSERT_GT(expected, 100U);
  ASSERT_LT(expected, load.scenario->reports.size());

  SimulatedHub hub({load.scenario, 1.0, 8, false});
  // Filtering parameters for index 3 (manufacturer data, immediate), then the pattern.
  EXPECT_EQ(FirstAnswer(
                hub.HandleRequest(HciSend("0157fd10 01 00 03 2000 0000 00 80 00 0000 00 80 0000")))
                .first,
            0U);
  EXPECT_EQ(FirstAnswer(hub.HandleRequest(HciSend("0157fd07 06 00 03 0600 ffff"))).first, 0U);
  EXPECT_EQ(FirstAnswer(hub.HandleRequest(ScanStart({}))).second, kStartOk);

  size_t delivered = 0;
  const Clock::time_point end = Clock::now() + std::chrono::hours(24 * 365);
  while (hub.NextDue()) {
    for (const std::string& bytes : hub.Poll(end)) {
      sns_client_event_msg envelope;
      ASSERT_TRUE(envelope.ParseFromString(bytes));
      for (const auto& event : envelope.events()) {
        tavro_ble_adv_evt results;
        ASSERT_TRUE(results.ParseFromString(event.payload()));
        for (const auto& report : results.events()) {
          const std::vector<AdvReport> parsed = ParseReportEvent(
              reinterpret_cast<const uint8_t*>(report.data().data()), report.data().size());
          delivered += parsed.size();
        }
      }
    }
  }
  EXPECT_EQ(delivered, expected);
}

}  // namespace
}  // namespace simhub
