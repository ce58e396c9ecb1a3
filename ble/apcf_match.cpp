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

// How `size` bytes of content compare with the condition's pattern; an
// entry of a feature sent without a mask compares every byte.
Outcome Compare(const ApcfCondition& condition, bool masked, const uint8_t* content, size_t size) {
  const Bytes& pattern = condition.pattern;
  const size_t overlap = std::min(size, pattern.size());
  for (size_t i = 0; i < overlap; ++i) {
    const uint8_t mask = masked ? condition.mask[i] : 0xFF;
    if (((content[i] ^ pattern[i]) & mask) != 0) return {CompareOutcome::kDiffers, i};
  }
  if (size < pattern.size()) return {CompareOutcome::kTooShort, size};
  return {CompareOutcome::kMatch, 0};
}

// The UUIDs of the pattern's size in one of two families of lists.
bool UuidLists(const ApcfCondition& condition, PieceVisitor visitor, const AdvertisingData& ad,
               bool solicited) {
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
    return uuid.size() == size &&
           visitor.visit(visitor.context, {field, uuid.data(), uuid.size(), 0});
  });
}

// The structures of one AD type.
bool StructuresOf(uint8_t type, ComparedField field, const AdvertisingData& ad,
                  PieceVisitor visitor) {
  return std::any_of(ad.structures.begin(), ad.structures.end(), [&](const AdStructure& s) {
    return s.type == type &&
           visitor.visit(visitor.context, {field, s.content.data(), s.content.size(), 0});
  });
}

}  // namespace

namespace apcf_compare {

bool ServiceUuids(const ApcfCondition& condition, const AdvertisingData& ad, PieceVisitor visitor) {
  return UuidLists(condition, visitor, ad, false);
}

bool SolicitedUuids(const ApcfCondition& condition, const AdvertisingData& ad,
                    PieceVisitor visitor) {
  return UuidLists(condition, visitor, ad, true);
}

bool Names(const ApcfCondition&, const AdvertisingData& ad, PieceVisitor visitor) {
  const auto name = [&](ComparedField field, const std::optional<std::string>& text) {
    return text &&
           visitor.visit(visitor.context,
                         {field, reinterpret_cast<const uint8_t*>(text->data()), text->size(), 0});
  };
  return name(ComparedField::kCompleteName, ad.completeName) ||
         name(ComparedField::kShortName, ad.shortName);
}

bool ServiceData(const ApcfCondition&, const AdvertisingData& ad, PieceVisitor visitor) {
  return std::any_of(ad.structures.begin(), ad.structures.end(), [&](const AdStructure& s) {
    const size_t uuidSize = ServiceDataUuidSize(s.type);
    return uuidSize != 0 &&
           visitor.visit(visitor.context, {ComparedField::kServiceData, s.content.data(),
                                           s.content.size(), uuidSize});
  });
}

bool Manufacturer(const ApcfCondition&, const AdvertisingData& ad, PieceVisitor visitor) {
  return StructuresOf(kAdManufacturer, ComparedField::kManufacturerData, ad, visitor);
}

bool AdStructures(const ApcfCondition& condition, const AdvertisingData& ad, PieceVisitor visitor) {
  return StructuresOf(condition.adType, ComparedField::kAdStructure, ad, visitor);
}

}  // namespace apcf_compare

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

bool ConditionMatches(const ApcfFeature& feature, const ApcfCondition& condition,
                      const AdvertisingData& ad) {
  if (feature.compare == nullptr) return false;
  struct Match {
    const ApcfCondition& condition;
    bool masked;
  } match{condition, feature.masked};
  const PieceVisitor visitor{
      [](void* context, const ComparedPiece& piece) {
        const auto& m = *static_cast<const Match*>(context);
        return Compare(m.condition, m.masked, piece.content, piece.size).outcome ==
               CompareOutcome::kMatch;
      },
      &match};
  return feature.compare(condition, ad, visitor);
}

bool ConditionMatches(const ApcfCondition& condition, const AdvertisingData& ad) {
  const ApcfFeature* feature = FindApcfPatternFeature(condition.kind);
  return feature != nullptr && ConditionMatches(*feature, condition, ad);
}

bool AllConditionsMatch(const std::vector<ApcfCondition>& conditions, const AdvertisingData& ad) {
  return std::all_of(conditions.begin(), conditions.end(), [&ad](const ApcfCondition& condition) {
    return ConditionMatches(condition, ad);
  });
}

std::vector<Comparison> CompareCondition(const ApcfCondition& condition,
                                         const AdvertisingData& ad) {
  std::vector<Comparison> comparisons;
  const ApcfFeature* feature = FindApcfPatternFeature(condition.kind);
  if (feature == nullptr || feature->compare == nullptr) return comparisons;
  struct Collect {
    const ApcfCondition& condition;
    bool masked;
    std::vector<Comparison>& out;
  } collect{condition, feature->masked, comparisons};
  const PieceVisitor visitor{
      [](void* context, const ComparedPiece& piece) {
        auto& c = *static_cast<Collect*>(context);
        const Outcome outcome = Compare(c.condition, c.masked, piece.content, piece.size);
        c.out.push_back({piece.field, Bytes(piece.content, piece.content + piece.size),
                         outcome.outcome, outcome.at, piece.uuidSize});
        return false;
      },
      &collect};
  feature->compare(condition, ad, visitor);
  return comparisons;
}

bool AddressMatches(const ApcfCondition& condition, const std::array<uint8_t, 6>& address,
                    uint8_t addressType) {
  if (!ComparedWithAddress(condition.kind) || condition.pattern.size() != 6) return false;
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
