#include "filter_set.h"

#include <algorithm>
#include <iterator>

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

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
    return AllConditionsMatch(group.conditions, ad);
  });
}

}  // namespace simhub
