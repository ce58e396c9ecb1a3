#pragma once

// The filter engine of the simulated controller: the conditions added by APCF
// commands, grouped by filter index, and the rule that decides which
// advertising reports pass.
//
// Matching rule. A report passes when, for some filter index, every condition
// added under that index matches it; with no condition at all, every report
// passes. How one condition matches is ble/apcf_match.h's rule.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ad_data.h"
#include "apcf_command.h"
#include "apcf_match.h"

namespace simhub {

// The capacity of the controller's filter table, as a phone controller
// reports it: filter indices in use at once, and conditions of one kind (one
// APCF feature) across all indices.
constexpr size_t kApcfMaxFilterIndexes = 16;
constexpr size_t kApcfMaxConditionsPerKind = 32;

enum class ApcfAddResult : uint8_t {
  kAdded,
  kNoFreeIndex,  // A new filter index, and every index is in use.
  kKindFull,     // The conditions of this kind fill their table.
};

// The conditions a controller holds, grouped by filter index, within the
// capacity above. Adding appends in place: nothing held is copied.
class FilterSet {
 public:
  ApcfAddResult Add(ble::ApcfCondition condition);
  void Clear();
  bool Empty() const { return size_ == 0; }
  size_t Size() const { return size_; }
  // The conditions under `index`, in the order added; empty when it has none.
  const std::vector<ble::ApcfCondition>& ConditionsOf(uint8_t index) const;
  // The matching rule described at the top of this file.
  bool Matches(const ble::AdvertisingData& ad) const;

 private:
  struct Group {
    uint8_t index;
    std::vector<ble::ApcfCondition> conditions;
  };
  ApcfAddResult CanAdd(ble::ApcfKind kind, uint8_t index) const;
  // The position of `index` in groups_; groups_.size() when it has none.
  size_t GroupAt(uint8_t index) const;
  size_t& KindCount(ble::ApcfKind kind) { return kindCounts_[static_cast<uint8_t>(kind) & 0x07]; }
  size_t KindCount(ble::ApcfKind kind) const {
    return kindCounts_[static_cast<uint8_t>(kind) & 0x07];
  }

  std::vector<Group> groups_;  // At most kApcfMaxFilterIndexes.
  size_t kindCounts_[8] = {};  // By kind value; every kind is below 8.
  size_t size_ = 0;
};

}  // namespace simhub
