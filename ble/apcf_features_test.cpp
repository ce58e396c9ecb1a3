// SPDX-License-Identifier: Apache-2.0
// Every APCF feature row, walked: an add of one entry encodes and decodes
// back to it, matches one report through the row's matcher and misses a
// near one where the matcher says; and a sub-command without a row is refused, never taken for one
// that has a row.

#include "apcf_features.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>
#include <string>

#include "apcf_match.h"
#include "apcf_names.h"
#include "hex_text.h"

namespace ble {
namespace {

// One entry of a feature, a report it matches and one it just misses.
struct Sample {
  ApcfCondition condition;
  Bytes matching;  // Advertising data; for an address, unused.
  Bytes nearMiss;
  size_t missedAt;  // The pattern byte the near miss differs at.
};

constexpr std::array<uint8_t, 6> kAddress = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

ApcfCondition Entry(ApcfKind kind, Bytes pattern, uint8_t adType = 0) {
  ApcfCondition condition;
  condition.kind = kind;
  condition.filterIndex = 3;
  condition.mask.assign(pattern.size(), 0xFF);
  condition.pattern = std::move(pattern);
  condition.adType = adType;
  return condition;
}

std::optional<Sample> SampleOf(ApcfKind kind) {
  switch (kind) {
    case ApcfKind::kBroadcasterAddress: {
      ApcfCondition address = Entry(kind, Bytes(kAddress.begin(), kAddress.end()));
      address.addressType = 2;  // Either.
      return Sample{address, {}, {}, 0};
    }
    case ApcfKind::kServiceUuid:
      return Sample{Entry(kind, {0x0D, 0x18}), {3, 0x03, 0x0D, 0x18}, {3, 0x03, 0x0E, 0x18}, 0};
    case ApcfKind::kSolicitationUuid:
      return Sample{Entry(kind, {0x12, 0x18}), {3, 0x14, 0x12, 0x18}, {3, 0x14, 0x12, 0x19}, 1};
    case ApcfKind::kLocalName:
      return Sample{Entry(kind, {'T', 'h', 'e'}),
                    {5, 0x09, 'T', 'h', 'e', 'm'},
                    {5, 0x09, 'T', 'h', 'a', 'm'},
                    2};
    case ApcfKind::kManufacturerData:
      return Sample{Entry(kind, {0x4C, 0x00, 0x02}),
                    {5, 0xFF, 0x4C, 0x00, 0x02, 0x15},
                    {5, 0xFF, 0x4C, 0x00, 0x03, 0x15},
                    2};
    case ApcfKind::kServiceData:
      return Sample{Entry(kind, {0xAA, 0xFE, 0x10}),
                    {5, 0x16, 0xAA, 0xFE, 0x10, 0x00},
                    {5, 0x16, 0xAA, 0xFE, 0x20, 0x00},
                    2};
    case ApcfKind::kAdType:
      return Sample{
          Entry(kind, {0x01, 0x02}, 0x2A), {3, 0x2A, 0x01, 0x02}, {3, 0x2A, 0x01, 0x03}, 1};
    default:
      return std::nullopt;
  }
}

TEST(ApcfFeatures, EveryRowEncodesDecodesMatchesAndExplainsANearMiss) {
  std::set<uint8_t> subCommands;
  std::set<uint16_t> bits;
  for (const ApcfFeature& row : kApcfFeatures) {
    SCOPED_TRACE(row.key);
    EXPECT_TRUE(bits.insert(row.bit).second) << "one row a bit";
    EXPECT_EQ(FindApcfFeature(row.bit), &row);
    if (row.subCommand == kNoSubCommand) continue;
    EXPECT_TRUE(subCommands.insert(row.subCommand).second) << "one row a sub-command";
    const ApcfSubCommandName* named = FindApcfSubCommand(row.subCommand);
    ASSERT_NE(named, nullptr) << "the trace names its sub-command";
    EXPECT_STREQ(named->title, row.title) << "the decoder shows one name for both";
    const auto kind = static_cast<ApcfKind>(row.subCommand);
    EXPECT_EQ(FindApcfPatternFeature(kind), &row);
    EXPECT_EQ(FeatureBit(kind), row.bit);
    EXPECT_STREQ(ApcfKindWords(kind), row.words);
    const std::optional<Sample> sample = SampleOf(kind);
    ASSERT_TRUE(sample) << "a row without a sample here is untested";
    const ApcfCondition& c = sample->condition;

    // Failing beside another feature that matches, under OR: the index
    // fails only for a feature that must always match.
    const bool mustMatch = kind == ApcfKind::kBroadcasterAddress || kind == ApcfKind::kServiceUuid;
    const ApcfCondition beside = Entry(
        kind == ApcfKind::kLocalName ? ApcfKind::kManufacturerData : ApcfKind::kLocalName, {});
    ApcfFilterParameters either;
    either.features = static_cast<uint16_t>(row.bit | FeatureBit(beside.kind));
    either.filterLogic = ApcfLogic::kOr;
    EXPECT_EQ(SelectedFeaturesMatch(either, {c, beside},
                                    [&c](const ApcfCondition& e) { return e.kind != c.kind; }),
              !mustMatch);

    const Bytes command = EncodeApcfAdd(c);
    ASSERT_GT(command.size(), 7U);
    EXPECT_EQ(command[4], row.subCommand);
    const HciCommand decoded = DecodeHciCommand(command.data(), command.size());
    EXPECT_EQ(decoded.kind, HciCommandKind::kApcfAdd);
    ASSERT_TRUE(decoded.condition);
    EXPECT_TRUE(SameEntry(*decoded.condition, c)) << ToHex(command);

    EXPECT_EQ(row.compare != nullptr, row.comparedWithData) << "data rows say what they compare";
    if (!row.comparedWithData) {
      EXPECT_TRUE(AddressMatches(c, kAddress, 1));
      std::array<uint8_t, 6> other = kAddress;
      other[5] ^= 1;
      EXPECT_FALSE(AddressMatches(c, other, 1));
      continue;
    }
    EXPECT_TRUE(ConditionMatches(
        row, c, ParseAdvertisingData(sample->matching.data(), sample->matching.size())));
    const AdvertisingData near =
        ParseAdvertisingData(sample->nearMiss.data(), sample->nearMiss.size());
    EXPECT_FALSE(ConditionMatches(row, c, near));
    // With the differing byte masked out, the near miss matches where a mask is sent.
    ApcfCondition unmasked = c;
    unmasked.mask[sample->missedAt] = 0x00;
    EXPECT_EQ(ConditionMatches(row, unmasked, near), row.masked);
    const std::vector<Comparison> compared = CompareCondition(c, near);
    ASSERT_EQ(compared.size(), 1U);
    EXPECT_EQ(compared[0].outcome, CompareOutcome::kDiffers);
    EXPECT_EQ(compared[0].at, sample->missedAt);
  }
  EXPECT_EQ(subCommands.size(), kApcfPatternFeatures);
  EXPECT_EQ(bits.count(kFeatureServiceDataChange), 1U) << "a feature without entries has a row";
}

// 0x10 and 0x12 once shared slots with 0x00 and 0x02.
TEST(ApcfFeatures, ASubCommandWithoutARowIsRefused) {
  std::set<uint8_t> rows;
  for (const ApcfFeature& row : kApcfFeatures) {
    if (row.subCommand != kNoSubCommand) rows.insert(row.subCommand);
  }
  for (unsigned value = 0; value < 256; ++value) {
    const auto sub = static_cast<uint8_t>(value);
    if (rows.count(sub) != 0) continue;
    SCOPED_TRACE(value);
    EXPECT_EQ(FindApcfPatternFeature(sub), nullptr);
    EXPECT_FALSE(ApcfPatternIndex(sub));
    EXPECT_EQ(FeatureBit(static_cast<ApcfKind>(sub)), 0U);
    // An add laid out as a 16-bit UUID entry would be.
    const Bytes command = {0x01, 0x57, 0xFD, 0x07, sub, 0x00, 0x01, 0x0D, 0x18, 0xFF, 0xFF};
    const HciCommand decoded = DecodeHciCommand(command.data(), command.size());
    EXPECT_NE(decoded.kind, HciCommandKind::kApcfAdd);
    EXPECT_FALSE(decoded.condition);
    ApcfCondition c = Entry(static_cast<ApcfKind>(sub), {0x0D, 0x18});
    EXPECT_TRUE(EncodeApcfAdd(c).empty());
  }
}

}  // namespace
}  // namespace ble
