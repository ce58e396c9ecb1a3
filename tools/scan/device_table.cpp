// SPDX-License-Identifier: Apache-2.0
#include "device_table.h"

#include <algorithm>
#include <cstdlib>

namespace scantool {

std::optional<double> DeviceStats::Interval() const {
  if (gaps.empty()) return std::nullopt;
  std::vector<double> sorted = gaps;
  const size_t middle = sorted.size() / 2;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(middle),
                   sorted.end());
  if (sorted.size() % 2 == 1) return sorted[middle];
  const double upper = sorted[middle];
  const double lower =
      *std::max_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(middle));
  return (lower + upper) / 2;
}

namespace {

// The address's 48 bits, from its text.
uint64_t AddressKey(const std::string& address) {
  uint64_t key = 0;
  for (const char c : address) {
    if (c == ':') continue;
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    key = key << 4 | static_cast<uint64_t>(digit & 0x0F);
  }
  return key;
}

}  // namespace

DeviceChange DeviceTable::Add(const Sighting& seen) {
  if (devices_.size() >= kMaxTabledDevices && devices_.count(seen.address) == 0) {
    ++untabledReports_;
    if (untabled_.size() < kMaxUntabledCounted) {
      untabled_.insert(AddressKey(seen.address));
    } else if (untabled_.count(AddressKey(seen.address)) == 0) {
      untabledFloor_ = true;
    }
    return DeviceChange::kUntabled;
  }
  const auto [it, isNew] = devices_.try_emplace(seen.address);
  DeviceStats& stats = it->second;
  if (!seen.name.empty()) stats.name = seen.name;
  stats.addressType = seen.addressType;
  stats.kind = seen.kind;
  stats.lastRssi = seen.rssi;
  const bool hasRssi = seen.rssi != ble::kNoRssi;
  if (hasRssi) {
    const bool first = stats.rssiReports == 0;
    stats.minRssi = first ? seen.rssi : std::min(stats.minRssi, seen.rssi);
    stats.maxRssi = first ? seen.rssi : std::max(stats.maxRssi, seen.rssi);
    stats.rssiSum += seen.rssi;
    ++stats.rssiReports;
  }
  ++stats.reports;
  if (isNew) stats.firstSeen = seen.seconds;
  stats.lastSeen = seen.seconds;
  if (seen.advertising) {
    if (stats.lastAdvertising) {
      const double gap = seen.seconds - *stats.lastAdvertising;
      if (stats.gaps.size() < kIntervalGaps) {
        stats.gaps.push_back(gap);
      } else {
        stats.gaps[stats.nextGap] = gap;
        stats.nextGap = (stats.nextGap + 1) % kIntervalGaps;
      }
    }
    stats.lastAdvertising = seen.seconds;
  }

  DeviceChange change = DeviceChange::kNone;
  if (isNew) {
    change = DeviceChange::kNew;
  } else if (stats.name != stats.shownName) {
    change = DeviceChange::kName;
  } else if (hasRssi && stats.shownRssi != ble::kNoRssi &&
             std::abs(seen.rssi - stats.shownRssi) >= kRssiChangeDb) {
    change = DeviceChange::kRssi;
  }
  if (change != DeviceChange::kNone) {
    stats.shownName = stats.name;
    stats.shownRssi = seen.rssi;
  } else if (hasRssi && stats.shownRssi == ble::kNoRssi) {
    // The first RSSI heard is the one later steps are measured from.
    stats.shownRssi = seen.rssi;
  }
  return change;
}

std::optional<DeviceSort> ParseDeviceSort(const std::string& text) {
  static const std::pair<const char*, DeviceSort> kNames[] = {
      {"address", DeviceSort::kAddress}, {"rssi", DeviceSort::kRssi}, {"count", DeviceSort::kCount},
      {"first", DeviceSort::kFirst},     {"last", DeviceSort::kLast}, {"name", DeviceSort::kName}};
  for (const auto& [name, order] : kNames) {
    if (text == name) return order;
  }
  return std::nullopt;
}

std::vector<DeviceRow> DeviceRows(const DeviceTable& table, DeviceSort order) {
  std::vector<DeviceRow> rows;
  rows.reserve(table.Devices().size());
  for (const auto& [address, stats] : table.Devices()) rows.push_back({&address, &stats});
  const auto before = [order](const DeviceRow& a, const DeviceRow& b) {
    const DeviceStats& x = *a.stats;
    const DeviceStats& y = *b.stats;
    switch (order) {
      case DeviceSort::kAddress:
        return false;  // The map's order already.
      case DeviceSort::kRssi:
        // Devices without any RSSI go last.
        if (x.HasRssi() != y.HasRssi()) return x.HasRssi();
        return x.AverageRssi() > y.AverageRssi();
      case DeviceSort::kCount:
        return x.reports > y.reports;
      case DeviceSort::kFirst:
        return x.firstSeen < y.firstSeen;
      case DeviceSort::kLast:
        return x.lastSeen > y.lastSeen;
      case DeviceSort::kName:
        if (x.name.empty() != y.name.empty()) return !x.name.empty();
        return x.name < y.name;
    }
    return false;
  };
  std::stable_sort(rows.begin(), rows.end(), before);
  return rows;
}

}  // namespace scantool
