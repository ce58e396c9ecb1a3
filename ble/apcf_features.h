// SPDX-License-Identifier: Apache-2.0
#pragma once

// One row per APCF feature: its sub-command, its bit in the feature
// selection, its names, the layout of its entries as sent and read, how
// they are compared with a report, and the tool's option that sends one.
// What differs between features is written here once; the decoder, the
// encoder, the hub's tables, the tools' texts and the Wireshark decoder's
// names (checked by a test) take it from the rows. A sub-command without a
// row is no pattern feature: it is refused, never taken for another.

#include <cstddef>
#include <cstdint>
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
  bool comparedWithData;  // False: with the report's address, not its data.
};

// In the order the decoder lists them.
inline constexpr ApcfFeature kApcfFeatures[] = {
    {0x02, kFeatureBroadcasterAddress, "broadcaster", "Broadcaster address", "broadcaster address",
     "--address", apcf_layout::DecodeAddress, apcf_layout::EncodeAddress, false},
    {kNoSubCommand, kFeatureServiceDataChange, "service_data_change", "Service data change",
     "service data change", "", nullptr, nullptr, true},
    {0x03, kFeatureServiceUuid, "service_uuid", "Service UUID", "service UUID", "--uuid",
     apcf_layout::DecodeUuid, apcf_layout::EncodePatternAndMask, true},
    {0x04, kFeatureSolicitationUuid, "solicitation_uuid", "Solicitation UUID", "solicitation UUID",
     "--solicit", apcf_layout::DecodeUuid, apcf_layout::EncodePatternAndMask, true},
    {0x05, kFeatureLocalName, "local_name", "Local name", "local name", "--name",
     apcf_layout::DecodeName, apcf_layout::EncodeName, true},
    {0x06, kFeatureManufacturerData, "manufacturer_data", "Manufacturer data", "manufacturer data",
     "--manufacturer", apcf_layout::DecodeManufacturer, apcf_layout::EncodePatternAndMask, true},
    {0x07, kFeatureServiceData, "service_data", "Service data", "service data", "--service-data",
     apcf_layout::DecodeServiceData, apcf_layout::EncodePatternAndMask, true},
    {0x09, kFeatureAdType, "ad_type", "AD type", "AD type", "", apcf_layout::DecodeAdType,
     apcf_layout::EncodeAdType, true},
};

// The features with entries of their own: the hub's tables, one each.
inline constexpr size_t kApcfPatternFeatures = [] {
  size_t count = 0;
  for (const ApcfFeature& feature : kApcfFeatures)
    count += feature.subCommand != kNoSubCommand ? 1 : 0;
  return count;
}();

// The bits of those features.
inline constexpr uint16_t kApcfPatternBits = [] {
  uint16_t bits = 0;
  for (const ApcfFeature& feature : kApcfFeatures) {
    if (feature.subCommand != kNoSubCommand) bits |= feature.bit;
  }
  return bits;
}();

// The row of a pattern sub-command; null for any other value.
const ApcfFeature* FindApcfPatternFeature(uint8_t subCommand);
inline const ApcfFeature* FindApcfPatternFeature(ApcfKind kind) {
  return FindApcfPatternFeature(static_cast<uint8_t>(kind));
}

// Where a pattern sub-command's table lies among kApcfPatternFeatures, in
// the rows' order; nothing for any other value.
std::optional<size_t> ApcfPatternIndex(uint8_t subCommand);
inline std::optional<size_t> ApcfPatternIndex(ApcfKind kind) {
  return ApcfPatternIndex(static_cast<uint8_t>(kind));
}

// The kinds of the pattern features, in the rows' order.
ApcfKind ApcfPatternKind(size_t index);

}  // namespace ble
