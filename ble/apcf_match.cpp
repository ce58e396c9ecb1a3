// SPDX-License-Identifier: Apache-2.0
#include "apcf_match.h"

#include <algorithm>
#include <optional>
#include <string>

namespace ble {

namespace {

// The UUID size of a service data structure's type; 0 for another type.
size_t ServiceDataUuidSize(uint8_t type) {
  switch (type) {
    case kAdServiceData16:
      return 2;
    case kAdServiceData32:
      return 4;
    case kAdServiceData128:
      return 16;
    default:
      return 0;
  }
}

struct Outcome {
  CompareOutcome outcome;
  size_t at;
};

// How `size` bytes of content compare with the condition's pattern. A name
// is compared byte for byte: its mask is all 0xFF by construction, and a
// local name condition has no other meaning.
Outcome Compare(const ApcfCondition& condition, const uint8_t* content, size_t size) {
  const Bytes& pattern = condition.pattern;
  const bool masked = condition.kind != ApcfKind::kLocalName;
  const size_t overlap = std::min(size, pattern.size());
  for (size_t i = 0; i < overlap; ++i) {
    const uint8_t mask = masked ? condition.mask[i] : 0xFF;
    if (((content[i] ^ pattern[i]) & mask) != 0) return {CompareOutcome::kDiffers, i};
  }
  if (size < pattern.size()) return {CompareOutcome::kTooShort, size};
  return {CompareOutcome::kMatch, 0};
}

// Calls visit(field, content, size, uuidSize) for each piece of the report the
// condition is compared with, in order, until it returns true; returns
// whether one did. The one place that says what is compared with what.
template <typename Visit>
bool VisitCompared(const ApcfCondition& condition, const AdvertisingData& ad, Visit&& visit) {
  switch (condition.kind) {
    case ApcfKind::kServiceUuid:
    case ApcfKind::kSolicitationUuid: {
      const bool solicited = condition.kind == ApcfKind::kSolicitationUuid;
      const size_t size = condition.pattern.size();
      const std::vector<AdBytes>* list = nullptr;
      ComparedField field{};
      if (size == 2) {
        list = solicited ? &ad.solicited16 : &ad.services16;
        field = solicited ? ComparedField::kSolicited16 : ComparedField::kService16;
      } else if (size == 4) {
        list = solicited ? &ad.solicited32 : &ad.services32;
        field = solicited ? ComparedField::kSolicited32 : ComparedField::kService32;
      } else {
        list = solicited ? &ad.solicited128 : &ad.services128;
        field = solicited ? ComparedField::kSolicited128 : ComparedField::kService128;
      }
      return std::any_of(list->begin(), list->end(), [&](const AdBytes& uuid) {
        return uuid.size() == size && visit(field, uuid.data(), uuid.size(), 0);
      });
    }
    case ApcfKind::kLocalName: {
      const auto name = [&](ComparedField field, const std::optional<std::string>& text) {
        return text &&
               visit(field, reinterpret_cast<const uint8_t*>(text->data()), text->size(), 0);
      };
      return name(ComparedField::kCompleteName, ad.completeName) ||
             name(ComparedField::kShortName, ad.shortName);
    }
    case ApcfKind::kServiceData:
      return std::any_of(ad.structures.begin(), ad.structures.end(), [&](const AdStructure& s) {
        const size_t uuidSize = ServiceDataUuidSize(s.type);
        return uuidSize != 0 &&
               visit(ComparedField::kServiceData, s.content.data(), s.content.size(), uuidSize);
      });
    case ApcfKind::kManufacturerData:
    case ApcfKind::kAdType: {
      const uint8_t type = condition.kind == ApcfKind::kManufacturerData
                               ? static_cast<uint8_t>(kAdManufacturer)
                               : condition.adType;
      const ComparedField field = condition.kind == ApcfKind::kManufacturerData
                                      ? ComparedField::kManufacturerData
                                      : ComparedField::kAdStructure;
      return std::any_of(ad.structures.begin(), ad.structures.end(), [&](const AdStructure& s) {
        return s.type == type && visit(field, s.content.data(), s.content.size(), 0);
      });
    }
    default:
      // The broadcaster address is not in the advertising data, and a
      // sub-command that is no pattern feature compares nothing.
      return false;
  }
}

}  // namespace

const char* ComparedFieldName(ComparedField field) {
  switch (field) {
    case ComparedField::kService16:
      return "16-bit service UUID";
    case ComparedField::kService32:
      return "32-bit service UUID";
    case ComparedField::kService128:
      return "128-bit service UUID";
    case ComparedField::kSolicited16:
      return "16-bit solicited UUID";
    case ComparedField::kSolicited32:
      return "32-bit solicited UUID";
    case ComparedField::kSolicited128:
      return "128-bit solicited UUID";
    case ComparedField::kCompleteName:
      return "complete name";
    case ComparedField::kShortName:
      return "shortened name";
    case ComparedField::kServiceData:
      return "service data";
    case ComparedField::kManufacturerData:
      return "manufacturer data";
    case ComparedField::kAdStructure:
      return "AD structure";
  }
  return "field";
}

bool ConditionMatches(const ApcfCondition& condition, const AdvertisingData& ad) {
  return VisitCompared(condition, ad,
                       [&condition](ComparedField, const uint8_t* data, size_t size, size_t) {
                         return Compare(condition, data, size).outcome == CompareOutcome::kMatch;
                       });
}

bool AllConditionsMatch(const std::vector<ApcfCondition>& conditions, const AdvertisingData& ad) {
  return std::all_of(conditions.begin(), conditions.end(), [&ad](const ApcfCondition& condition) {
    return ConditionMatches(condition, ad);
  });
}

std::vector<Comparison> CompareCondition(const ApcfCondition& condition,
                                         const AdvertisingData& ad) {
  std::vector<Comparison> comparisons;
  VisitCompared(condition, ad,
                [&](ComparedField field, const uint8_t* data, size_t size, size_t uuidSize) {
                  const Outcome outcome = Compare(condition, data, size);
                  comparisons.push_back(
                      {field, Bytes(data, data + size), outcome.outcome, outcome.at, uuidSize});
                  return false;
                });
  return comparisons;
}

bool AddressMatches(const ApcfCondition& condition, const std::array<uint8_t, 6>& address,
                    uint8_t addressType) {
  if (condition.kind != ApcfKind::kBroadcasterAddress || condition.pattern.size() != 6) {
    return false;
  }
  if (condition.addressType != 2 && (addressType & 0x01) != condition.addressType) return false;
  return std::equal(address.begin(), address.end(), condition.pattern.begin());
}

ApcfFilterParameters ImpliedParameters(const std::vector<ApcfCondition>& conditions) {
  ApcfFilterParameters implied;
  for (const ApcfCondition& c : conditions) implied.features |= FeatureBit(c.kind);
  implied.listLogic = 0xFFFF;
  return implied;
}

}  // namespace ble
