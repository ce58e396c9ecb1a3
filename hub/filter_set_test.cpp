// SPDX-License-Identifier: Apache-2.0
// The filter engine: its matching rule (which reports a set of conditions
// passes) and, as a controller, the Command Complete each APCF command gets,
// which reports a configuration passes and what each index tallies.

#include "filter_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "test_hex.h"

namespace simhub {
namespace {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

ApcfCondition Condition(ApcfKind kind, uint8_t index, Bytes pattern, Bytes mask = {}) {
  if (mask.empty()) mask.assign(pattern.size(), 0xFF);
  return ApcfCondition{kind, index, std::move(pattern), std::move(mask)};
}

AdvertisingData Ad(std::initializer_list<std::pair<uint8_t, Bytes>> structures) {
  Bytes raw;
  for (const auto& [type, content] : structures) AppendAdStructure(raw, type, content);
  return ParseAdvertisingData(raw.data(), raw.size());
}

struct MatchCase {
  const char* label;
  std::vector<ApcfCondition> conditions;
  AdvertisingData ad;
  bool passes;
};

class FilterRule : public testing::TestWithParam<MatchCase> {};

TEST_P(FilterRule, Decides) {
  FilterSet set;
  for (const ApcfCondition& c : GetParam().conditions) set.Add(c);
  EXPECT_EQ(set.Matches(GetParam().ad), GetParam().passes);
}

const AdvertisingData kHeartRate =
    Ad({{kAdComplete16, {0x0D, 0x18, 0x0F, 0x18}}, {kAdCompleteName, {'H', 'R', 'M', '-', '1'}}});
const AdvertisingData kBeacon = Ad({{kAdServiceData16, {0xAA, 0xFE, 0x10, 0xF4, 0x03}}});
const AdvertisingData kShortName = Ad({{kAdShortName, {'T', 'h', 'e', 'r'}}});
const AdvertisingData kSolicit =
    Ad({{kAdSolicit16, {0x12, 0x18}}, {kAdIncomplete32, {1, 2, 3, 4}}});

INSTANTIATE_TEST_SUITE_P(
    Table, FilterRule,
    testing::Values(
        MatchCase{"no_conditions_pass_all", {}, kBeacon, true},
        MatchCase{"uuid16_in_list",
                  {Condition(ApcfKind::kServiceUuid, 1, {0x0F, 0x18})},
                  kHeartRate,
                  true},
        MatchCase{"uuid16_absent",
                  {Condition(ApcfKind::kServiceUuid, 1, {0x0E, 0x18})},
                  kHeartRate,
                  false},
        MatchCase{"uuid16_masked_low_byte",
                  {Condition(ApcfKind::kServiceUuid, 1, {0x00, 0x18}, {0x00, 0xFF})},
                  kHeartRate,
                  true},
        MatchCase{"uuid32_size_must_agree",
                  {Condition(ApcfKind::kServiceUuid, 1, {0x0D, 0x18, 0, 0})},
                  kHeartRate,
                  false},
        MatchCase{"uuid32_incomplete_list",
                  {Condition(ApcfKind::kServiceUuid, 1, {1, 2, 3, 4})},
                  kSolicit,
                  true},
        MatchCase{"service_uuid_not_solicited",
                  {Condition(ApcfKind::kServiceUuid, 1, {0x12, 0x18})},
                  kSolicit,
                  false},
        MatchCase{"solicitation",
                  {Condition(ApcfKind::kSolicitationUuid, 1, {0x12, 0x18})},
                  kSolicit,
                  true},
        MatchCase{"name_prefix_complete",
                  {Condition(ApcfKind::kLocalName, 1, {'H', 'R'})},
                  kHeartRate,
                  true},
        MatchCase{"name_prefix_short",
                  {Condition(ApcfKind::kLocalName, 1, {'T', 'h'})},
                  kShortName,
                  true},
        MatchCase{
            "name_not_prefix", {Condition(ApcfKind::kLocalName, 1, {'R', 'M'})}, kHeartRate, false},
        MatchCase{"name_longer_than_name",
                  {Condition(ApcfKind::kLocalName, 1, {'T', 'h', 'e', 'r', 'm'})},
                  kShortName,
                  false},
        MatchCase{
            "empty_name_needs_a_name", {Condition(ApcfKind::kLocalName, 1, {})}, kBeacon, false},
        MatchCase{"service_data_uuid",
                  {Condition(ApcfKind::kServiceData, 1, {0xAA, 0xFE})},
                  kBeacon,
                  true},
        MatchCase{"service_data_pattern_masked",
                  {Condition(ApcfKind::kServiceData, 1, {0xAA, 0xFE, 0x10, 0x00},
                             {0xFF, 0xFF, 0xFF, 0x00})},
                  kBeacon,
                  true},
        MatchCase{"service_data_pattern_differs",
                  {Condition(ApcfKind::kServiceData, 1, {0xAA, 0xFE, 0x20})},
                  kBeacon,
                  false},
        MatchCase{"service_data_longer_than_data",
                  {Condition(ApcfKind::kServiceData, 1, Bytes{0xAA, 0xFE, 0x10, 0xF4, 0x03, 0x00},
                             Bytes(6, 0x00))},
                  kBeacon,
                  false},
        MatchCase{"same_index_is_and",
                  {Condition(ApcfKind::kServiceUuid, 1, {0x0D, 0x18}),
                   Condition(ApcfKind::kLocalName, 1, {'X'})},
                  kHeartRate,
                  false},
        MatchCase{"other_index_is_or",
                  {Condition(ApcfKind::kServiceUuid, 1, {0x0D, 0x18}),
                   Condition(ApcfKind::kLocalName, 2, {'X'})},
                  kHeartRate,
                  true},
        MatchCase{"no_index_fully_matches",
                  {Condition(ApcfKind::kServiceUuid, 1, {0xAA, 0xBB}),
                   Condition(ApcfKind::kLocalName, 2, {'X'})},
                  kHeartRate,
                  false}),
    [](const testing::TestParamInfo<MatchCase>& param) { return std::string(param.param.label); });

// --- As a controller: the answer to each command, and what passes.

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
                    {"0157fd09 09 00 01 ff 02 4c00 ffff", "00 09 00 01"},
                    {"0157fd04 05 00 02 42", "00 05 00 00"},
                    {"0157fd03 01 01 01", "00 01 01 01"},
                    {"0157fd07 03 00 03 0d18 ffff", "00 03 00 01"},
                    {"0157fd04 05 00 03 41", "00 05 00 00"},
                    {"0157fd09 09 00 03 ff 02 4c00 ffff", "00 09 00 01"},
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
        // An entry added twice is held once; a delete takes one copy.
        PassCase{"an_entry_added_twice_holds_past_one_delete",
                 {kUuid180D, kUuid180D, "0157fd07 03 01 01 0d18 ffff"},
                 {true, false, false}},
        PassCase{
            "an_entry_added_twice_goes_with_two_deletes",
            {kUuid180D, kUuid180D, "0157fd07 03 01 01 0d18 ffff", "0157fd07 03 01 01 0d18 ffff"},
            {true, true, true}},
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

// A kind without a feature row has no table: refused, and never counted
// in the table of another (0x13 and 0x03 once shared a slot).
TEST(FilterTables, AKindWithoutARowIsRefused) {
  FilterSet set(FilterCapacity{4, 2});
  EXPECT_EQ(set.Add(Condition(static_cast<ApcfKind>(0x13), 1, {0x0D, 0x18})),
            ApcfAddResult::kKindFull);
  EXPECT_EQ(set.Size(), 0U);
  EXPECT_EQ(set.Add(Condition(ApcfKind::kServiceUuid, 1, {0x0D, 0x18})), ApcfAddResult::kAdded);
  EXPECT_EQ(set.Add(Condition(ApcfKind::kServiceUuid, 2, {0x0E, 0x18})), ApcfAddResult::kAdded);
  EXPECT_EQ(set.EntriesOf(ApcfKind::kServiceUuid), 2U);
}

// Each feature's table has a slot of its own, laid out by the rows: places
// held in one show in no other, nor under a value that shares its low
// bits (0x12 and 0x02 once shared one).
TEST(FilterTables, EachFeatureTableHoldsItsOwnPlaces) {
  EXPECT_EQ(TableSlot(0x00), kPoolTable);
  EXPECT_EQ(TableSlot(0x01), kParametersTable);
  EXPECT_FALSE(TableSlot(0x100));
  for (size_t i = 0; i < kApcfPatternFeatures; ++i) {
    const auto sub = static_cast<uint8_t>(ApcfPatternKind(i));
    SCOPED_TRACE(static_cast<int>(sub));
    EXPECT_EQ(TableSlot(sub), FeatureTable(i));
    FilterSet set;
    TablePlaces places{};
    places[FeatureTable(i)] = 3;
    set.Preset(1, places, true);
    for (size_t j = 0; j < kApcfPatternFeatures; ++j) {
      EXPECT_EQ(set.InUse(static_cast<uint8_t>(ApcfPatternKind(j))), i == j ? 3U : 0U) << j;
    }
    EXPECT_EQ(set.InUse(sub ^ 0x10U), 0U);
    EXPECT_FALSE(TableSlot(sub ^ 0x10U));
  }
}

// Identical entries that share a place are held once however often they
// are added: a capture's million adds of one entry take the memory of one,
// and each still counts for its deletes.
TEST(FilterTables, AnEntryAddedAgainIsHeldOnce) {
  ControllerProfile profile;
  profile.sharedEntries = true;
  FilterSet set(FilterCapacity{4, 2}, profile);
  const ApcfCondition uuid = Condition(ApcfKind::kServiceUuid, 1, {0x0D, 0x18});
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(set.Add(uuid), ApcfAddResult::kAdded) << i;
  EXPECT_EQ(set.ConditionsOf(1).size(), 1U);
  EXPECT_EQ(set.Size(), 1000U);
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

// What an index remembers of devices is bounded: past kMaxTrackedDevices
// others judged since, a device is forgotten and its unchanged service data
// passes as new; one fewer, and it is still remembered.
TEST(ReportsOverTime, RemembersABoundedNumberOfDevices) {
  for (const size_t others : {kMaxTrackedDevices - 1, kMaxTrackedDevices}) {
    FilterSet set;
    ASSERT_EQ(Apply(set, Params("0200", "0000", "00"))[0], kApcfSuccess);
    const Report first = WithRssi(-50);
    ASSERT_TRUE(Passes(set, first));
    for (size_t i = 0; i < others; ++i) {
      Report other = WithRssi(-50);
      other.address = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0, 0, 0xC0};
      ASSERT_TRUE(Passes(set, other));
    }
    EXPECT_EQ(Passes(set, first), others == kMaxTrackedDevices) << others << " others";
  }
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

// Tallies stay with their index while others come and go (an index's
// place among those in use shifts), and a copy of the set counts apart.
TEST(ReportsOverTime, TalliesFollowTheirIndexAsIndicesComeAndGo) {
  FilterSet set;
  for (const char* command : {"0157fd10 01 00 01 1000 0000 00 80 00 0000 00 80 0000", kNameHr,
                              "0157fd07 06 00 02 0600 ffff"}) {
    ASSERT_EQ(Apply(set, command).at(0), kApcfSuccess) << command;
  }
  for (const Report& report : Reports()) Passes(set, report);  // HRM by 1, Microsoft by 2.
  for (const char* command : {"0157fd03 01 01 01", "0157fd05 05 00 03 5468"}) {
    ASSERT_EQ(Apply(set, command).at(0), kApcfSuccess) << command;
  }
  for (const Report& report : Reports()) Passes(set, report);  // Microsoft by 2, Therm by 3.
  FilterSet copy = set;
  Passes(copy, Reports()[2]);
  const auto passed = [](const FilterSet& filters) {
    std::vector<uint64_t> counts;
    for (const auto& [index, tally] : filters.Tallies().indexes) counts.push_back(tally.passed);
    return counts;
  };
  EXPECT_EQ(passed(set), (std::vector<uint64_t>{1, 2, 1}));
  EXPECT_EQ(passed(copy), (std::vector<uint64_t>{1, 3, 1}));
}

// Past an index's 64th entry each entry is still compared on its own.
TEST(ReportsOverTime, AnIndexWithManyEntriesComparesEach) {
  FilterCapacity capacity;
  capacity.entriesPerFeature = 80;
  FilterSet set(capacity);
  ASSERT_EQ(Apply(set, Params("1000", "0000", "00")).at(0), kApcfSuccess);  // Any name.
  for (uint8_t i = 0; i < 64; ++i) {
    ASSERT_EQ(set.Add(Condition(ApcfKind::kLocalName, 1, {'Q', i})), ApcfAddResult::kAdded);
  }
  ASSERT_EQ(set.Add(Condition(ApcfKind::kLocalName, 1, {'H'})), ApcfAddResult::kAdded);
  EXPECT_TRUE(Passes(set, Reports()[0]));
  EXPECT_FALSE(Passes(set, Reports()[1]));
}

// Devices are told apart by address whatever its type, heard and per index
// passed; past its bound a count stops growing and says it is a floor, also
// when tallies are summed.
TEST(ReportsOverTime, DevicesTalliedBoundedAndSaidToBe) {
  FilterSet set;
  ASSERT_EQ(set.Add(Condition(ApcfKind::kLocalName, 1, {'U'})), ApcfAddResult::kAdded);
  const AdvertisingData named = Ad({{kAdCompleteName, {'U'}}});
  const AdvertisingData unnamed = Ad({{kAdShortName, {'X'}}});
  for (unsigned i = 0; i < 5000; ++i) {
    const std::array<uint8_t, 6> address{
        static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0x33, 0x22, 0x11, 0xC0};
    set.Judge({named, &address, 0});
    set.Judge({named, &address, 1});
    set.Judge({unnamed, &address, 0});
  }
  const FilterTallies& tallies = set.Tallies();
  EXPECT_EQ(tallies.heard, 15000U);
  EXPECT_EQ(tallies.heardDevices.Count(), 5000U);
  EXPECT_FALSE(tallies.heardDevices.more);
  const IndexTally& index = tallies.indexes.at(1);
  EXPECT_EQ(index.passed, 10000U);
  EXPECT_EQ(index.passedDevices.Count(), kMaxTalliedDevices);
  EXPECT_TRUE(index.passedDevices.more);

  DeviceTally sum(3);
  DeviceTally first(3);
  DeviceTally second(3);
  for (const uint64_t device : {uint64_t{1}, uint64_t{2}}) first.Note(device);
  for (const uint64_t device : {uint64_t{2}, uint64_t{1}, uint64_t{2}}) second.Note(device);
  sum.Add(first);
  sum.Add(second);
  EXPECT_EQ(sum.Count(), 2U);
  EXPECT_FALSE(sum.more) << "the same two devices from both";
  second.Note(3);
  second.Note(4);
  sum.Add(second);
  EXPECT_EQ(sum.Count(), 3U);
  EXPECT_TRUE(sum.more);
}

}  // namespace
}  // namespace simhub
