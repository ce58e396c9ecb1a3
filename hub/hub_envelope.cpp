// SPDX-License-Identifier: Apache-2.0
#include "hub_envelope.h"

#include "sim_time.h"
#include "sns_client.pb.h"

namespace simhub {

std::vector<sensor_uid> LookupSuids(const std::string& datatype) {
  if (datatype == "tavro_ble") return {kBleSuid};
  return {};
}

std::optional<HubRequest> DecodeRequestEnvelope(const std::string& envelope) {
  sns_client_request_msg request;
  if (!request.ParseFromString(envelope)) return std::nullopt;
  return HubRequest{request.msg_id(), request.request().payload()};
}

std::string EncodeEventEnvelope(uint32_t msgId, const std::string& payload) {
  sns_client_event_msg envelope;
  envelope.mutable_suid()->set_suid_low(kBleSuid.low);
  envelope.mutable_suid()->set_suid_high(kBleSuid.high);
  sns_client_event_msg_sns_client_event* event = envelope.add_events();
  event->set_msg_id(msgId);
  event->set_timestamp(static_cast<uint64_t>(Clock::now().time_since_epoch().count()));
  event->set_payload(payload);
  return envelope.SerializeAsString();
}

std::string StdErrorEnvelope(int32_t error) {
  sns_std_error_event event;
  event.set_error(error);
  return EncodeEventEnvelope(SNS_CLIENT_MSG_ID_STD_ERROR, event.SerializeAsString());
}

}  // namespace simhub
