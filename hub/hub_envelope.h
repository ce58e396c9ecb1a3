// SPDX-License-Identifier: Apache-2.0
#pragma once

// Where the hub model meets the platform's client API: its SUID type, the
// request and event envelopes and the standard error event. The rest of the
// hub speaks only the vendor messages and the codecs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sensor_uid.h"

namespace simhub {

// The SUID under which the hub offers "tavro_ble".
constexpr sensor_uid kBleSuid = {0x8d3a1c2b4e6f7081ULL, 0x0f1e2d3c4b5a6978ULL};

// The hub's answer to a lookup: kBleSuid for "tavro_ble", nothing otherwise.
std::vector<sensor_uid> LookupSuids(const std::string& datatype);

// One request as its envelope carries it.
struct HubRequest {
  uint32_t msgId = 0;
  std::string payload;
};

// Decodes one sns_client_request_msg; nothing when it does not parse.
std::optional<HubRequest> DecodeRequestEnvelope(const std::string& envelope);

// Encodes one sns_client_event_msg holding a single event.
std::string EncodeEventEnvelope(uint32_t msgId, const std::string& payload);

// The envelope of a standard error event (130) with this error.
std::string StdErrorEnvelope(int32_t error);

}  // namespace simhub
