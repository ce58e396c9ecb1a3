// SPDX-License-Identifier: Apache-2.0
#include "apcf_features.h"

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

ApcfKind ApcfPatternKind(size_t index) {
  return static_cast<ApcfKind>(kApcfFeatures[apcf_rows::kPatternRows[index]].subCommand);
}

}  // namespace ble
