// SPDX-License-Identifier: Apache-2.0
#include "filter_set.h"

#include <algorithm>
#include <iterator>

#include "adv_report.h"

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

namespace {

bool EntryMatches(const ApcfCondition& condition, const ReportView& report, bool withOther) {
  if (condition.kind != ApcfKind::kBroadcasterAddress) {
    return ConditionMatches(condition, report.ad) ||
           (withOther && report.other != nullptr && ConditionMatches(condition, *report.other));
  }
  return report.address != nullptr &&
         AddressMatches(condition, *report.address, report.addressType);
}

uint8_t Clamp(size_t value) { return static_cast<uint8_t>(std::min<size_t>(value, 0xFF)); }

// The service data a track compares is the report's, followed by its
// advertiser's other PDU's when matched as one (null: none).
const std::vector<ServiceData>* OtherServiceData(const ReportView& report, bool withOther) {
  return withOther && report.other != nullptr ? &report.other->serviceData : nullptr;
}

bool SameServiceData(const std::vector<HeldServiceData>& held, const ReportView& report,
                     bool withOther) {
  const auto same = [](const ServiceData& x, const HeldServiceData& y) {
    return x.uuid == y.uuid && x.data == y.data;
  };
  const std::vector<ServiceData>& own = report.ad.serviceData;
  const std::vector<ServiceData>* other = OtherServiceData(report, withOther);
  if (held.size() != own.size() + (other != nullptr ? other->size() : 0)) return false;
  return std::equal(own.begin(), own.end(), held.begin(), same) &&
         (other == nullptr ||
          std::equal(other->begin(), other->end(),
                     held.begin() + static_cast<std::ptrdiff_t>(own.size()), same));
}

// Assigned in place: a device's next report reuses the storage of its last.
void KeepServiceData(std::vector<HeldServiceData>& held, const ReportView& report, bool withOther) {
  const std::vector<ServiceData>& own = report.ad.serviceData;
  const std::vector<ServiceData>* other = OtherServiceData(report, withOther);
  held.resize(own.size() + (other != nullptr ? other->size() : 0));
  size_t i = 0;
  const auto keep = [&held, &i](const ServiceData& sd) {
    held[i].uuid.assign(sd.uuid.begin(), sd.uuid.end());
    held[i].data.assign(sd.data.begin(), sd.data.end());
    ++i;
  };
  std::for_each(own.begin(), own.end(), keep);
  if (other != nullptr) std::for_each(other->begin(), other->end(), keep);
}

// Whether an index with these parameters reads what it remembers of a device.
bool ReadsTracks(const ApcfFilterParameters& p) {
  return p.delivery == ApcfDelivery::kOnFound || (p.features & kFeatureServiceDataChange) != 0;
}

}  // namespace

const char* PassReasonName(PassReason reason) {
  switch (reason) {
    case PassReason::kDropped:
      return "dropped";
    case PassReason::kUnfiltered:
      return "unfiltered";
    case PassReason::kOwnData:
      return "own-data";
    case PassReason::kOtherPdu:
      return "other-pdu";
    case PassReason::kLeaked:
      return "leaked";
  }
  return "dropped";
}

void FilterSet::Group::Refresh() {
  effective = parameters ? *parameters : ImpliedParameters(conditions);
}

ApcfAddResult FilterSet::CanAdd(ApcfKind kind, uint8_t index) const {
  if (GroupAt(index) == groups_.size() && groups_.size() >= capacity_.filterIndexes) {
    return ApcfAddResult::kNoFreeIndex;
  }
  // A kind without a row has no table to hold it.
  if (!ble::ApcfPatternIndex(kind) || KindCount(kind) >= capacity_.EntriesOf(kind)) {
    return ApcfAddResult::kKindFull;
  }
  return ApcfAddResult::kAdded;
}

ApcfAddResult FilterSet::Add(ApcfCondition condition, bool fromScan) {
  const ApcfAddResult result = CanAdd(condition.kind, condition.filterIndex);
  if (result != ApcfAddResult::kAdded) return result;
  ++KindCount(condition.kind);
  ++size_;
  const size_t at = GroupAt(condition.filterIndex);
  if (at == groups_.size()) groups_.push_back({condition.filterIndex, {}, {}, {}, {}});
  groups_[at].conditions.push_back(std::move(condition));
  groups_[at].fromScan.push_back(fromScan);
  groups_[at].Refresh();
  return result;
}

void FilterSet::EraseAt(Group& group, size_t at) {
  --KindCount(group.conditions[at].kind);
  --size_;
  group.conditions.erase(group.conditions.begin() + static_cast<std::ptrdiff_t>(at));
  group.fromScan.erase(group.fromScan.begin() + static_cast<std::ptrdiff_t>(at));
  group.Refresh();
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
      groups_.push_back({command.filterIndex, command.parameters, {}, {}, {}});
    } else {
      groups_[at].parameters = command.parameters;
    }
    groups_[at].Refresh();
    IndexTally& tally = tallies_.indexes[command.filterIndex];
    tally.features = command.parameters->features;
    tally.parameters = command.parameters;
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
    // The index goes, and its entries in every table with it.
    for (size_t i = group.conditions.size(); i-- > 0;) EraseAt(group, i);
    group.parameters.reset();
    group.Refresh();
    const uint8_t index = group.index;
    tracks_.erase(tracks_.lower_bound({index, 0}), tracks_.upper_bound({index, UINT64_MAX}));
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
  if (command.subCommand == static_cast<uint8_t>(ApcfSubCommand::kFilterParameters)) {
    // Every index goes, with every entry of every table.
    groups_.clear();
    std::fill(std::begin(kindCounts_), std::end(kindCounts_), 0);
    size_ = 0;
    tracks_.clear();
    return;
  }
  // A feature's clear empties that feature's entries of the index it names,
  // or of every index when it names none.
  for (Group& group : groups_) {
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
  if (!ble::ApcfPatternIndex(subCommand)) return 0;  // No table: no place in one.
  const auto kind = static_cast<ApcfKind>(subCommand);
  const size_t size = capacity_.EntriesOf(kind);
  return Clamp(size - std::min(size, KindCount(kind)));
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
      return {kApcfSuccess, command.subCommand, static_cast<uint8_t>(extendedFeatures_ & 0xFF),
              static_cast<uint8_t>(extendedFeatures_ >> 8)};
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

bool FilterSet::GroupPasses(const Group& group, const ReportView& report, const Track* track,
                            bool withOther, bool& found) {
  const ApcfFilterParameters& p = group.effective;
  if (p.delivery == ApcfDelivery::kBatched) return false;

  bool andPart = SelectedFeaturesMatch(p, group.conditions, [&](const ApcfCondition& c) {
    return EntryMatches(c, report, withOther);
  });
  if ((p.features & kFeatureServiceDataChange) != 0 && track != nullptr) {
    const bool changed = !track->seen || !SameServiceData(track->serviceData, report, withOther);
    andPart = andPart && changed;
  }
  if (!andPart) return false;

  if (p.delivery == ApcfDelivery::kOnFound && track != nullptr) {
    found = track->found ? report.rssi >= p.rssiLow : report.rssi >= p.rssiHigh;
    return found;
  }
  return report.rssi >= p.rssiHigh;
}

bool FilterSet::Matches(const AdvertisingData& ad) const {
  if (!enabled_ || groups_.empty()) return true;
  const ReportView report{ad};
  bool found = false;
  return std::any_of(groups_.begin(), groups_.end(), [&](const Group& group) {
    return GroupPasses(group, report, nullptr, false, found);
  });
}

uint64_t DeviceKey(const std::array<uint8_t, 6>& address) {
  uint64_t key = 0;
  for (const uint8_t byte : address) key = key << 8 | byte;
  return key;
}

void DeviceTally::Note(uint64_t device) {
  if (devices.size() < bound) {
    devices.insert(device);
  } else if (!more && devices.count(device) == 0) {
    more = true;
  }
}

void DeviceTally::Add(const DeviceTally& other) {
  for (const uint64_t device : other.devices) Note(device);
  more = more || other.more;
}

FilterSet::Track& FilterSet::TrackOf(uint8_t index, const std::array<uint8_t, 6>& address,
                                     uint8_t addressType) {
  const TrackKey key{index, AdvertiserKey(address, addressType)};
  auto found = tracks_.find(key);
  if (found == tracks_.end()) {
    if (tracks_.size() >= kMaxTrackedDevices) {
      tracks_.erase(std::min_element(
          tracks_.begin(), tracks_.end(),
          [](const auto& a, const auto& b) { return a.second.judged < b.second.judged; }));
    }
    found = tracks_.emplace(key, Track{}).first;
  }
  found->second.judged = tallies_.heard;
  return found->second;
}

PassReason FilterSet::Judge(const ReportView& report, std::bitset<256>* passedBy) {
  if (passedBy != nullptr) passedBy->reset();
  ++tallies_.heard;
  const uint64_t device = report.address != nullptr ? DeviceKey(*report.address) : 0;
  if (report.address != nullptr) tallies_.heardDevices.Note(device);
  if (!enabled_ || groups_.empty()) {
    ++tallies_.unfiltered;
    return PassReason::kUnfiltered;
  }
  PassReason reason = PassReason::kDropped;
  for (const Group& group : groups_) {
    const ApcfFilterParameters& p = group.effective;
    Track* track = nullptr;
    if (report.address != nullptr && ReadsTracks(p)) {
      track = &TrackOf(group.index, *report.address, report.addressType);
    }
    // On its own data first; failing that, as one with the advertiser's other PDU.
    bool found = track != nullptr && track->found;
    bool withOther = false;
    bool passed = GroupPasses(group, report, track, false, found);
    if (!passed && report.other != nullptr) {
      found = track != nullptr && track->found;
      withOther = GroupPasses(group, report, track, true, found);
      passed = withOther;
    }
    if (passed && passedBy != nullptr) passedBy->set(group.index);
    if (passed) {
      reason = withOther && reason != PassReason::kOwnData ? PassReason::kOtherPdu
                                                           : PassReason::kOwnData;
    }
    IndexTally& tally = tallies_.indexes[group.index];
    tally.features = p.features;
    if (passed) {
      ++tally.passed;
      if (report.address != nullptr) tally.passedDevices.Note(device);
    }
    if (track != nullptr) {
      if (p.delivery == ApcfDelivery::kOnFound) track->found = found;
      KeepServiceData(track->serviceData, report, withOther);
      track->seen = true;
    }
  }
  switch (reason) {
    case PassReason::kDropped:
      ++tallies_.dropped;
      break;
    case PassReason::kOwnData:
      ++tallies_.ownData;
      break;
    default:
      ++tallies_.otherPdu;
      break;
  }
  return reason;
}

}  // namespace simhub
