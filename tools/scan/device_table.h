// SPDX-License-Identifier: Apache-2.0
#pragma once

// The devices a scan has heard: what each report adds to a device's
// statistics, and whether it changed the device enough for the --devices
// view to print it again (as bluetoothctl prints [NEW] and [CHG] lines).

#include <cstdint>
#include <map>
#include <string>

namespace scantool {

// A device's line is printed again when its RSSI has moved this far from the
// one last printed: the few dB every report jitters by stay quiet.
constexpr int kRssiChangeDb = 10;

struct DeviceStats {
  std::string name;  // The last name heard, escaped; empty when none yet.
  std::string addressType;
  std::string kind;  // The PDU kind of the last report.
  uint64_t reports = 0;
  int lastRssi = 0;
  int minRssi = 0;
  int maxRssi = 0;
  int64_t rssiSum = 0;
  double firstSeen = 0;  // Seconds, as the reports' times are printed.
  double lastSeen = 0;
  // What the --devices view last printed of it.
  std::string shownName;
  int shownRssi = 0;

  double AverageRssi() const {
    return reports == 0 ? 0.0 : static_cast<double>(rssiSum) / static_cast<double>(reports);
  }
};

enum class DeviceChange { kNone, kNew, kName, kRssi };

struct Sighting {
  std::string address;
  std::string addressType;
  std::string kind;
  std::string name;  // Empty when this report has none: the device keeps its name.
  int rssi = 0;
  double seconds = 0;
};

class DeviceTable {
 public:
  // Counts the report into its device's statistics; returns what changed
  // since the device was last shown (and takes the change as shown).
  DeviceChange Add(const Sighting& seen);
  const std::map<std::string, DeviceStats>& Devices() const { return devices_; }

 private:
  std::map<std::string, DeviceStats> devices_;
};

}  // namespace scantool
