// SPDX-License-Identifier: Apache-2.0
// APCF command decoding of the packets the library builds.

#include "apcf_command.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ble {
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

std::string ToHexForTest(const Bytes& bytes) {
  std::string out;
  for (const uint8_t b : bytes) out += std::to_string(b) + " ";
  return out;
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
        ParseCase{"manufacturer_company_and_mask",
                  Cat(Header(0x06, 1, 4), Seq(0, 4)),
                  true,
                  ApcfKind::kManufacturerData,
                  1,
                  {0x00, 0x01},
                  {0x02, 0x03}},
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
        ParseCase{"header_only", {0x01, 0x57, 0xFD, 0x00}, false, {}, 0, {}, {}},
        ParseCase{"empty", {}, false, {}, 0, {}, {}}),
    [](const testing::TestParamInfo<ParseCase>& param) { return std::string(param.param.label); });

TEST(ApcfDecode, FilteringParametersFields) {
  // Index 4, features 0x0061, list logic 0x0020, AND, -60 dBm, on found after
  // 500 ms and 2 sightings, lost below -75 after 10 s, 7 tracking entries.
  const Bytes packet = {0x01, 0x57, 0xFD, 0x12, 0x01, 0x00, 0x04, 0x61, 0x00, 0x20, 0x00,
                        0x01, 0xC4, 0x01, 0xF4, 0x01, 0x02, 0xB5, 0x10, 0x27, 0x07, 0x00};
  const HciCommand command = DecodeHciCommand(packet.data(), packet.size());
  ASSERT_EQ(command.kind, HciCommandKind::kApcfAdd);
  ASSERT_TRUE(command.parameters);
  const ApcfFilterParameters& p = *command.parameters;
  EXPECT_EQ(command.filterIndex, 4);
  EXPECT_EQ(p.features, 0x0061);
  EXPECT_EQ(p.listLogic, 0x0020);
  EXPECT_EQ(p.filterLogic, ApcfLogic::kAnd);
  EXPECT_EQ(p.rssiHigh, -60);
  EXPECT_EQ(p.delivery, ApcfDelivery::kOnFound);
  EXPECT_EQ(p.onFoundTimeoutMs, 500);
  EXPECT_EQ(p.onFoundTimeoutCount, 2);
  EXPECT_EQ(p.rssiLow, -75);
  EXPECT_EQ(p.onLostTimeoutMs, 10000);
  EXPECT_EQ(p.trackingEntries, std::optional<uint16_t>(7));
}

struct KindCase {
  const char* label;
  Bytes packet;
  HciCommandKind kind;
  uint8_t index;
  bool allIndexes;
};

class ApcfKinds : public testing::TestWithParam<KindCase> {};

TEST_P(ApcfKinds, TellsWhatACommandIs) {
  const KindCase& c = GetParam();
  const HciCommand command = DecodeHciCommand(c.packet.data(), c.packet.size());
  EXPECT_EQ(command.kind, c.kind);
  EXPECT_EQ(command.filterIndex, c.index);
  EXPECT_EQ(command.allIndexes, c.allIndexes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ApcfKinds,
    testing::Values(
        KindCase{
            "enable", {0x01, 0x57, 0xFD, 0x02, 0x00, 0x01}, HciCommandKind::kApcfEnable, 0, false},
        KindCase{"read_features",
                 {0x01, 0x57, 0xFD, 0x01, 0xFF},
                 HciCommandKind::kApcfReadFeatures,
                 0,
                 false},
        KindCase{"parameters_delete",
                 {0x01, 0x57, 0xFD, 0x03, 0x01, 0x01, 0x05},
                 HciCommandKind::kApcfDelete,
                 5,
                 false},
        KindCase{"address_add",
                 {0x01, 0x57, 0xFD, 0x0A, 0x02, 0x00, 0x04, 1, 2, 3, 4, 5, 6, 0x02},
                 HciCommandKind::kApcfAdd,
                 4,
                 false},
        KindCase{"clear_one_index",
                 {0x01, 0x57, 0xFD, 0x03, 0x06, 0x02, 0x03},
                 HciCommandKind::kApcfClear,
                 3,
                 false},
        KindCase{"clear_every_index",
                 {0x01, 0x57, 0xFD, 0x02, 0x06, 0x02},
                 HciCommandKind::kApcfClear,
                 0,
                 true},
        KindCase{"ad_type_add",
                 {0x01, 0x57, 0xFD, 0x07, 0x09, 0x00, 0x02, 0x16, 0x01, 0xAA, 0xFF},
                 HciCommandKind::kApcfAdd,
                 2,
                 false},
        KindCase{"transport_discovery_not_offered",
                 {0x01, 0x57, 0xFD, 0x03, 0x08, 0x00, 0x01},
                 HciCommandKind::kApcfOther,
                 0,
                 false},
        KindCase{"unknown_action",
                 {0x01, 0x57, 0xFD, 0x03, 0x03, 0x07, 0x01},
                 HciCommandKind::kApcfMalformed,
                 0,
                 false},
        KindCase{"not_apcf", {0x01, 0x03, 0x0C, 0x00}, HciCommandKind::kNotApcf, 0, false}),
    [](const testing::TestParamInfo<KindCase>& param) { return std::string(param.param.label); });

// A raw send's bytes as the HCI command they carry: the command code's
// place becomes the H4 command indicator, nothing else changes.
TEST(RawSendCommand, LeadsWithTheCommandIndicator) {
  const struct {
    Bytes raw;
    Bytes command;
  } kCases[] = {
      {{0x00, 0x57, 0xFD, 0x03, 0x05, 0x00, 0x04}, {0x01, 0x57, 0xFD, 0x03, 0x05, 0x00, 0x04}},
      {{0x01, 0x57, 0xFD, 0x03, 0x05, 0x00, 0x04}, {0x01, 0x57, 0xFD, 0x03, 0x05, 0x00, 0x04}},
      {{0x09, 0x01, 0x00}, {0x01, 0x01, 0x00}},
      {{0x00, 0x07}, {}},
      {{}, {}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(RawSendCommand(c.raw.data(), c.raw.size()), c.command) << ToHexForTest(c.raw);
  }
  EXPECT_TRUE(RawSendCommand(nullptr, 3).empty());
}

TEST(FeatureNames, NamesEachBitAndShowsTheRestInHex) {
  const std::pair<uint16_t, const char*> kCases[] = {
      {0x0000, "none"},
      {0x0040, "service data"},
      {0x0121, "broadcaster address, manufacturer data, AD type"},
      {0x8002, "service data change, 0x8000"},
      {0x0600, "0x0600"},
  };
  for (const auto& [features, names] : kCases) EXPECT_EQ(FeatureNames(features), names);
}

}  // namespace
}  // namespace ble

namespace ble {
namespace {

struct EncodeCase {
  const char* label;
  ApcfCondition condition;
  Bytes command;  // Empty: no command.
};

ApcfCondition Condition(ApcfKind kind, uint8_t index, Bytes pattern, Bytes mask,
                        uint8_t addressType = 0, uint8_t adType = 0) {
  ApcfCondition c{kind, index, std::move(pattern), std::move(mask)};
  c.addressType = addressType;
  c.adType = adType;
  return c;
}

class ApcfEncode : public testing::TestWithParam<EncodeCase> {};

TEST_P(ApcfEncode, WritesTheLayoutTheDecoderReads) {
  const EncodeCase& c = GetParam();
  const Bytes command = EncodeApcfAdd(c.condition);
  EXPECT_EQ(command, c.command);
  if (c.command.empty()) return;
  const std::optional<ApcfCondition> back = ParseApcfCommand(command.data(), command.size());
  ASSERT_TRUE(back);
  EXPECT_TRUE(SameEntry(*back, c.condition));
}

const Bytes kFossibot = {0x1B, 0xDE, 0x71, 0x5D, 0x91, 0xFC};  // FC:91:5D:71:DE:1B as sent.

INSTANTIATE_TEST_SUITE_P(
    Adds, ApcfEncode,
    testing::Values(
        // The test capture's own broadcaster address add (frame 139), either address type.
        EncodeCase{
            "capture_broadcaster_address",
            Condition(ApcfKind::kBroadcasterAddress, 4, kFossibot, Repeat(0xFF, 6), 2),
            {0x01, 0x57, 0xFD, 0x0A, 0x02, 0x00, 0x04, 0x1B, 0xDE, 0x71, 0x5D, 0x91, 0xFC, 0x02}},
        EncodeCase{"random_address",
                   Condition(ApcfKind::kBroadcasterAddress, 0, Seq(1, 6), Repeat(0xFF, 6), 1),
                   {0x01, 0x57, 0xFD, 0x0A, 0x02, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 0x01}},
        EncodeCase{"address_type_out_of_range",
                   Condition(ApcfKind::kBroadcasterAddress, 0, Seq(1, 6), Repeat(0xFF, 6), 3),
                   {}},
        EncodeCase{"address_of_five_bytes",
                   Condition(ApcfKind::kBroadcasterAddress, 0, Seq(1, 5), Repeat(0xFF, 5)),
                   {}},
        // Company 0x004C (little-endian first), then the data; the mask likewise.
        EncodeCase{"manufacturer_company_and_data",
                   Condition(ApcfKind::kManufacturerData, 3, {0x4C, 0x00, 0x02, 0x15},
                             {0xFF, 0xFF, 0xFF, 0x0F}),
                   {0x01, 0x57, 0xFD, 0x0B, 0x06, 0x00, 0x03, 0x4C, 0x00, 0x02, 0x15, 0xFF, 0xFF,
                    0xFF, 0x0F}},
        EncodeCase{"manufacturer_company_only",
                   Condition(ApcfKind::kManufacturerData, 1, {0xE0, 0x00}, {0xFF, 0xFF}),
                   {0x01, 0x57, 0xFD, 0x07, 0x06, 0x00, 0x01, 0xE0, 0x00, 0xFF, 0xFF}},
        EncodeCase{
            "manufacturer_longest",
            Condition(ApcfKind::kManufacturerData, 1, Seq(0, 29), Repeat(0xFF, 29)),
            Cat(Cat({0x01, 0x57, 0xFD, 61, 0x06, 0x00, 0x01}, Seq(0, 29)), Repeat(0xFF, 29))},
        EncodeCase{"manufacturer_too_long",
                   Condition(ApcfKind::kManufacturerData, 1, Seq(0, 30), Repeat(0xFF, 30)),
                   {}},
        EncodeCase{"mask_of_another_size",
                   Condition(ApcfKind::kManufacturerData, 1, Seq(0, 4), Repeat(0xFF, 3)),
                   {}},
        EncodeCase{"service_uuid16",
                   Condition(ApcfKind::kServiceUuid, 1, {0x0D, 0x18}, {0xFF, 0xFF}),
                   {0x01, 0x57, 0xFD, 0x07, 0x03, 0x00, 0x01, 0x0D, 0x18, 0xFF, 0xFF}},
        EncodeCase{"local_name",
                   Condition(ApcfKind::kLocalName, 2, {'T', 'h', 'e', 'r'}, Repeat(0xFF, 4)),
                   {0x01, 0x57, 0xFD, 0x07, 0x05, 0x00, 0x02, 'T', 'h', 'e', 'r'}},
        EncodeCase{"ad_type",
                   Condition(ApcfKind::kAdType, 5, {0xAA}, {0xF0}, 0, 0x16),
                   {0x01, 0x57, 0xFD, 0x07, 0x09, 0x00, 0x05, 0x16, 0x01, 0xAA, 0xF0}}),
    [](const testing::TestParamInfo<EncodeCase>& param) { return std::string(param.param.label); });

TEST(ApcfEncode, FilteringParametersReadBack) {
  // The test capture's filtering parameters for its broadcaster address
  // (frame 141): on found after 500 ms and one sighting, lost after 10 s.
  const Bytes captured = {0x01, 0x57, 0xFD, 0x12, 0x01, 0x00, 0x04, 0x01, 0x00, 0x11, 0x11,
                          0x01, 0x80, 0x01, 0xF4, 0x01, 0x01, 0x80, 0x10, 0x27, 0x02, 0x00};
  const HciCommand decoded = DecodeHciCommand(captured.data(), captured.size());
  ASSERT_TRUE(decoded.parameters);
  EXPECT_EQ(EncodeApcfFilterParameters(4, *decoded.parameters), captured);
  ApcfFilterParameters shortForm = *decoded.parameters;
  shortForm.trackingEntries.reset();
  Bytes expected(captured.begin(), captured.end() - 2);
  expected[3] = 0x10;
  EXPECT_EQ(EncodeApcfFilterParameters(4, shortForm), expected);
}

}  // namespace
}  // namespace ble
