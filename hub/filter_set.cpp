// SPDX-License-Identifier: Apache-2.0
#include "filter_set.h"

#include <algorithm>
#include <iterator>

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

namespace {

constexpr ApcfKind kAllKinds[] = {ApcfKind::kBroadcasterAddress,
                                  ApcfKind::kServiceUuid,
                                  ApcfKind::kSolicitationUuid,
                                  ApcfKind::kLocalName,
                                  ApcfKind::kManufacturerData,
                                  ApcfKind::kServiceData,
                                  ApcfKind::kAdType};
// Features that always combine by AND; the rest follow the filter logic type.
constexpr uint16_t kAlwaysAnd =
    kFeatureBroadcasterAddress | kFeatureServiceDataChange | kFeatureServiceUuid;

bool EntryMatches(const ApcfCondition& condition, const ReportView& report) {
  if (condition.kind != ApcfKind::kBroadcasterAddress)
    return ConditionMatches(condition, report.ad);
  if (report.address == nullptr) return false;
  if (condition.addressType != 2 && (report.addressType & 0x01) != condition.addressType) {
    return false;
  }
  return std::equal(report.address->begin(), report.address->end(), condition.pattern.begin());
}

uint64_t AddressKey(const ReportView& report) {
  uint64_t key = report.addressType & 0x01;
  for (const uint8_t byte : *report.address) key = (key << 8) | byte;
  return key;
}

bool SameServiceData(const std::vector<ServiceData>& a, const std::vector<ServiceData>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const ServiceData& x, const ServiceData& y) {
                      return x.uuid == y.uuid && x.data == y.data;
                    });
}

uint8_t Clamp(size_t value) { return static_cast<uint8_t>(std::min<size_t>(value, 0xFF)); }

}  // namespace

ApcfAddResult FilterSet::CanAdd(ApcfKind kind, uint8_t index) const {
  if (GroupAt(index) == groups_.size() && groups_.size() >= capacity_.filterIndexes) {
    return ApcfAddResult::kNoFreeIndex;
  }
  if (KindCount(kind) >= capacity_.entriesPerFeature) return ApcfAddResult::kKindFull;
  return ApcfAddResult::kAdded;
}

ApcfAddResult FilterSet::Add(ApcfCondition condition, bool fromScan) {
  const ApcfAddResult result = CanAdd(condition.kind, condition.filterIndex);
  if (result != ApcfAddResult::kAdded) return result;
  ++KindCount(condition.kind);
  ++size_;
  const size_t at = GroupAt(condition.filterIndex);
  if (at == groups_.size()) groups_.push_back({condition.filterIndex, {}, {}, {}});
  groups_[at].conditions.push_back(std::move(condition));
  groups_[at].fromScan.push_back(fromScan);
  return result;
}

void FilterSet::EraseAt(Group& group, size_t at) {
  --KindCount(group.conditions[at].kind);
  --size_;
  group.conditions.erase(group.conditions.begin() + static_cast<std::ptrdiff_t>(at));
  group.fromScan.erase(group.fromScan.begin() + static_cast<std::ptrdiff_t>(at));
}

void FilterSet::DropEmptyGroups() {
  groups_.erase(
      std::remove_if(groups_.begin(), groups_.end(),
                     [](const Group& g) { return !g.parameters && g.conditions.empty(); }),
      groups_.end());
}

void FilterSet::DropScanEntries() {
  for (Group& group : groups_) {
    for (size_t at = group.conditions.size(); at-- > 0;) {
      if (group.fromScan[at]) EraseAt(group, at);
    }
  }
  DropEmptyGroups();
}

void FilterSet::Clear() {
  groups_.clear();
  std::fill(std::begin(kindCounts_), std::end(kindCounts_), 0);
  size_ = 0;
  tracks_.clear();
}

uint8_t FilterSet::ApplyAdd(const HciCommand& command, bool fromScan) {
  if (command.parameters) {
    const size_t at = GroupAt(command.filterIndex);
    if (at == groups_.size()) {
      if (groups_.size() >= capacity_.filterIndexes) return kApcfTableFull;
      groups_.push_back({command.filterIndex, command.parameters, {}, {}});
    } else {
      groups_[at].parameters = command.parameters;
    }
    tallies_.indexes[command.filterIndex].features = command.parameters->features;
    return kApcfSuccess;
  }
  return Add(*command.condition, fromScan) == ApcfAddResult::kAdded ? kApcfSuccess : kApcfTableFull;
}

uint8_t FilterSet::ApplyDelete(const HciCommand& command) {
  const size_t at = GroupAt(command.filterIndex);
  if (at == groups_.size()) return kApcfUnknownFilter;
  Group& group = groups_[at];
  if (!command.condition) {
    if (!group.parameters) return kApcfUnknownFilter;
    group.parameters.reset();
  } else {
    const auto found = std::find_if(
        group.conditions.begin(), group.conditions.end(),
        [&command](const ApcfCondition& held) { return SameEntry(held, *command.condition); });
    if (found == group.conditions.end()) return kApcfUnknownFilter;
    EraseAt(group, static_cast<size_t>(found - group.conditions.begin()));
  }
  DropEmptyGroups();
  return kApcfSuccess;
}

void FilterSet::ApplyClear(const HciCommand& command) {
  const bool parameters =
      command.subCommand == static_cast<uint8_t>(ApcfSubCommand::kFilterParameters);
  for (Group& group : groups_) {
    // Clearing filtering parameters empties them for every index.
    if (parameters) {
      group.parameters.reset();
      continue;
    }
    if (!command.allIndexes && group.index != command.filterIndex) continue;
    for (size_t at = group.conditions.size(); at-- > 0;) {
      if (static_cast<uint8_t>(group.conditions[at].kind) == command.subCommand) EraseAt(group, at);
    }
  }
  DropEmptyGroups();
}

uint8_t FilterSet::Available(uint8_t subCommand) const {
  if (subCommand == static_cast<uint8_t>(ApcfSubCommand::kFilterParameters)) {
    return Clamp(capacity_.filterIndexes - std::min(capacity_.filterIndexes, groups_.size()));
  }
  const size_t used = KindCount(static_cast<ApcfKind>(subCommand));
  return Clamp(capacity_.entriesPerFeature - std::min(capacity_.entriesPerFeature, used));
}

Bytes FilterSet::Apply(const HciCommand& command, bool fromScan) {
  uint8_t status = kApcfSuccess;
  switch (command.kind) {
    case HciCommandKind::kNotApcf:
      return {};
    case HciCommandKind::kApcfMalformed:
      if (!command.hasSubCommand) return {kApcfInvalidParameters};
      if (!command.hasAction || command.subCommand == 0x00 || command.subCommand == 0xFF) {
        return {kApcfInvalidParameters, command.subCommand};
      }
      return {kApcfInvalidParameters, command.subCommand, command.action,
              Available(command.subCommand)};
    case HciCommandKind::kApcfOther:
      return {kApcfUnknownCommand, command.subCommand};
    case HciCommandKind::kApcfEnable:
      enabled_ = command.enable != 0;
      return {kApcfSuccess, command.subCommand, command.enable};
    case HciCommandKind::kApcfReadFeatures:
      return {kApcfSuccess, command.subCommand, kApcfExtendedFeatures & 0xFF,
              kApcfExtendedFeatures >> 8};
    case HciCommandKind::kApcfAdd:
      status = ApplyAdd(command, fromScan);
      break;
    case HciCommandKind::kApcfDelete:
      status = ApplyDelete(command);
      break;
    case HciCommandKind::kApcfClear:
      ApplyClear(command);
      break;
  }
  return {status, command.subCommand, command.action, Available(command.subCommand)};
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

const ApcfFilterParameters* FilterSet::ParametersOf(uint8_t index) const {
  const size_t at = GroupAt(index);
  if (at == groups_.size() || !groups_[at].parameters) return nullptr;
  return &*groups_[at].parameters;
}

ApcfFilterParameters FilterSet::EffectiveParameters(const Group& group) {
  if (group.parameters) return *group.parameters;
  ApcfFilterParameters implicit;
  for (const ApcfCondition& c : group.conditions) implicit.features |= FeatureBit(c.kind);
  implicit.listLogic = 0xFFFF;
  return implicit;
}

bool FilterSet::GroupPasses(const Group& group, const ReportView& report, Track* track) {
  const ApcfFilterParameters p = EffectiveParameters(group);
  if (p.delivery == ApcfDelivery::kBatched) return false;

  bool andPart = true;
  bool anySelected = false;  // Of the features that follow the filter logic.
  bool orPart = false;
  bool allPart = true;
  for (const ApcfKind kind : kAllKinds) {
    const uint16_t bit = FeatureBit(kind);
    if ((p.features & bit) == 0) continue;
    bool held = false;
    bool any = false;
    bool all = true;
    for (const ApcfCondition& c : group.conditions) {
      if (c.kind != kind) continue;
      held = true;
      const bool matches = EntryMatches(c, report);
      any = any || matches;
      all = all && matches;
    }
    const bool matches = held && ((p.listLogic & bit) != 0 ? all : any);
    if ((kAlwaysAnd & bit) != 0) {
      andPart = andPart && matches;
    } else {
      anySelected = true;
      orPart = orPart || matches;
      allPart = allPart && matches;
    }
  }
  if ((p.features & kFeatureServiceDataChange) != 0 && track != nullptr) {
    const bool changed =
        !track->seen || !SameServiceData(track->serviceData, report.ad.serviceData);
    andPart = andPart && changed;
  }
  if (anySelected) andPart = andPart && (p.filterLogic == ApcfLogic::kAnd ? allPart : orPart);
  if (!andPart) return false;

  if (p.delivery == ApcfDelivery::kOnFound && track != nullptr) {
    track->found = track->found ? report.rssi >= p.rssiLow : report.rssi >= p.rssiHigh;
    return track->found;
  }
  return report.rssi >= p.rssiHigh;
}

bool FilterSet::Matches(const AdvertisingData& ad) const {
  if (!enabled_ || groups_.empty()) return true;
  const ReportView report{ad};
  return std::any_of(groups_.begin(), groups_.end(),
                     [&report](const Group& group) { return GroupPasses(group, report, nullptr); });
}

bool FilterSet::Passes(const ReportView& report) {
  if (!enabled_ || groups_.empty()) {
    ++tallies_.unfiltered;
    return true;
  }
  bool passes = false;
  for (const Group& group : groups_) {
    Track* track = nullptr;
    if (report.address != nullptr) track = &tracks_[{group.index, AddressKey(report)}];
    const bool passed = GroupPasses(group, report, track);
    passes = passed || passes;
    IndexTally& tally = tallies_.indexes[group.index];
    tally.features = EffectiveParameters(group).features;
    if (passed) ++tally.passed;
    if (track != nullptr) {
      track->seen = true;
      track->serviceData = report.ad.serviceData;
    }
  }
  if (!passes) ++tallies_.dropped;
  return passes;
}

}  // namespace simhub
