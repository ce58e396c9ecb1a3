// SPDX-License-Identifier: Apache-2.0
#pragma once

// The filter engine of the simulated controller: filtering parameters and
// pattern entries per filter index, set by APCF commands, and the rule that
// decides which advertising reports pass.
//
// Tables, as the controller profile has them (controller_profile.h).
// Filtering parameters take one place per filter index in use (an index in
// use holds parameters, or entries when those count); the entries take
// places in a table of their feature, in one pool, or in their index's
// table; identical entries of different indices take one place or one
// each. Every Command Complete of a table's sub-command answers its free
// places after the change, or before it. Deleting
// an index's filtering parameters frees the index and its entries in every
// table; clearing filtering parameters empties every table; clearing a
// feature empties that feature's entries of the index it names (of every
// index when it names none).
//
// Matching rule. With filtering disabled, or no filter index in use, every
// report passes. Otherwise a report passes when some filter index passes it.
// An advertiser's advertising PDU and its scan response are matched as one:
// an entry matches when it matches either PDU's data (ReportView::other), so
// a report passes on its own data or as the other PDU of a matched
// advertiser.
// An index passes a report when
//   - its delivery mode is not batched (batched reports wait for a batch
//     read, which this controller does not offer, so they are not delivered);
//   - its selected features combine as its logic says: broadcaster address,
//     service data change and service UUID must each match (always AND); the
//     others (solicitation UUID, local name, manufacturer data, service data,
//     AD type) combine by the filter logic type, OR or AND. A selected
//     feature matches when any of its entries under the index does (list
//     logic bit 0: OR) or all of them do (bit 1: AND); a selected feature
//     with no entries never matches. No feature selected passes everything;
//   - and its RSSI thresholds allow: immediate delivery needs RSSI >= high;
//     on-found delivery finds a device at RSSI >= high and keeps delivering
//     it while RSSI >= low (timeouts are not modelled).
// An index holding entries but no filtering parameters selects the features
// it holds, all AND, without thresholds: the scan start's filters come
// without parameters, and this is what the hub sets up for them.
//
// Entries compare their pattern with the report through their mask, bit by
// bit: a mask bit of 1 means "compare this bit".
//   - Broadcaster address: equal address; address type 2 takes either type.
//   - Service UUID / solicitation UUID: some UUID of the same size in the
//     report's service (complete or incomplete) or solicitation lists agrees.
//   - Local name: a prefix of the complete or the shortened name; an empty
//     pattern matches any report with a name.
//   - Manufacturer data, service data, AD type: some structure of that type
//     (0xFF; the service data types; the entry's type) at least as long as
//     the pattern agrees with it from its first content byte (company id,
//     UUID first). An empty pattern matches any such structure.
//   - Service data change (a feature without entries): the device's service
//     data differs from the last report seen from it under that index.
// What on-found delivery and service data change remember of a device is
// kept while the index's parameters ask for either, from the reports judged
// meanwhile; at most kMaxTrackedDevices devices over all indices are
// remembered (the one judged least recently is forgotten first, and is new
// when heard again).

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ad_data.h"
#include "apcf_command.h"
#include "apcf_features.h"
#include "apcf_judge.h"
#include "apcf_match.h"
#include "controller_profile.h"

namespace simhub {

// The capacity of a typical phone controller's filter table: filter indices
// in use at once, and entries of one feature across all indices.
constexpr size_t kApcfMaxFilterIndexes = 16;
constexpr size_t kApcfMaxConditionsPerKind = 32;

// The tables a controller counts places in, one slot each: the shared pool
// (whose size each index's table takes too), the filtering parameters, then
// each pattern feature's in the rows' order. Laid out by the rows: no
// sub-command can take another's slot.
constexpr size_t kPoolTable = 0;
constexpr size_t kParametersTable = 1;
constexpr size_t kApcfTables = 2 + ble::kApcfPatternFeatures;
constexpr size_t FeatureTable(size_t patternIndex) { return 2 + patternIndex; }
// The slot of a table named as TableOf names it below 0x100 (0 the pool,
// 0x01 the filtering parameters, a pattern sub-command its feature's);
// nothing for another value.
std::optional<size_t> TableSlot(unsigned table);
// Places held, by slot.
using TablePlaces = std::array<uint16_t, kApcfTables>;

// Table keys are sub-commands: no row may take the pool's or the
// parameters' own.
static_assert([] {
  size_t taken = 0;
  for (const ble::ApcfFeature& feature : ble::kApcfFeatures) {
    taken += feature.subCommand == kParametersTable ? 1 : 0;
  }
  return taken == 0;
}());

struct FilterCapacity {
  size_t filterIndexes = kApcfMaxFilterIndexes;
  size_t entriesPerFeature = kApcfMaxConditionsPerKind;
  // Per feature table, by ApcfPatternIndex; zero: entriesPerFeature.
  std::array<size_t, ble::kApcfPatternFeatures> featureEntries{};
  // The shared pool, and each index's table; zero: entriesPerFeature.
  size_t poolEntries = 0;
  size_t indexEntries = 0;
  size_t EntriesOf(ble::ApcfKind kind) const {
    const std::optional<size_t> at = ble::ApcfPatternIndex(kind);
    const size_t own = at ? featureEntries[*at] : 0;
    return own != 0 ? own : entriesPerFeature;
  }
};

// The pattern feature tables, in the rows' order.
constexpr std::array<ble::ApcfKind, ble::kApcfPatternFeatures> kApcfFeatureTables = [] {
  std::array<ble::ApcfKind, ble::kApcfPatternFeatures> kinds{};
  size_t at = 0;
  for (const ble::ApcfFeature& feature : ble::kApcfFeatures) {
    if (feature.subCommand != ble::kNoSubCommand) {
      kinds[at++] = static_cast<ble::ApcfKind>(feature.subCommand);
    }
  }
  return kinds;
}();

// Command Complete statuses, as HCI error codes.
constexpr uint8_t kApcfSuccess = 0x00;
constexpr uint8_t kApcfUnknownCommand = 0x01;  // A sub-command this controller lacks.
constexpr uint8_t kApcfUnknownFilter = 0x02;   // Delete of parameters or an entry not held.
constexpr uint8_t kApcfTableFull = 0x07;       // Memory capacity exceeded.
constexpr uint8_t kApcfInvalidParameters = 0x12;
constexpr uint8_t kApcfUnknownConnection = 0x02;  // What some controllers answer an absent delete.

// The extended features this controller reports: the AD type filter.
constexpr uint16_t kApcfExtendedFeatures = 0x0002;

enum class ApcfAddResult : uint8_t {
  kAdded,
  kNoFreeIndex,  // A new filter index, and every index is in use.
  kKindFull,     // The entries of this feature fill their table.
};

// Distinct advertisers by address (whatever its type), told apart up to
// `bound` of them; past it the count is a floor, so memory stays bounded
// at any load.
constexpr size_t kMaxTalliedDevices = 1 << 12;  // Those an index passed.
constexpr size_t kMaxHeardDevices = 1 << 16;    // Those heard.
// Devices (per index) whose on-found state and service data are remembered.
constexpr size_t kMaxTrackedDevices = 1 << 12;
uint64_t DeviceKey(const std::array<uint8_t, 6>& address);
struct DeviceTally {
  explicit DeviceTally(size_t most = kMaxTalliedDevices) : bound(most) {}
  void Note(uint64_t device);
  void Add(const DeviceTally& other);
  uint64_t Count() const { return devices.size(); }
  size_t bound;
  std::unordered_set<uint64_t> devices;
  bool more = false;  // A device past the bound was heard.
};

// What one filter index did: the features it selected when last set or
// consulted, the delivery its parameters asked for last, and the reports it
// passed, from how many devices.
struct IndexTally {
  uint16_t features = 0;
  uint64_t passed = 0;
  DeviceTally passedDevices;
  std::optional<ble::ApcfFilterParameters> parameters;  // The last set; none: never set.
};

// Reports seen by Judge, by outcome.
struct FilterTallies {
  std::map<uint8_t, IndexTally> indexes;  // Every index ever used.
  uint64_t heard = 0;                     // Every report judged.
  DeviceTally heardDevices{kMaxHeardDevices};
  uint64_t unfiltered = 0;  // Passed with filtering off or no index in use.
  uint64_t dropped = 0;     // Passed by no index.
  uint64_t ownData = 0;     // Passed by an index on the report's own data.
  uint64_t otherPdu = 0;    // Passed only with the advertiser's other PDU.
};

// Why a report was delivered, or not.
enum class PassReason : uint8_t {
  kDropped,     // No index passed it.
  kUnfiltered,  // Filtering off, or no index in use.
  kOwnData,     // An index passed it on its own data.
  kOtherPdu,    // An index passed it only with the advertiser's other PDU.
  kCombined,    // The same, its own data matching part of the index.
  kLeaked,      // No index passed it, but a leaking hub (a fault) delivered it.
};
// "dropped", "unfiltered", "own-data", "other-pdu", "combined", "leaked".
const char* PassReasonName(PassReason reason);

// A report as the engine sees it (apcf_judge.h).
using ReportView = ble::FilteredReport;

class FilterSet {
 public:
  explicit FilterSet(FilterCapacity capacity = {}, ControllerProfile profile = {})
      : capacity_(capacity), profile_(profile) {}

  // A filter index set before the capture began: filtering parameters that
  // pass every report (the capture's reports are what they passed), holding
  // `places[slot]` places of each entry table (by TableSlot of TableOf)
  // and, with `parametersPlace`, one filtering-parameters place.
  void Preset(uint8_t index, const TablePlaces& places, bool parametersPlace);
  // The table a sub-command's answer counts under the profile: 0x01 for
  // filtering parameters, the sub-command of a per-feature table, 0 for the
  // pool; per-index tables are keyed 0x100 + index.
  static unsigned TableOf(const ControllerProfile& profile, uint8_t subCommand, uint8_t index);
  // Places in use in the table TableOf gives.
  size_t InUse(unsigned table) const;

  // Applies one decoded APCF command and returns the return parameters of
  // the Command Complete event that answers it (status first). Entries a
  // scan start adds are marked, so that the next scan start replaces them.
  ble::Bytes Apply(const ble::HciCommand& command, bool fromScan = false);

  // Adds one pattern entry in place: nothing held is copied.
  ApcfAddResult Add(ble::ApcfCondition condition, bool fromScan = false);
  // Drops the entries scan starts added, keeping everything else.
  void DropScanEntries();
  void Clear();

  // A command's window opens: until it closes, a report the filters drop
  // passes when the filters as they are now pass it.
  void OpenWindow();
  void CloseWindow() { windowOpen_ = false; }

  bool Enabled() const { return enabled_; }
  // What read extended features answers.
  void SetExtendedFeatures(uint16_t features) { extendedFeatures_ = features; }
  // Its failing answer as a controller gave it (return parameters), over
  // the profile's.
  void SetFeaturesAnswer(ble::Bytes answer) { featuresAnswer_ = std::move(answer); }
  bool Empty() const { return size_ == 0; }
  // Pattern entries held, over all indices.
  size_t Size() const { return size_; }
  size_t EntriesOf(ble::ApcfKind kind) const { return KindCount(kind); }
  size_t IndexesInUse() const { return groups_.size(); }
  const FilterCapacity& Capacity() const { return capacity_; }
  const ControllerProfile& Profile() const { return profile_; }
  // The entries under `index`, in the order added; empty when it has none.
  const std::vector<ble::ApcfCondition>& ConditionsOf(uint8_t index) const;
  // The filtering parameters set for `index`, if any.
  const ble::ApcfFilterParameters* ParametersOf(uint8_t index) const;

  // The matching rule on a report's content alone: no address, no RSSI, and
  // no memory of earlier reports.
  bool Matches(const ble::AdvertisingData& ad) const;
  // The matching rule on a whole report, remembering what on-found delivery
  // and service data change need, and counting the outcome.
  // With `passedBy`, sets the indices that passed it (none when unfiltered);
  // with `remembered`, what each index that remembers devices held of this
  // one before (those with an address only).
  PassReason Judge(const ReportView& report, std::bitset<256>* passedBy = nullptr,
                   std::vector<ble::IndexMemory>* remembered = nullptr);
  bool Passes(const ReportView& report) { return Judge(report) != PassReason::kDropped; }
  const FilterTallies& Tallies() const { return tallies_; }

 private:
  struct Group {
    uint8_t index = 0;
    std::optional<ble::ApcfFilterParameters> parameters;
    std::vector<ble::ApcfCondition> conditions;
    std::vector<bool> fromScan;  // Beside conditions.
    // Beside conditions: how many times that entry was added. An entry added
    // again is held once, so a capture that adds one entry a million times
    // takes the memory of one; `entries` counts every copy.
    std::vector<uint32_t> copies;
    size_t entries = 0;
    // A preset index's places, by table slot, that no entry shows.
    TablePlaces hidden{};
    bool parametersPlace = true;
    // The parameters, or those implied by the conditions: kept by Refresh
    // whenever either changes, as every report is judged by them.
    ble::ApcfFilterParameters effective;
    void Refresh();
  };
  static Group NewGroup(uint8_t index);

  PassReason JudgeHere(const ReportView& report, std::bitset<256>* passedBy,
                       std::vector<ble::IndexMemory>* remembered);
  ApcfAddResult CanAdd(ble::ApcfKind kind, uint8_t index) const;
  uint8_t ApplyAdd(const ble::HciCommand& command, bool fromScan);
  uint8_t ApplyDelete(const ble::HciCommand& command);
  void ApplyClear(const ble::HciCommand& command);
  uint8_t Available(uint8_t subCommand, uint8_t index) const;
  size_t CapacityOf(unsigned table) const;
  bool TakesParametersPlace(const Group& group) const;
  // The key identical entries share; see ControllerProfile::sharedEntries.
  static ble::Bytes SharedKey(const ble::ApcfCondition& condition);
  void Forget(const ble::ApcfCondition& condition);
  uint8_t AbsentStatus() const;
  // Every copy of the entry at `at`, or with `oneCopy` one.
  void EraseAt(Group& group, size_t at, bool oneCopy = false);
  void DropEmptyGroups();
  // The position of `index` in groups_; groups_.size() when it has none.
  size_t GroupAt(uint8_t index) const;
  // Every kind held has a row: CanAdd refuses the others.
  static size_t PatternAt(ble::ApcfKind kind) { return ble::ApcfPatternIndex(kind).value_or(0); }
  size_t& KindCount(ble::ApcfKind kind) { return kindCounts_[PatternAt(kind)]; }
  size_t KindCount(ble::ApcfKind kind) const { return kindCounts_[PatternAt(kind)]; }

  FilterCapacity capacity_;
  ControllerProfile profile_;
  bool enabled_ = true;  // The hub turns filtering on for its scans.
  uint16_t extendedFeatures_ = kApcfExtendedFeatures;
  ble::Bytes featuresAnswer_;  // Empty: the profile's.
  std::vector<Group> groups_;
  // By ApcfPatternIndex.
  using ByFeature = std::array<size_t, ble::kApcfPatternFeatures>;
  ByFeature kindCounts_{};
  size_t size_ = 0;
  std::array<size_t, kApcfTables> hiddenCounts_{};  // Preset places by table slot.
  std::map<ble::Bytes, size_t> shared_;             // Identical entries, held how many times.
  ByFeature sharedKinds_{};                         // Distinct entries by feature.
  ble::DeviceMemories tracks_{kMaxTrackedDevices};
  FilterTallies tallies_;
  // Beside groups_: each group's tally, so judging a report looks no index
  // up. Map nodes stay put, so a pointer lives as long as the map; a copy
  // of this set starts empty, as its pointers would name the original's.
  struct TallyOf {
    uint8_t index;
    IndexTally* tally;
  };
  struct TallyCache {
    TallyCache() = default;
    TallyCache(const TallyCache& /*other*/) {}
    TallyCache& operator=(const TallyCache& /*other*/) {
      at.clear();
      return *this;
    }
    std::vector<TallyOf> at;
  };
  IndexTally& GroupTally(size_t position, uint8_t index) {
    // Checked against the group each time: groups come and go by index, and
    // a stale slot then costs one lookup, never a wrong count.
    const std::vector<TallyOf>& at = groupTallies_.at;
    if (position < at.size() && at[position].index == index && at[position].tally != nullptr) {
      return *at[position].tally;
    }
    return FindGroupTally(position, index);
  }
  IndexTally& FindGroupTally(size_t position, uint8_t index);
  TallyCache groupTallies_;
  std::shared_ptr<FilterSet> window_;  // The filters before the open window's command.
  bool windowOpen_ = false;
};

}  // namespace simhub
