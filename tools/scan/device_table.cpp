// SPDX-License-Identifier: Apache-2.0
#include "device_table.h"

#include <algorithm>
#include <cstdlib>

namespace scantool {

DeviceChange DeviceTable::Add(const Sighting& seen) {
  const auto [it, isNew] = devices_.try_emplace(seen.address);
  DeviceStats& stats = it->second;
  if (!seen.name.empty()) stats.name = seen.name;
  stats.addressType = seen.addressType;
  stats.kind = seen.kind;
  stats.lastRssi = seen.rssi;
  stats.minRssi = isNew ? seen.rssi : std::min(stats.minRssi, seen.rssi);
  stats.maxRssi = isNew ? seen.rssi : std::max(stats.maxRssi, seen.rssi);
  stats.rssiSum += seen.rssi;
  ++stats.reports;
  if (isNew) stats.firstSeen = seen.seconds;
  stats.lastSeen = seen.seconds;

  DeviceChange change = DeviceChange::kNone;
  if (isNew) {
    change = DeviceChange::kNew;
  } else if (stats.name != stats.shownName) {
    change = DeviceChange::kName;
  } else if (std::abs(seen.rssi - stats.shownRssi) >= kRssiChangeDb) {
    change = DeviceChange::kRssi;
  }
  if (change != DeviceChange::kNone) {
    stats.shownName = stats.name;
    stats.shownRssi = seen.rssi;
  }
  return change;
}

}  // namespace scantool
