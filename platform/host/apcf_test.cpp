// APCF command parsing of the packets the library builds, and the matching rule.

#include "apcf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace simhub {
namespace {

struct ParseCase {
  const char* label;
  Bytes packet;
  bool parses;
  ApcfKind kind;
  uint8_t index;
  Bytes pattern;
  Bytes mask;
};

class ApcfParse : public testing::TestWithParam<ParseCase> {};

TEST_P(ApcfParse, ReadsLayout) {
  const ParseCase& c = GetParam();
  const std::optional<ApcfCondition> condition = ParseApcfCommand(c.packet.data(), c.packet.size());
  ASSERT_EQ(condition.has_value(), c.parses);
  if (!c.parses) return;
  EXPECT_EQ(condition->kind, c.kind);
  EXPECT_EQ(condition->filterIndex, c.index);
  EXPECT_EQ(condition->pattern, c.pattern);
  EXPECT_EQ(condition->mask, c.mask);
}

Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }
Bytes Seq(uint8_t first, size_t count) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(first + i));
  return out;
}
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Header(uint8_t sub, uint8_t index, size_t params) {
  return {0x01, 0x57, 0xFD, static_cast<uint8_t>(params + 3), sub, 0x00, index};
}

INSTANTIATE_TEST_SUITE_P(
    LibraryPackets, ApcfParse,
    testing::Values(
        ParseCase{"uuid16_exact",
                  {0x01, 0x57, 0xFD, 0x07, 0x03, 0x00, 0x01, 0x0D, 0x18, 0xFF, 0xFF},
                  true,
                  ApcfKind::kServiceUuid,
                  1,
                  {0x0D, 0x18},
                  {0xFF, 0xFF}},
        ParseCase{"solicit32_masked",
                  {0x01, 0x57, 0xFD, 0x0B, 0x04, 0x00, 0x02, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00,
                   0xFF, 0xFF},
                  true,
                  ApcfKind::kSolicitationUuid,
                  2,
                  {0x78, 0x56, 0x34, 0x12},
                  {0x00, 0x00, 0xFF, 0xFF}},
        ParseCase{"uuid128", Cat(Cat(Header(0x03, 9, 32), Seq(0x10, 16)), Repeat(0xF0, 16)), true,
                  ApcfKind::kServiceUuid, 9, Seq(0x10, 16), Repeat(0xF0, 16)},
        ParseCase{"empty_name",
                  {0x01, 0x57, 0xFD, 0x03, 0x05, 0x00, 0x04},
                  true,
                  ApcfKind::kLocalName,
                  4,
                  {},
                  {}},
        ParseCase{"name",
                  Cat(Header(0x05, 0, 3), {'A', 'b', 'c'}),
                  true,
                  ApcfKind::kLocalName,
                  0,
                  {'A', 'b', 'c'},
                  {0xFF, 0xFF, 0xFF}},
        ParseCase{"service_data_uuid_only",
                  {0x01, 0x57, 0xFD, 0x07, 0x07, 0x00, 0x03, 0x2C, 0xFE, 0xFF, 0xFF},
                  true,
                  ApcfKind::kServiceData,
                  3,
                  {0x2C, 0xFE},
                  {0xFF, 0xFF}},
        ParseCase{"service_data_uuid_and_data",
                  {0x01, 0x57, 0xFD, 0x0D, 0x07, 0x00, 0x03, 0x2C, 0xFE, 0xA1, 0xA2, 0xA3, 0xFF,
                   0x00, 0xF1, 0xF2, 0xF3},
                  true,
                  ApcfKind::kServiceData,
                  3,
                  {0x2C, 0xFE, 0xA1, 0xA2, 0xA3},
                  {0xFF, 0x00, 0xF1, 0xF2, 0xF3}},
        ParseCase{"service_data_empty",
                  {0x01, 0x57, 0xFD, 0x03, 0x07, 0x00, 0x00},
                  true,
                  ApcfKind::kServiceData,
                  0,
                  {},
                  {}},
        ParseCase{"service_data_27", Cat(Cat(Header(0x07, 5, 54), Seq(1, 27)), Repeat(0x0F, 27)),
                  true, ApcfKind::kServiceData, 5, Seq(1, 27), Repeat(0x0F, 27)},
        // Not filters the hub can take.
        ParseCase{"length_byte_wrong",
                  {0x01, 0x57, 0xFD, 0x08, 0x03, 0x00, 0x01, 0x0D, 0x18, 0xFF, 0xFF},
                  false,
                  {},
                  0,
                  {},
                  {}},
        ParseCase{"uuid_odd_size", Cat(Header(0x03, 1, 6), Seq(0, 6)), false, {}, 0, {}, {}},
        ParseCase{"service_data_odd", Cat(Header(0x07, 1, 3), Seq(0, 3)), false, {}, 0, {}, {}},
        ParseCase{"action_delete",
                  {0x01, 0x57, 0xFD, 0x07, 0x03, 0x01, 0x01, 0x0D, 0x18, 0xFF, 0xFF},
                  false,
                  {},
                  0,
                  {},
                  {}},
        ParseCase{"other_opcode",
                  {0x01, 0x58, 0xFD, 0x07, 0x03, 0x00, 0x01, 0x0D, 0x18, 0xFF, 0xFF},
                  false,
                  {},
                  0,
                  {},
                  {}},
        ParseCase{
            "manufacturer_subcommand", Cat(Header(0x06, 1, 4), Seq(0, 4)), false, {}, 0, {}, {}},
        ParseCase{"header_only", {0x01, 0x57, 0xFD, 0x00}, false, {}, 0, {}, {}},
        ParseCase{"empty", {}, false, {}, 0, {}, {}}),
    [](const testing::TestParamInfo<ParseCase>& param) { return std::string(param.param.label); });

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
