// SPDX-License-Identifier: Apache-2.0
// Request envelopes into the simulated hub, with time passing between them
// so that a scan's advertising is polled under the filters in force.
//
// Input, per request until the input ends (at most kMaxRequests): a byte of
// milliseconds that pass on the hub's clock first, a 16-bit length and that
// many bytes of request envelope.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_platform.h"
#include "simulated_hub.h"
#include "sns_client.pb.h"
#include "tavro_ble.pb.h"

namespace {

constexpr int kMaxRequests = 16;

// Every event the hub sends must decode, and advertising results must hold
// the reports they count, no more than a batch.
void CheckEvents(const std::vector<std::string>& envelopes, size_t maxBatch) {
  for (const std::string& encoded : envelopes) {
    sns_client_event_msg envelope;
    FUZZ_CHECK(envelope.ParseFromString(encoded));
    for (const auto& event : envelope.events()) {
      if (event.msg_id() != TAVRO_BLE_MSG_ID_ADV_RESULTS) continue;
      tavro_ble_adv_evt results;
      FUZZ_CHECK(results.ParseFromString(event.payload()));
      FUZZ_CHECK(results.event_count() == static_cast<uint32_t>(results.events_size()));
      FUZZ_CHECK(results.event_count() <= maxBatch);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  simhub::HubOptions options;
  options.speed = 10.0;  // A few seconds of timeline at most per input.
  options.errorEventsOnStart = (size & 1) != 0;
  simhub::SimulatedHub hub(options);
  simhub::Clock::time_point now = simhub::Clock::now();
  for (int i = 0; i < kMaxRequests && !in.Empty(); ++i) {
    now += std::chrono::milliseconds(in.Byte());
    CheckEvents(hub.Poll(now), options.maxBatch);
    CheckEvents(hub.HandleRequest(in.LongString()), options.maxBatch);
  }
  return 0;
}
