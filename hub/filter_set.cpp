#include "filter_set.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

namespace {

bool MaskedEqual(const uint8_t* value, const Bytes& pattern, const Bytes& mask) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (((value[i] ^ pattern[i]) & mask[i]) != 0) return false;
  }
  return true;
}

bool AnyUuidMatches(const std::vector<Bytes>& uuids, const ApcfCondition& condition) {
  return std::any_of(uuids.begin(), uuids.end(), [&condition](const Bytes& uuid) {
    return uuid.size() == condition.pattern.size() &&
           MaskedEqual(uuid.data(), condition.pattern, condition.mask);
  });
}

const std::vector<Bytes>& UuidList(const AdvertisingData& ad, bool solicited, size_t size) {
  if (size == 2) return solicited ? ad.solicited16 : ad.services16;
  if (size == 4) return solicited ? ad.solicited32 : ad.services32;
  return solicited ? ad.solicited128 : ad.services128;
}

bool NameMatches(const std::optional<std::string>& name, const Bytes& prefix) {
  return name && name->size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), name->begin(),
                    [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

bool ServiceDataMatches(const AdvertisingData& ad, const ApcfCondition& condition) {
  return std::any_of(ad.serviceData.begin(), ad.serviceData.end(),
                     [&condition](const ServiceData& sd) {
                       Bytes content = sd.uuid;
                       content.insert(content.end(), sd.data.begin(), sd.data.end());
                       return content.size() >= condition.pattern.size() &&
                              MaskedEqual(content.data(), condition.pattern, condition.mask);
                     });
}

}  // namespace

bool ConditionMatches(const ApcfCondition& condition, const AdvertisingData& ad) {
  switch (condition.kind) {
    case ApcfKind::kServiceUuid:
    case ApcfKind::kSolicitationUuid:
      return AnyUuidMatches(
          UuidList(ad, condition.kind == ApcfKind::kSolicitationUuid, condition.pattern.size()),
          condition);
    case ApcfKind::kLocalName:
      return NameMatches(ad.completeName, condition.pattern) ||
             NameMatches(ad.shortName, condition.pattern);
    case ApcfKind::kServiceData:
      return ServiceDataMatches(ad, condition);
  }
  return false;
}

ApcfAddResult FilterSet::CanAdd(ApcfKind kind, uint8_t index) const {
  if (GroupAt(index) == groups_.size() && groups_.size() >= kApcfMaxFilterIndexes) {
    return ApcfAddResult::kNoFreeIndex;
  }
  if (KindCount(kind) >= kApcfMaxConditionsPerKind) return ApcfAddResult::kKindFull;
  return ApcfAddResult::kAdded;
}

ApcfAddResult FilterSet::Add(ApcfCondition condition) {
  const ApcfAddResult result = CanAdd(condition.kind, condition.filterIndex);
  if (result != ApcfAddResult::kAdded) return result;
  ++KindCount(condition.kind);
  ++size_;
  const size_t at = GroupAt(condition.filterIndex);
  if (at == groups_.size()) groups_.push_back({condition.filterIndex, {}});
  groups_[at].conditions.push_back(std::move(condition));
  return result;
}

void FilterSet::Clear() {
  groups_.clear();
  std::fill(std::begin(kindCounts_), std::end(kindCounts_), 0);
  size_ = 0;
}

size_t FilterSet::GroupAt(uint8_t index) const {
  size_t at = 0;
  while (at < groups_.size() && groups_[at].index != index) ++at;
  return at;
}

const std::vector<ApcfCondition>& FilterSet::ConditionsOf(uint8_t index) const {
  static const std::vector<ApcfCondition> kNone;
  const size_t at = GroupAt(index);
  return at < groups_.size() ? groups_[at].conditions : kNone;
}

bool FilterSet::Matches(const AdvertisingData& ad) const {
  if (groups_.empty()) return true;
  return std::any_of(groups_.begin(), groups_.end(), [&ad](const Group& group) {
    return std::all_of(
        group.conditions.begin(), group.conditions.end(),
        [&ad](const ApcfCondition& condition) { return ConditionMatches(condition, ad); });
  });
}

}  // namespace simhub
