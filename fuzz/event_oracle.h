// SPDX-License-Identifier: Apache-2.0
#pragma once

// Checks the event path against the envelope it was given: every advertising
// result must reach the report callback, in order, as the reports present
// among its first event_count. Decoded with the same message classes, so a
// malformed input decodes here exactly as it does in the library.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_platform.h"
#include "sns_client.pb.h"
#include "tavro_ble.pb.h"

namespace eventcheck {

inline std::vector<std::string>& Delivered() {
  static std::vector<std::string> delivered;
  return delivered;
}

inline void Record(const std::vector<uint8_t>& report) {
  Delivered().emplace_back(report.begin(), report.end());
}

inline std::vector<std::string> ExpectedReports(const uint8_t* data, size_t size) {
  std::vector<std::string> expected;
  if (size > static_cast<size_t>(INT_MAX)) return expected;
  sns_client_event_msg envelope;
  envelope.ParseFromArray(data, static_cast<int>(size));
  for (const auto& event : envelope.events()) {
    if (event.msg_id() != TAVRO_BLE_MSG_ID_ADV_RESULTS) continue;
    tavro_ble_adv_evt results;
    results.ParseFromString(event.payload());
    const auto present = static_cast<uint32_t>(results.events_size());
    const uint32_t count = results.event_count() < present ? results.event_count() : present;
    for (uint32_t j = 0; j < count; ++j) {
      expected.push_back(results.events(static_cast<int>(j)).data());
    }
  }
  return expected;
}

// Hands `size` bytes to the bound event callback and checks what came out.
inline void DeliverAndCheck(const uint8_t* data, size_t size, uint64_t timestamp) {
  Delivered().clear();
  fuzzplat::BoundEvent()(data, size, timestamp);
  FUZZ_CHECK(Delivered() == ExpectedReports(data, size));
}

}  // namespace eventcheck
