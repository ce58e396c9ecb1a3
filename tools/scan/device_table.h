// SPDX-License-Identifier: Apache-2.0
#pragma once

// The devices a scan has heard: what each report adds to a device's
// statistics, and whether it changed the device enough for the --devices
// view to print it again (as bluetoothctl prints [NEW] and [CHG] lines).
// The table's rows, sorted, are data (DeviceRows): the summary, the CSV file
// and any other page print the same numbers.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "adv_report.h"

namespace scantool {

// A device's line is printed again when its RSSI has moved this far from the
// one last printed: the few dB every report jitters by stay quiet.
constexpr int kRssiChangeDb = 10;

// The advertising interval is the median of a device's last this many gaps:
// a device heard for hours costs no more than one heard for a minute.
constexpr size_t kIntervalGaps = 1024;

// The devices tabled, the first heard: a capture of millions of addresses
// (rotating ones, or a hostile file) takes the memory of this many. Those
// heard past it are counted, devices and reports, not tabled; the devices
// told apart up to kMaxUntabledCounted of them, past which the count is a
// floor.
constexpr size_t kMaxTabledDevices = 10000;
constexpr size_t kMaxUntabledCounted = size_t{1} << 16;

struct DeviceStats {
  std::string name;  // The last name heard, escaped; empty when none yet.
  std::string addressType;
  std::string kind;  // The PDU kind of the last report.
  uint64_t reports = 0;
  uint64_t rssiReports = 0;  // Those with an RSSI: the others count in no RSSI figure.
  int lastRssi = ble::kNoRssi;
  int minRssi = 0;
  int maxRssi = 0;
  int64_t rssiSum = 0;
  double firstSeen = 0;  // Seconds, as the reports' times are printed.
  double lastSeen = 0;
  // Gaps between its advertising PDUs (scan responses left out), seconds:
  // the last kIntervalGaps of them, oldest overwritten first.
  std::vector<double> gaps;
  size_t nextGap = 0;
  std::optional<double> lastAdvertising;
  // What the --devices view last printed of it.
  std::string shownName;
  int shownRssi = 0;

  bool HasRssi() const { return rssiReports != 0; }
  double AverageRssi() const {
    return rssiReports == 0 ? 0.0 : static_cast<double>(rssiSum) / static_cast<double>(rssiReports);
  }
  // The median gap, seconds; empty before two advertising PDUs.
  std::optional<double> Interval() const;
};

// kUntabled: the device is past the table's cap, and counted only.
enum class DeviceChange { kNone, kNew, kName, kRssi, kUntabled };

struct Sighting {
  std::string address;
  std::string addressType;
  std::string kind;
  std::string name;  // Empty when this report has none: the device keeps its name.
  int rssi = 0;      // ble::kNoRssi: none.
  double seconds = 0;
  bool advertising = true;  // False for a scan response: no advertising interval of its own.
};

// The orders of --sort: strongest average RSSI, most reports, most recently
// seen first; address, first seen and name (unnamed last) ascending.
enum class DeviceSort { kAddress, kRssi, kCount, kFirst, kLast, kName };

// "rssi", "count", "address", "first", "last", "name".
std::optional<DeviceSort> ParseDeviceSort(const std::string& text);

class DeviceTable {
 public:
  // Counts the report into its device's statistics; returns what changed
  // since the device was last shown (and takes the change as shown).
  DeviceChange Add(const Sighting& seen);
  const std::map<std::string, DeviceStats>& Devices() const { return devices_; }
  // The devices heard past the cap, and their reports. Once UntabledFloor, a
  // floor: those told apart and the one heard beyond them.
  uint64_t UntabledDevices() const { return untabled_.size() + (untabledFloor_ ? 1 : 0); }
  bool UntabledFloor() const { return untabledFloor_; }
  uint64_t UntabledReports() const { return untabledReports_; }

 private:
  std::map<std::string, DeviceStats> devices_;
  std::unordered_set<uint64_t> untabled_;
  bool untabledFloor_ = false;
  uint64_t untabledReports_ = 0;
};

struct DeviceRow {
  const std::string* address;
  const DeviceStats* stats;
};

// The table's devices in `order`; ties keep the address order. Valid while
// the table is unchanged.
std::vector<DeviceRow> DeviceRows(const DeviceTable& table, DeviceSort order);

}  // namespace scantool
