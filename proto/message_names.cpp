// SPDX-License-Identifier: Apache-2.0
#include "message_names.h"

#include "sns_client.pb.h"
#include "tavro_ble.pb.h"

namespace sscmsg {

const std::vector<MessageName>& MessageNames() {
  static const std::vector<MessageName> kNames = {
      {SNS_CLIENT_MSG_ID_STD_ERROR, "std_error", "std error"},
      {TAVRO_BLE_MSG_ID_CONFIG, "config", "config"},
      {TAVRO_BLE_MSG_ID_NO_PAYLOAD, "no_payload", "no payload"},
      {TAVRO_BLE_MSG_ID_HCI_SEND, "hci_send", "HCI send"},
      {TAVRO_BLE_MSG_ID_SCAN_START, "scan_start", "scan start"},
      {TAVRO_BLE_MSG_ID_SCAN_STOP, "scan_stop", "scan stop"},
      {TAVRO_BLE_MSG_ID_ADV_RESULTS, "adv_results", "adv results"},
      {TAVRO_BLE_MSG_ID_HCI_ERROR, "hci_error", "HCI error"},
      {TAVRO_BLE_MSG_ID_SCAN_START_STATUS, "scan_start_status", "scan start status"},
      {TAVRO_BLE_MSG_ID_SCAN_STOP_STATUS, "scan_stop_status", "scan stop status"},
  };
  return kNames;
}

const char* MessageKey(uint32_t id) {
  for (const MessageName& name : MessageNames()) {
    if (name.id == id) return name.key;
  }
  return "unknown";
}

}  // namespace sscmsg
