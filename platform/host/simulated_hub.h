#pragma once

// A model of the sensor hub's BLE sensor, as a virtual controller models a
// Bluetooth controller: it checks each request, changes state and answers
// with an event.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sensor_uid.h"

namespace simhub {

using Clock = std::chrono::steady_clock;

// The SUID under which the hub offers "tavro_ble".
constexpr sensor_uid kBleSuid = {0x8d3a1c2b4e6f7081ULL, 0x0f1e2d3c4b5a6978ULL};

// The hub's answer to a lookup: kBleSuid for "tavro_ble", nothing otherwise.
std::vector<sensor_uid> LookupSuids(const std::string& datatype);

// Encodes one sns_client_event_msg holding a single event.
std::string EncodeEventEnvelope(uint32_t msgId, const std::string& payload);

class SimulatedHub {
 public:
  // Decodes one sns_client_request_msg and returns the event envelopes that
  // answer it, in order.
  std::vector<std::string> HandleRequest(const std::string& envelope);

  // When the next spontaneous event (advertising) is due, if any.
  std::optional<Clock::time_point> NextDue() const;
  // Events due at `now`.
  std::vector<std::string> Poll(Clock::time_point now);

 private:
  bool scanning_ = false;
};

}  // namespace simhub
