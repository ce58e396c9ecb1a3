// SPDX-License-Identifier: Apache-2.0
#pragma once

// Whether an advertising report passes a filter index: the controller's rule
// on a whole report (its address, RSSI and the advertiser's other PDU), and
// what an index remembers of a device between its reports. The simulated
// controller and the tools that check what it delivered judge by this one
// rule; which other PDU a report is paired with, and the tables, are theirs.
//
// An index passes a report when
//   - its delivery mode is not batched (batched reports wait for a batch
//     read, which is not offered, so they are not delivered);
//   - its selected features match (SelectedFeaturesMatch), an entry
//     matching either PDU's data; broadcaster entries match the address;
//   - with service data change selected, the device's service data differs
//     from what the index last saw of it (or it is new to the index);
//   - and its RSSI thresholds allow: immediate delivery needs RSSI >= high;
//     on-found delivery finds a device at RSSI >= high and keeps delivering
//     it while RSSI >= low.
// A report is tried on its own data first, then as one with the other PDU.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "ad_data.h"
#include "apcf_command.h"

namespace ble {

// A report as the filters see it. No address: broadcaster entries do not match.
struct FilteredReport {
  const AdvertisingData& ad;
  const std::array<uint8_t, 6>* address = nullptr;
  uint8_t addressType = 0;
  int8_t rssi = 127;  // 127: not available.
  // The advertiser's other PDU (its scan response, or the advertising PDU a
  // scan response answers), matched with this one as one advertiser.
  const AdvertisingData* other = nullptr;
};

// What one index remembers of one device.
struct DeviceMemory {
  bool found = false;                        // On-found delivery found it.
  bool seen = false;                         // Judged under the index before.
  std::vector<HeldServiceData> serviceData;  // Of its last report, copied: the report goes.
};

// What one index remembered of a device before it judged a report.
struct IndexMemory {
  uint8_t index = 0;
  DeviceMemory memory;
};

// What the indices remember of devices, by index and device key: at most
// `bound` of them, so memory stays bounded at any load; the one judged
// least recently is forgotten first, and is new when heard again.
class DeviceMemories {
 public:
  explicit DeviceMemories(size_t bound) : bound_(bound) {}
  // The memory of `device` under `index`, made when new; `now` orders the
  // forgetting (the caller's count of reports judged).
  DeviceMemory& Of(uint8_t index, uint64_t device, uint64_t now);
  // The memory under `index`, or null; nothing is made or marked.
  const DeviceMemory* Find(uint8_t index, uint64_t device) const;
  void ForgetIndex(uint8_t index);
  void Clear() { kept_.clear(); }

 private:
  struct Kept {
    DeviceMemory memory;
    uint64_t judged = 0;
  };
  size_t bound_;
  std::map<std::pair<uint8_t, uint64_t>, Kept> kept_;
};

// Whether an index with these parameters needs a DeviceMemory.
bool ReadsDeviceMemory(const ApcfFilterParameters& parameters);

enum class IndexVerdict : uint8_t {
  kFails,
  kOwnData,   // Passed on the report's own data.
  kOtherPdu,  // Passed only as one with the advertiser's other PDU.
  kCombined,  // The same, this PDU's own data matching some of the features.
};

// Judges `report` by one index (its parameters, or those its entries imply,
// and its entries) and, with `memory`, updates what it remembers of the
// device. Without `memory` the index has no recollection: service data
// counts as changed, on-found as immediate.
IndexVerdict JudgeIndex(const ApcfFilterParameters& parameters,
                        const std::vector<ApcfCondition>& conditions, const FilteredReport& report,
                        DeviceMemory* memory);

}  // namespace ble
