// SPDX-License-Identifier: Apache-2.0
#include "apcf_features.h"

#include <array>

namespace ble {

namespace apcf_layout {

namespace {

constexpr size_t kAddressEntrySize = 7;  // Address and its type.
constexpr uint8_t kEitherAddressType = 2;

// A pattern and a mask of equal halves.
std::optional<ApcfCondition> Halves(const uint8_t* params, size_t size) {
  if (size % 2 != 0) return std::nullopt;
  ApcfCondition condition;
  condition.pattern.assign(params, params + size / 2);
  condition.mask.assign(params + size / 2, params + size);
  return condition;
}

void Append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace

std::optional<ApcfCondition> DecodeAddress(const uint8_t* params, size_t size) {
  if (size != kAddressEntrySize || params[6] > kEitherAddressType) return std::nullopt;
  ApcfCondition condition;
  condition.pattern.assign(params, params + 6);
  condition.mask.assign(6, 0xFF);
  condition.addressType = params[6];
  return condition;
}

std::optional<ApcfCondition> DecodeUuid(const uint8_t* params, size_t size) {
  if (size != 4 && size != 8 && size != 32) return std::nullopt;
  return Halves(params, size);
}

std::optional<ApcfCondition> DecodeName(const uint8_t* params, size_t size) {
  if (size > kApcfMaxPattern) return std::nullopt;
  ApcfCondition condition;
  condition.pattern.assign(params, params + size);
  condition.mask.assign(size, 0xFF);
  return condition;
}

std::optional<ApcfCondition> DecodeManufacturer(const uint8_t* params, size_t size) {
  // The company identifier leads the pattern, and its mask the mask.
  if (size < 4 || size > 2 * kApcfMaxPattern) return std::nullopt;
  return Halves(params, size);
}

std::optional<ApcfCondition> DecodeServiceData(const uint8_t* params, size_t size) {
  // The 16-bit UUID form (UUID, data, UUID mask, data mask) is itself a
  // pattern of UUID+data followed by its mask, so both forms split in halves.
  if (size > 2 * kApcfMaxPattern) return std::nullopt;
  return Halves(params, size);
}

std::optional<ApcfCondition> DecodeAdType(const uint8_t* params, size_t size) {
  // AD type, data length, data, mask.
  if (size < 2 || params[1] > kApcfMaxPattern || size != 2 + 2 * size_t{params[1]}) {
    return std::nullopt;
  }
  std::optional<ApcfCondition> condition = Halves(params + 2, size - 2);
  condition->adType = params[0];
  return condition;
}

bool EncodeAddress(const ApcfCondition& condition, Bytes& out) {
  if (condition.pattern.size() != 6 || condition.addressType > kEitherAddressType) return false;
  Append(out, condition.pattern);
  out.push_back(condition.addressType);
  return true;
}

bool EncodePatternAndMask(const ApcfCondition& condition, Bytes& out) {
  Append(out, condition.pattern);
  Append(out, condition.mask);
  return true;
}

bool EncodeName(const ApcfCondition& condition, Bytes& out) {
  Append(out, condition.pattern);
  return true;
}

bool EncodeAdType(const ApcfCondition& condition, Bytes& out) {
  if (condition.pattern.size() > kApcfMaxPattern) return false;
  out.push_back(condition.adType);
  out.push_back(static_cast<uint8_t>(condition.pattern.size()));
  return EncodePatternAndMask(condition, out);
}

}  // namespace apcf_layout

namespace {

// By sub-command: 1 + the pattern index of its row, 0 for a value without
// one. Asked for every condition the hub judges, so laid out when compiled.
constexpr std::array<uint8_t, 256> kPatternSlots = [] {
  std::array<uint8_t, 256> slots{};
  uint8_t index = 0;
  for (const ApcfFeature& feature : kApcfFeatures) {
    if (feature.subCommand != kNoSubCommand) slots[feature.subCommand] = ++index;
  }
  return slots;
}();

constexpr std::array<uint8_t, kApcfPatternFeatures> kPatternRows = [] {
  std::array<uint8_t, kApcfPatternFeatures> rows{};
  size_t index = 0;
  for (size_t row = 0; row < std::size(kApcfFeatures); ++row) {
    if (kApcfFeatures[row].subCommand != kNoSubCommand) rows[index++] = static_cast<uint8_t>(row);
  }
  return rows;
}();

}  // namespace

const ApcfFeature* FindApcfPatternFeature(uint8_t subCommand) {
  const uint8_t slot = kPatternSlots[subCommand];
  return slot == 0 ? nullptr : &kApcfFeatures[kPatternRows[slot - 1]];
}

std::optional<size_t> ApcfPatternIndex(uint8_t subCommand) {
  const uint8_t slot = kPatternSlots[subCommand];
  if (slot == 0) return std::nullopt;
  return slot - 1;
}

ApcfKind ApcfPatternKind(size_t index) {
  return static_cast<ApcfKind>(kApcfFeatures[kPatternRows[index]].subCommand);
}

}  // namespace ble
