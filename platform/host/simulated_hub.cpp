#include "simulated_hub.h"

#include "sns_client.pb.h"
#include "tavro_ble.pb.h"

namespace simhub {

namespace {

constexpr uint32_t kMsgStdError = 130;
constexpr uint32_t kMsgConfig = 601;
constexpr uint32_t kMsgNoPayload = 602;
constexpr uint32_t kMsgHciSend = 603;
constexpr uint32_t kMsgScanStart = 610;
constexpr uint32_t kMsgScanStop = 611;
constexpr uint32_t kMsgScanStartStatus = 1110;
constexpr uint32_t kMsgScanStopStatus = 1111;

constexpr int32_t kErrorNotSupported = 1;

template <typename Message>
std::string Serialize(const Message& message) {
  std::string encoded;
  message.SerializeToString(&encoded);
  return encoded;
}

std::string StdError(int32_t error) {
  sns_std_error_event event;
  event.set_error(error);
  return EncodeEventEnvelope(kMsgStdError, Serialize(event));
}

}  // namespace

std::vector<sensor_uid> LookupSuids(const std::string& datatype) {
  if (datatype == "tavro_ble") return {kBleSuid};
  return {};
}

std::string EncodeEventEnvelope(uint32_t msgId, const std::string& payload) {
  sns_client_event_msg envelope;
  envelope.mutable_suid()->set_suid_low(kBleSuid.low);
  envelope.mutable_suid()->set_suid_high(kBleSuid.high);
  sns_client_event_msg_sns_client_event* event = envelope.add_events();
  event->set_msg_id(msgId);
  event->set_timestamp(static_cast<uint64_t>(Clock::now().time_since_epoch().count()));
  event->set_payload(payload);
  return Serialize(envelope);
}

std::vector<std::string> SimulatedHub::HandleRequest(const std::string& envelope) {
  sns_client_request_msg request;
  if (!request.ParseFromString(envelope)) return {StdError(kErrorNotSupported)};
  switch (request.msg_id()) {
    case kMsgConfig:
    case kMsgNoPayload:
    case kMsgHciSend:
      return {};
    case kMsgScanStart: {
      scanning_ = true;
      tavro_ble_scan_start_evt status;
      status.set_status(0);
      return {EncodeEventEnvelope(kMsgScanStartStatus, Serialize(status))};
    }
    case kMsgScanStop: {
      scanning_ = false;
      tavro_ble_scan_stop_evt status;
      status.set_status(0);
      return {EncodeEventEnvelope(kMsgScanStopStatus, Serialize(status))};
    }
    default:
      return {StdError(kErrorNotSupported)};
  }
}

std::optional<Clock::time_point> SimulatedHub::NextDue() const { return std::nullopt; }

std::vector<std::string> SimulatedHub::Poll(Clock::time_point /*now*/) { return {}; }

}  // namespace simhub
