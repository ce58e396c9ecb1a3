// SPDX-License-Identifier: Apache-2.0
#include "messages.h"

#include <cstdio>

namespace testmsg {

namespace {

template <typename Message>
std::string Serialize(const Message& message) {
  std::string encoded;
  message.SerializeToString(&encoded);
  return encoded;
}

}  // namespace

std::string EventEnvelope(const std::vector<Event>& events) {
  sns_client_event_msg envelope;
  envelope.mutable_suid()->set_suid_low(1);
  envelope.mutable_suid()->set_suid_high(2);
  for (const Event& event : events) {
    auto* added = envelope.add_events();
    added->set_msg_id(event.msgId);
    added->set_timestamp(12345);
    added->set_payload(event.payload);
  }
  return Serialize(envelope);
}

std::string AdvResults(uint32_t eventCount, const std::vector<std::string>& reports) {
  tavro_ble_adv_evt results;
  results.set_event_count(eventCount);
  for (const std::string& report : reports) results.add_events()->set_data(report);
  return Serialize(results);
}

std::string ScanStartStatus(uint32_t status) {
  tavro_ble_scan_start_evt event;
  event.set_status(status);
  return Serialize(event);
}

std::string ScanStopStatus(uint32_t status) {
  tavro_ble_scan_stop_evt event;
  event.set_status(status);
  return Serialize(event);
}

std::string HciError(uint32_t sendEvent, int32_t error) {
  tavro_ble_error_event event;
  event.set_send_event(sendEvent);
  event.set_error(error);
  return Serialize(event);
}

std::string StdError(int32_t error) {
  sns_std_error_event event;
  event.set_error(error);
  return Serialize(event);
}

std::string RequestEnvelope(uint64_t suidLow, uint64_t suidHigh, uint32_t msgId,
                            const std::string& payload) {
  sns_client_request_msg expected;
  expected.mutable_suid()->set_suid_low(suidLow);
  expected.mutable_suid()->set_suid_high(suidHigh);
  expected.set_msg_id(msgId);
  expected.mutable_susp_config()->set_client_proc_type(0);
  expected.mutable_susp_config()->set_delivery_type(1);
  if (!payload.empty()) expected.mutable_request()->set_payload(payload);
  expected.mutable_request()->mutable_batching()->set_batch_period(0);
  return expected.SerializeAsString();
}

sns_client_request_msg DecodeRequest(const std::string& bytes) {
  sns_client_request_msg request;
  request.ParseFromString(bytes);
  return request;
}

std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char byte[4];
  for (char c : bytes) {
    std::snprintf(byte, sizeof(byte), out.empty() ? "%02X" : " %02X",
                  static_cast<unsigned>(static_cast<unsigned char>(c)));
    out += byte;
  }
  return out;
}

}  // namespace testmsg
