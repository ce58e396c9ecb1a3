// SPDX-License-Identifier: Apache-2.0
// Arbitrary bytes, of any length, as a raw command. Checks the route taken
// against the sub-code and that an HCI send forwards the command unchanged.

#include <cstddef>
#include <cstdint>
#include <string>

#include "SscBleClient.h"
#include "fuzz_platform.h"
#include "sns_client.pb.h"
#include "tavro_ble.pb.h"

namespace {

// The message id a command must be sent as; 0 when it must be dropped.
uint32_t ExpectedMsgId(const uint8_t* data, size_t size) {
  if (size <= 2) return 0;
  switch (data[1] | data[2] << 8) {
    case 1:
    case 2:
    case 5:
    case 6:
    case 7:
    case 0xFD57:
      return TAVRO_BLE_MSG_ID_HCI_SEND;
    case 4:
      return TAVRO_BLE_MSG_ID_NO_PAYLOAD;
    case 8:
      return TAVRO_BLE_MSG_ID_SCAN_STOP;
    default:
      return 0;
  }
}

void CheckRequest(const std::string& encoded, uint32_t msgId, const uint8_t* data, size_t size) {
  sns_client_request_msg request;
  FUZZ_CHECK(request.ParseFromString(encoded));
  FUZZ_CHECK(request.msg_id() == msgId);
  FUZZ_CHECK(request.suid().suid_low() == fuzzplat::kSuid.low);
  FUZZ_CHECK(request.suid().suid_high() == fuzzplat::kSuid.high);
  const std::string& payload = request.request().payload();
  switch (msgId) {
    case TAVRO_BLE_MSG_ID_HCI_SEND: {
      tavro_ble_hci_send_cmd hci;
      FUZZ_CHECK(hci.ParseFromString(payload));
      FUZZ_CHECK(hci.data() == std::string(reinterpret_cast<const char*>(data), size));
      break;
    }
    case TAVRO_BLE_MSG_ID_NO_PAYLOAD:
      FUZZ_CHECK(!request.request().has_payload());
      break;
    default: {
      tavro_ble_scan_stop_cmd stop;
      FUZZ_CHECK(stop.ParseFromString(payload));
      FUZZ_CHECK(stop.has_stop() && stop.stop());
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzzplat::OpenOrDie([](const std::vector<uint8_t>&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzplat::ClearRequests();
  SendRequestToSsc(data, size);
  const uint32_t msgId = ExpectedMsgId(data, size);
  const std::vector<std::string>& sent = fuzzplat::Requests();
  if (msgId == 0) {
    FUZZ_CHECK(sent.empty());
  } else {
    FUZZ_CHECK(sent.size() == 1);
    CheckRequest(sent[0], msgId, data, size);
  }
  return 0;
}
