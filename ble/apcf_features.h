// SPDX-License-Identifier: Apache-2.0
#pragma once

// One row per APCF feature: its sub-command, its bit in the feature
// selection, its names, the layout of its entries as sent and read, how
// they are compared with a report, and the tool's option that sends one.
// What differs between features is written here once; the decoder, the
// encoder, the hub's tables, the tools' texts and the Wireshark decoder's
// names (checked by a test) take it from the rows. A sub-command without a
// row is no pattern feature: it is refused, never taken for another.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

#include "ad_data.h"
#include "apcf_command.h"

namespace ble {

// The entry layouts after the action and the filter index. Decode: the
// entry those parameters hold (pattern, mask, address or AD type), nothing
// when they do not fit; its kind and index are the caller's. Encode: the
// parameters of an add of `condition`, false when it cannot be sent so.
namespace apcf_layout {
std::optional<ApcfCondition> DecodeAddress(const uint8_t* params, size_t size);
std::optional<ApcfCondition> DecodeUuid(const uint8_t* params, size_t size);
std::optional<ApcfCondition> DecodeName(const uint8_t* params, size_t size);
std::optional<ApcfCondition> DecodeManufacturer(const uint8_t* params, size_t size);
std::optional<ApcfCondition> DecodeServiceData(const uint8_t* params, size_t size);
std::optional<ApcfCondition> DecodeAdType(const uint8_t* params, size_t size);
bool EncodeAddress(const ApcfCondition& condition, Bytes& out);
bool EncodePatternAndMask(const ApcfCondition& condition, Bytes& out);
bool EncodeName(const ApcfCondition& condition, Bytes& out);
bool EncodeAdType(const ApcfCondition& condition, Bytes& out);
}  // namespace apcf_layout

// The piece of a report a condition is compared with.
enum class ComparedField : uint8_t {
  kService16,
  kService32,
  kService128,
  kSolicited16,
  kSolicited32,
  kSolicited128,
  kCompleteName,
  kShortName,
  kServiceData,
  kManufacturerData,
  kAdStructure,  // Of the entry's AD type.
};

// One piece of a report, as the report holds it.
struct ComparedPiece {
  ComparedField field;
  const uint8_t* content;
  size_t size;
  size_t uuidSize;  // Service data: the size of the UUID that leads `content`; 0 otherwise.
};

// Called for each piece in turn until it returns true. A function and its
// context rather than std::function: the hub judges every report through
// one, so it must cost no allocation and little more than a call.
struct PieceVisitor {
  bool (*visit)(void* context, const ComparedPiece& piece);
  void* context;
};

// What each feature compares its entries with (apcf_match.h states the
// rule): each visits, in the rule's order, the pieces of `ad` an entry of
// the feature is compared with, and returns whether a visit returned true.
namespace apcf_compare {
bool ServiceUuids(const ApcfCondition& condition, const AdvertisingData& ad, PieceVisitor visitor);
bool SolicitedUuids(const ApcfCondition& condition, const AdvertisingData& ad,
                    PieceVisitor visitor);
bool Names(const ApcfCondition& condition, const AdvertisingData& ad, PieceVisitor visitor);
bool ServiceData(const ApcfCondition& condition, const AdvertisingData& ad, PieceVisitor visitor);
bool Manufacturer(const ApcfCondition& condition, const AdvertisingData& ad, PieceVisitor visitor);
bool AdStructures(const ApcfCondition& condition, const AdvertisingData& ad, PieceVisitor visitor);
}  // namespace apcf_compare

// How a feature's pattern reads: what the tools write a condition, and a
// report's value, in.
enum class ApcfPatternForm : uint8_t {
  kNone,            // No entries.
  kAddress,         // Six address bytes as sent, and an address type.
  kListedUuid,      // One UUID as sent, of the service UUID lists.
  kSolicitedUuid,   // One UUID as sent, of the solicitation lists.
  kText,            // A name.
  kUuidAndData,     // A 16-bit UUID as sent, then data.
  kCompanyAndData,  // A company id, little-endian, then data.
  kTypedBytes,      // The content of a structure of the entry's AD type.
};

// The mistakes a pattern of a feature is often written with: the tools
// that explain a filter that matched nothing try those of its row.
enum ApcfMistake : uint8_t {
  // A UUID or its mask in the other byte order, the mask inverted, a short
  // UUID in a longer form.
  kMistakeUuidForm = 1 << 0,
  // A 16-bit UUID that reports carry as their service data's.
  kMistakeInServiceData = 1 << 1,
  // The leading UUID or company id swapped, repeated in the data or left
  // out; the data's mask inverted.
  kMistakeLeadForm = 1 << 2,
  // A service data UUID that reports list among their service UUIDs.
  kMistakeInServiceList = 1 << 3,
  // An address of the other type, or in the order it is sent.
  kMistakeAddressForm = 1 << 4,
  // A name in hex, in another case, starting later, or longer than advertised.
  kMistakeNameForm = 1 << 5,
};

// Sub-command 0x00 is enable: no feature's.
constexpr uint8_t kNoSubCommand = 0x00;

struct ApcfFeature {
  uint8_t subCommand;  // kNoSubCommand: a feature without entries of its own.
  uint16_t bit;        // In the feature selection and the list logic.
  const char* key;     // The trace's and the Wireshark decoder's field name.
  const char* title;   // The decoder's display name.
  const char* words;   // Inside a sentence.
  const char* option;  // The tool's option that sends one; empty: none does.
  std::optional<ApcfCondition> (*decode)(const uint8_t* params, size_t size);
  bool (*encode)(const ApcfCondition& condition, Bytes& out);
  // The pieces of the advertising data an entry is compared with; null for
  // a feature compared with none (the address, one without entries).
  bool (*compare)(const ApcfCondition& condition, const AdvertisingData& ad, PieceVisitor visitor);
  bool comparedWithData;  // False: with the report's address, not its data.
  bool masked;            // False: no mask is sent, and every byte is compared.
  ApcfPatternForm form;
  uint8_t mistakes;   // ApcfMistake bits.
  bool optionBySize;  // The option names the UUID's size: --uuid16, --uuid32, --uuid128.
  // Must match whatever the filter logic: ANDed with the rest, never ORed.
  bool alwaysAnd;
};

// In the order the decoder lists them.
inline constexpr ApcfFeature kApcfFeatures[] = {
    {0x02, kFeatureBroadcasterAddress, "broadcaster", "Broadcaster address", "broadcaster address",
     "--address", apcf_layout::DecodeAddress, apcf_layout::EncodeAddress, nullptr, false, true,
     ApcfPatternForm::kAddress, kMistakeAddressForm, false, true},
    {kNoSubCommand, kFeatureServiceDataChange, "service_data_change", "Service data change",
     "service data change", "", nullptr, nullptr, nullptr, true, true, ApcfPatternForm::kNone, 0,
     false, true},
    {0x03, kFeatureServiceUuid, "service_uuid", "Service UUID", "service UUID", "--uuid",
     apcf_layout::DecodeUuid, apcf_layout::EncodePatternAndMask, apcf_compare::ServiceUuids, true,
     true, ApcfPatternForm::kListedUuid, kMistakeUuidForm | kMistakeInServiceData, true, true},
    {0x04, kFeatureSolicitationUuid, "solicitation_uuid", "Solicitation UUID", "solicitation UUID",
     "--solicit", apcf_layout::DecodeUuid, apcf_layout::EncodePatternAndMask,
     apcf_compare::SolicitedUuids, true, true, ApcfPatternForm::kSolicitedUuid, kMistakeUuidForm,
     false, false},
    {0x05, kFeatureLocalName, "local_name", "Local name", "local name", "--name",
     apcf_layout::DecodeName, apcf_layout::EncodeName, apcf_compare::Names, true, false,
     ApcfPatternForm::kText, kMistakeNameForm, false, false},
    {0x06, kFeatureManufacturerData, "manufacturer_data", "Manufacturer data", "manufacturer data",
     "--manufacturer", apcf_layout::DecodeManufacturer, apcf_layout::EncodePatternAndMask,
     apcf_compare::Manufacturer, true, true, ApcfPatternForm::kCompanyAndData, kMistakeLeadForm,
     false, false},
    {0x07, kFeatureServiceData, "service_data", "Service data", "service data", "--service-data",
     apcf_layout::DecodeServiceData, apcf_layout::EncodePatternAndMask, apcf_compare::ServiceData,
     true, true, ApcfPatternForm::kUuidAndData, kMistakeLeadForm | kMistakeInServiceList, false,
     false},
    {0x09, kFeatureAdType, "ad_type", "AD type", "AD type", "", apcf_layout::DecodeAdType,
     apcf_layout::EncodeAdType, apcf_compare::AdStructures, true, true,
     ApcfPatternForm::kTypedBytes, 0, false, false},
};

// The features with entries of their own: the hub's tables, one each.
inline constexpr size_t kApcfPatternFeatures = [] {
  size_t count = 0;
  for (const ApcfFeature& feature : kApcfFeatures)
    count += feature.subCommand != kNoSubCommand ? 1 : 0;
  return count;
}();

// The bits of the features that must match whatever the filter logic.
inline constexpr uint16_t kApcfAlwaysAndBits = [] {
  uint16_t bits = 0;
  for (const ApcfFeature& feature : kApcfFeatures) {
    if (feature.alwaysAnd) bits |= feature.bit;
  }
  return bits;
}();

// The bits of those features.
inline constexpr uint16_t kApcfPatternBits = [] {
  uint16_t bits = 0;
  for (const ApcfFeature& feature : kApcfFeatures) {
    if (feature.subCommand != kNoSubCommand) bits |= feature.bit;
  }
  return bits;
}();

namespace apcf_rows {

// By sub-command: 1 + the pattern index of its row, 0 for a value without
// one. Asked for every entry the hub judges, so laid out when compiled and
// read inline.
inline constexpr std::array<uint8_t, 256> kPatternSlots = [] {
  std::array<uint8_t, 256> slots{};
  uint8_t index = 0;
  for (const ApcfFeature& feature : kApcfFeatures) {
    if (feature.subCommand != kNoSubCommand) slots[feature.subCommand] = ++index;
  }
  return slots;
}();

// By pattern index: the row.
inline constexpr std::array<uint8_t, kApcfPatternFeatures> kPatternRows = [] {
  std::array<uint8_t, kApcfPatternFeatures> rows{};
  size_t index = 0;
  for (size_t row = 0; row < std::size(kApcfFeatures); ++row) {
    if (kApcfFeatures[row].subCommand != kNoSubCommand) rows[index++] = static_cast<uint8_t>(row);
  }
  return rows;
}();

}  // namespace apcf_rows

// The row of a pattern sub-command; null for any other value.
inline const ApcfFeature* FindApcfPatternFeature(uint8_t subCommand) {
  const uint8_t slot = apcf_rows::kPatternSlots[subCommand];
  return slot == 0 ? nullptr : &kApcfFeatures[apcf_rows::kPatternRows[slot - 1]];
}
inline const ApcfFeature* FindApcfPatternFeature(ApcfKind kind) {
  return FindApcfPatternFeature(static_cast<uint8_t>(kind));
}

// Where a pattern sub-command's table lies among kApcfPatternFeatures, in
// the rows' order; nothing for any other value.
inline std::optional<size_t> ApcfPatternIndex(uint8_t subCommand) {
  const uint8_t slot = apcf_rows::kPatternSlots[subCommand];
  if (slot == 0) return std::nullopt;
  return slot - 1;
}
inline std::optional<size_t> ApcfPatternIndex(ApcfKind kind) {
  return ApcfPatternIndex(static_cast<uint8_t>(kind));
}

// The kinds of the pattern features, in the rows' order.
ApcfKind ApcfPatternKind(size_t index);

// Whether entries of `kind` are compared with a report's address (false
// for a kind without a row too).
inline bool ComparedWithAddress(ApcfKind kind) {
  const ApcfFeature* feature = FindApcfPatternFeature(kind);
  return feature != nullptr && !feature->comparedWithData;
}

}  // namespace ble
