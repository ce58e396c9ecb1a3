// SPDX-License-Identifier: Apache-2.0
// The filter engine's matching rule: which reports a set of conditions passes.

#include "filter_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace simhub
