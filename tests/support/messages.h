// SPDX-License-Identifier: Apache-2.0
#pragma once

// Builders and decoders of the messages that cross the library's boundary.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sns_client.pb.h"
#include "tavro_ble.pb.h"

namespace testmsg {

// One event of an envelope: message id and payload bytes.
struct Event {
  uint32_t msgId;
  std::string payload;
};

std::string EventEnvelope(const std::vector<Event>& events);
std::string AdvResults(uint32_t eventCount, const std::vector<std::string>& reports);
std::string ScanStartStatus(uint32_t status);
std::string ScanStopStatus(uint32_t status);
std::string HciError(uint32_t sendEvent, int32_t error);
std::string StdError(int32_t error);

// The request envelope the library must send for `payload` (none when
// empty) with `msgId`, addressed to the SUID given by its halves.
std::string RequestEnvelope(uint64_t suidLow, uint64_t suidHigh, uint32_t msgId,
                            const std::string& payload);
sns_client_request_msg DecodeRequest(const std::string& bytes);

template <typename Message>
Message DecodePayload(const sns_client_request_msg& request) {
  Message message;
  message.ParseFromString(request.request().payload());
  return message;
}

std::string Bytes(std::initializer_list<uint8_t> bytes);
std::string Hex(const std::string& bytes);

}  // namespace testmsg
