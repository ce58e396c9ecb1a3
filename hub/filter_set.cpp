// SPDX-License-Identifier: Apache-2.0
#include "filter_set.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "adv_report.h"

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

namespace {

uint8_t Clamp(size_t value) { return static_cast<uint8_t>(std::min<size_t>(value, 0xFF)); }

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
    case PassReason::kCombined:
      return "combined";
    case PassReason::kLeaked:
      return "leaked";
  }
  return "dropped";
}

FilterSet::Group FilterSet::NewGroup(uint8_t index) {
  Group group;
  group.index = index;
  return group;
}

void FilterSet::Group::Refresh() {
  effective = parameters ? *parameters : ImpliedParameters(conditions);
}

unsigned FilterSet::TableOf(const ControllerProfile& profile, uint8_t subCommand, uint8_t index) {
  if (subCommand == static_cast<uint8_t>(ApcfSubCommand::kFilterParameters)) return subCommand;
  switch (profile.tables) {
    case TableLayout::kSharedPool:
      return 0;
    case TableLayout::kPerIndex:
      return 0x100U + index;
    case TableLayout::kPerFeature:
      break;
  }
  return subCommand;
}

std::optional<size_t> TableSlot(unsigned table) {
  if (table == kPoolTable || table == kParametersTable) return table;
  if (table > 0xFF) return std::nullopt;
  const std::optional<size_t> at = ApcfPatternIndex(static_cast<uint8_t>(table));
  if (!at) return std::nullopt;
  return FeatureTable(*at);
}

bool FilterSet::TakesParametersPlace(const Group& group) const {
  if (group.parameters) return group.parametersPlace;
  return profile_.entryOnlyIndexesCount && !group.conditions.empty();
}

size_t FilterSet::InUse(unsigned table) const {
  if (table == static_cast<uint8_t>(ApcfSubCommand::kFilterParameters)) {
    return static_cast<size_t>(
        std::count_if(groups_.begin(), groups_.end(),
                      [this](const Group& g) { return TakesParametersPlace(g); }));
  }
  if (table >= 0x100) {
    const size_t at = GroupAt(static_cast<uint8_t>(table - 0x100));
    return at < groups_.size() ? groups_[at].entries : 0;
  }
  const ByFeature& entries = profile_.sharedEntries ? sharedKinds_ : kindCounts_;
  if (table == kPoolTable) {
    size_t all = hiddenCounts_[kPoolTable];
    for (const size_t held : entries) all += held;
    return all;
  }
  const std::optional<size_t> at = ApcfPatternIndex(static_cast<uint8_t>(table));
  return at ? entries[*at] + hiddenCounts_[FeatureTable(*at)] : 0;
}

size_t FilterSet::CapacityOf(unsigned table) const {
  if (table == static_cast<uint8_t>(ApcfSubCommand::kFilterParameters)) {
    return capacity_.filterIndexes;
  }
  if (table >= 0x100 || table == 0) {
    const size_t own = table == 0 ? capacity_.poolEntries : capacity_.indexEntries;
    return own != 0 ? own : capacity_.entriesPerFeature;
  }
  return capacity_.EntriesOf(static_cast<ApcfKind>(table));
}

Bytes FilterSet::SharedKey(const ApcfCondition& condition) {
  // Joined in a string, then copied once: GCC 12 misreads each way of filling
  // a vector piece by piece (-Warray-bounds and -Wstringop-overflow at -O3, a
  // null dereference at -O1).
  std::string key;
  key.reserve(4 + condition.pattern.size() + condition.mask.size());
  key += static_cast<char>(condition.kind);
  key += static_cast<char>(condition.addressType);
  key += static_cast<char>(condition.adType);
  key += static_cast<char>(condition.pattern.size());
  key.append(condition.pattern.begin(), condition.pattern.end());
  key.append(condition.mask.begin(), condition.mask.end());
  return Bytes(key.begin(), key.end());
}

void FilterSet::Forget(const ApcfCondition& condition) {
  const auto held = shared_.find(SharedKey(condition));
  if (held == shared_.end()) return;
  if (--held->second == 0) {
    shared_.erase(held);
    --sharedKinds_[PatternAt(condition.kind)];
  }
}

void FilterSet::Preset(uint8_t index, const TablePlaces& places, bool parametersPlace) {
  size_t at = GroupAt(index);
  if (at == groups_.size()) groups_.push_back(NewGroup(index));
  Group& group = groups_[at];
  group.parameters = ApcfFilterParameters{};
  group.parametersPlace = parametersPlace;
  for (size_t table = 0; table < kApcfTables; ++table) {
    group.hidden[table] = static_cast<uint16_t>(group.hidden[table] + places[table]);
    hiddenCounts_[table] += places[table];
  }
  group.Refresh();
}

ApcfAddResult FilterSet::CanAdd(ApcfKind kind, uint8_t index) const {
  if (GroupAt(index) == groups_.size() && profile_.entryOnlyIndexesCount &&
      InUse(static_cast<uint8_t>(ApcfSubCommand::kFilterParameters)) >= capacity_.filterIndexes) {
    return ApcfAddResult::kNoFreeIndex;
  }
  // A kind without a row has no table to hold it.
  if (!ble::ApcfPatternIndex(kind)) return ApcfAddResult::kKindFull;
  const unsigned table = TableOf(profile_, static_cast<uint8_t>(kind), index);
  if (InUse(table) >= CapacityOf(table)) return ApcfAddResult::kKindFull;
  return ApcfAddResult::kAdded;
}

ApcfAddResult FilterSet::Add(ApcfCondition condition, bool fromScan) {
  if (profile_.sharedEntries && profile_.tables != TableLayout::kPerIndex &&
      shared_.count(SharedKey(condition)) != 0) {
    // An identical entry holds the place already.
  } else {
    const ApcfAddResult result = CanAdd(condition.kind, condition.filterIndex);
    if (result != ApcfAddResult::kAdded) return result;
  }
  ++KindCount(condition.kind);
  ++size_;
  const bool identicalHeld = ++shared_[SharedKey(condition)] > 1;
  if (!identicalHeld) ++sharedKinds_[PatternAt(condition.kind)];
  const size_t at = GroupAt(condition.filterIndex);
  if (at == groups_.size()) groups_.push_back(NewGroup(condition.filterIndex));
  Group& group = groups_[at];
  ++group.entries;
  // Looked for only when an identical entry is held somewhere: an add stays
  // constant time, and at most one scan of the index's distinct entries.
  for (size_t i = 0; identicalHeld && i < group.conditions.size(); ++i) {
    if (group.fromScan[i] == fromScan && SameEntry(group.conditions[i], condition)) {
      ++group.copies[i];
      return ApcfAddResult::kAdded;
    }
  }
  // Kept as Refresh would, without reading every entry again: an index
  // adds in constant time however many it holds.
  if (!group.parameters) {
    group.effective.features |= FeatureBit(condition.kind);
    group.effective.listLogic = 0xFFFF;
  }
  group.conditions.push_back(std::move(condition));
  group.fromScan.push_back(fromScan);
  group.copies.push_back(1);
  return ApcfAddResult::kAdded;
}

void FilterSet::EraseAt(Group& group, size_t at, bool oneCopy) {
  const uint32_t erased = oneCopy ? 1 : group.copies[at];
  for (uint32_t i = 0; i < erased; ++i) {
    --KindCount(group.conditions[at].kind);
    --size_;
    --group.entries;
    Forget(group.conditions[at]);
  }
  if ((group.copies[at] -= erased) != 0) return;  // Another copy holds: nothing changes.
  const auto offset = static_cast<std::ptrdiff_t>(at);
  group.conditions.erase(group.conditions.begin() + offset);
  group.fromScan.erase(group.fromScan.begin() + offset);
  group.copies.erase(group.copies.begin() + offset);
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
  kindCounts_ = {};
  hiddenCounts_ = {};
  sharedKinds_ = {};
  shared_.clear();
  size_ = 0;
  tracks_.Clear();
}

uint8_t FilterSet::AbsentStatus() const { return profile_.absentStatus; }

uint8_t FilterSet::ApplyAdd(const HciCommand& command, bool fromScan) {
  if (command.parameters) {
    size_t at = GroupAt(command.filterIndex);
    const bool newPlace = at == groups_.size() || !TakesParametersPlace(groups_[at]);
    if (newPlace &&
        InUse(static_cast<uint8_t>(ApcfSubCommand::kFilterParameters)) >= capacity_.filterIndexes) {
      return kApcfTableFull;
    }
    if (at == groups_.size()) {
      groups_.push_back(NewGroup(command.filterIndex));
      groups_.back().parameters = command.parameters;
    } else {
      groups_[at].parameters = command.parameters;
      groups_[at].parametersPlace = true;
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
  if (at == groups_.size()) return AbsentStatus();
  Group& group = groups_[at];
  if (!command.condition) {
    if (!group.parameters) return AbsentStatus();
    // The index goes, and its entries in every table with it.
    for (size_t i = group.conditions.size(); i-- > 0;) EraseAt(group, i);
    for (size_t table = 0; table < kApcfTables; ++table) {
      hiddenCounts_[table] -= group.hidden[table];
    }
    group.hidden = {};
    group.parameters.reset();
    group.Refresh();
    const uint8_t index = group.index;
    tracks_.ForgetIndex(index);
  } else {
    const auto found = std::find_if(
        group.conditions.begin(), group.conditions.end(),
        [&command](const ApcfCondition& held) { return SameEntry(held, *command.condition); });
    if (found == group.conditions.end()) return AbsentStatus();
    EraseAt(group, static_cast<size_t>(found - group.conditions.begin()), true);
  }
  DropEmptyGroups();
  return kApcfSuccess;
}

void FilterSet::ApplyClear(const HciCommand& command) {
  if (command.subCommand == static_cast<uint8_t>(ApcfSubCommand::kFilterParameters)) {
    // Every index goes, with every entry of every table.
    Clear();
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

uint8_t FilterSet::Available(uint8_t subCommand, uint8_t index) const {
  const bool filterParameters =
      subCommand == static_cast<uint8_t>(ApcfSubCommand::kFilterParameters);
  if (!filterParameters && !ble::ApcfPatternIndex(subCommand)) return 0;  // No table to hold it.
  const unsigned table = TableOf(profile_, subCommand, index);
  const size_t size = CapacityOf(table);
  return Clamp(size - std::min(size, InUse(table)));
}

Bytes FilterSet::Apply(const HciCommand& command, bool fromScan) {
  uint8_t status = kApcfSuccess;
  const uint8_t index = command.allIndexes ? 0 : command.filterIndex;
  switch (command.kind) {
    case HciCommandKind::kNotApcf:
      return {};
    case HciCommandKind::kApcfMalformed:
      if (!command.hasSubCommand) return {kApcfInvalidParameters};
      if (!command.hasAction || command.subCommand == 0x00 || command.subCommand == 0xFF) {
        return {kApcfInvalidParameters, command.subCommand};
      }
      return {kApcfInvalidParameters, command.subCommand, command.action,
              Available(command.subCommand, index)};
    case HciCommandKind::kApcfOther:
      return {kApcfUnknownCommand, command.subCommand};
    case HciCommandKind::kApcfEnable:
      enabled_ = command.enable != 0;
      return {kApcfSuccess, command.subCommand, command.enable};
    case HciCommandKind::kApcfReadFeatures:
      if (!featuresAnswer_.empty()) return featuresAnswer_;
      switch (profile_.features) {
        case FeaturesAnswer::kUnknownShort:
          return {kApcfUnknownCommand};
        case FeaturesAnswer::kInvalid:
          return {kApcfInvalidParameters, command.subCommand};
        case FeaturesAnswer::kFeatures:
          break;
      }
      return {kApcfSuccess, command.subCommand, static_cast<uint8_t>(extendedFeatures_ & 0xFF),
              static_cast<uint8_t>(extendedFeatures_ >> 8)};
    default:
      break;
  }
  const uint8_t before = Available(command.subCommand, index);
  if (command.kind == HciCommandKind::kApcfAdd) {
    status = ApplyAdd(command, fromScan);
  } else if (command.kind == HciCommandKind::kApcfDelete) {
    status = ApplyDelete(command);
  } else {
    ApplyClear(command);
  }
  const uint8_t spaces =
      profile_.counted == SpacesCounted::kBefore ? before : Available(command.subCommand, index);
  return {status, command.subCommand, command.action, spaces};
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

bool FilterSet::Matches(const AdvertisingData& ad) const {
  if (!enabled_ || groups_.empty()) return true;
  const ReportView report{ad};
  return std::any_of(groups_.begin(), groups_.end(), [&](const Group& group) {
    return JudgeIndex(group.effective, group.conditions, report, nullptr) != IndexVerdict::kFails;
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

void FilterSet::OpenWindow() {
  // What judges a report, and no more, into the last window's storage: a
  // window costs the filters held, not the devices remembered, and
  // allocates little once warm. A copy of this set shares it: not reused.
  if (window_ == nullptr || window_.use_count() > 1) {
    window_ = std::make_shared<FilterSet>(capacity_, profile_);
  }
  window_->enabled_ = enabled_;
  window_->groups_ = groups_;
  window_->tracks_.Clear();
  windowOpen_ = true;
}

PassReason FilterSet::Judge(const ReportView& report, std::bitset<256>* passedBy,
                            std::vector<IndexMemory>* remembered) {
  const PassReason reason = JudgeHere(report, passedBy, remembered);
  if (reason != PassReason::kDropped || !windowOpen_) return reason;
  const PassReason before = window_->JudgeHere(report, passedBy, remembered);
  if (before == PassReason::kDropped) return reason;
  --tallies_.dropped;
  ++(before == PassReason::kOtherPdu || before == PassReason::kCombined ? tallies_.otherPdu
     : before == PassReason::kUnfiltered                                ? tallies_.unfiltered
                                                                        : tallies_.ownData);
  return before;
}

IndexTally& FilterSet::FindGroupTally(size_t position, uint8_t index) {
  std::vector<TallyOf>& at = groupTallies_.at;
  if (position >= at.size()) at.resize(position + 1, TallyOf{index, nullptr});
  at[position] = {index, &tallies_.indexes[index]};
  return *at[position].tally;
}

PassReason FilterSet::JudgeHere(const ReportView& report, std::bitset<256>* passedBy,
                                std::vector<IndexMemory>* remembered) {
  if (passedBy != nullptr) passedBy->reset();
  if (remembered != nullptr) remembered->clear();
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
    DeviceMemory* memory = nullptr;
    if (report.address != nullptr && ReadsDeviceMemory(p)) {
      memory = &tracks_.Of(group.index, AdvertiserKey(*report.address, report.addressType),
                           tallies_.heard);
      if (remembered != nullptr) remembered->push_back({group.index, *memory});
    }
    const IndexVerdict verdict = JudgeIndex(p, group.conditions, report, memory);
    const bool passed = verdict != IndexVerdict::kFails;
    if (passed && passedBy != nullptr) passedBy->set(group.index);
    // Of the indices that passed it, the one it passed most on its own.
    if (verdict == IndexVerdict::kOwnData) {
      reason = PassReason::kOwnData;
    } else if (verdict == IndexVerdict::kCombined && reason != PassReason::kOwnData) {
      reason = PassReason::kCombined;
    } else if (verdict == IndexVerdict::kOtherPdu && reason == PassReason::kDropped) {
      reason = PassReason::kOtherPdu;
    }
    IndexTally& tally = GroupTally(static_cast<size_t>(&group - groups_.data()), group.index);
    tally.features = p.features;
    if (passed) {
      ++tally.passed;
      if (report.address != nullptr) tally.passedDevices.Note(device);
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
