// SPDX-License-Identifier: Apache-2.0
// Well-formed event envelopes whose payloads come from the input, for every
// message id the library handles and a few it does not.
//
// Input, per event until the input ends (at most kMaxEvents):
//   selector byte: bits 0-2 pick the message id from kMsgIds (6 and 7: a
//     32-bit id follows); bit 7 on 1102 builds a structured advertising result (event
//     count: a byte, or a 32-bit value when bit 6 is set; a byte with the
//     number of reports, each a length byte and its bytes); otherwise bit 5
//     leaves the payload out and a 16-bit length and that many payload bytes
//     follow.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "event_oracle.h"
#include "fuzz_input.h"
#include "fuzz_platform.h"
#include "sns_client.pb.h"
#include "tavro_ble.pb.h"

namespace {

constexpr int kMaxEvents = 8;
// The standard error, the sensor's events, and an id nobody sends.
constexpr uint32_t kMsgIds[] = {
    SNS_CLIENT_MSG_ID_STD_ERROR,       TAVRO_BLE_MSG_ID_ADV_RESULTS,
    TAVRO_BLE_MSG_ID_HCI_ERROR,        TAVRO_BLE_MSG_ID_SCAN_START_STATUS,
    TAVRO_BLE_MSG_ID_SCAN_STOP_STATUS, 1105};

std::string StructuredAdvResults(FuzzInput& in, uint8_t selector) {
  tavro_ble_adv_evt results;
  results.set_event_count((selector & 0x40) != 0 ? in.U32() : in.Byte());
  const int reports = in.Byte() % 17;
  for (int i = 0; i < reports; ++i) {
    const std::vector<uint8_t> report = in.ShortBytes();
    results.add_events()->set_data(report.data(), report.size());
  }
  std::string payload;
  results.SerializeToString(&payload);
  return payload;
}

void AddEvent(FuzzInput& in, sns_client_event_msg& envelope) {
  const uint8_t selector = in.Byte();
  const size_t pick = selector & 0x07u;
  const uint32_t msgId = pick < std::size(kMsgIds) ? kMsgIds[pick] : in.U32();
  auto* event = envelope.add_events();
  event->set_msg_id(msgId);
  event->set_timestamp(pick);
  if (msgId == TAVRO_BLE_MSG_ID_ADV_RESULTS && (selector & 0x80) != 0) {
    event->set_payload(StructuredAdvResults(in, selector));
  } else if ((selector & 0x20) == 0) {
    event->set_payload(in.LongString());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzzplat::OpenOrDie(eventcheck::Record);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  sns_client_event_msg envelope;
  envelope.mutable_suid()->set_suid_low(fuzzplat::kSuid.low);
  envelope.mutable_suid()->set_suid_high(fuzzplat::kSuid.high);
  for (int i = 0; i < kMaxEvents && !in.Empty(); ++i) AddEvent(in, envelope);
  std::string encoded;
  envelope.SerializeToString(&encoded);
  eventcheck::DeliverAndCheck(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size(),
                              size);
  return 0;
}
