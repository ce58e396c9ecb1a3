#include "simulated_hub.h"

#include <utility>

#include "sns_client.pb.h"
#include "tavro_ble.pb.h"

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

namespace {

constexpr uint32_t kMsgStdError = SNS_CLIENT_MSG_ID_STD_ERROR;
constexpr uint32_t kMsgConfig = TAVRO_BLE_MSG_ID_CONFIG;
constexpr uint32_t kMsgNoPayload = TAVRO_BLE_MSG_ID_NO_PAYLOAD;
constexpr uint32_t kMsgHciSend = TAVRO_BLE_MSG_ID_HCI_SEND;
constexpr uint32_t kMsgScanStart = TAVRO_BLE_MSG_ID_SCAN_START;
constexpr uint32_t kMsgScanStop = TAVRO_BLE_MSG_ID_SCAN_STOP;
constexpr uint32_t kMsgAdvResults = TAVRO_BLE_MSG_ID_ADV_RESULTS;
constexpr uint32_t kMsgHciError = TAVRO_BLE_MSG_ID_HCI_ERROR;
constexpr uint32_t kMsgScanStartStatus = TAVRO_BLE_MSG_ID_SCAN_START_STATUS;
constexpr uint32_t kMsgScanStopStatus = TAVRO_BLE_MSG_ID_SCAN_STOP_STATUS;

constexpr int32_t kErrorNotSupported = 1;
constexpr int32_t kErrorInjected = 2;
// Advertising events produced by one Poll, so the event thread stays
// responsive when it falls behind a fast timeline.
constexpr size_t kMaxEventsPerPoll = 4;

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

std::string HciError(int32_t error) {
  tavro_ble_error_event event;
  event.set_send_event(kMsgHciSend);
  event.set_error(error);
  return EncodeEventEnvelope(kMsgHciError, Serialize(event));
}

std::string StartStatus(uint32_t status) {
  tavro_ble_scan_start_evt event;
  event.set_status(status);
  return EncodeEventEnvelope(kMsgScanStartStatus, Serialize(event));
}

// Adds the conditions of both lists; false when the table cannot hold them all.
bool FillTable(FilterSet& table, const std::vector<ApcfCondition>& first,
               const std::vector<ApcfCondition>& second) {
  for (const std::vector<ApcfCondition>* list : {&first, &second}) {
    for (const ApcfCondition& c : *list) {
      if (table.Add(c) != ApcfAddResult::kAdded) return false;
    }
  }
  return true;
}

const uint8_t* Data(const std::string& bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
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

SimulatedHub::SimulatedHub(HubOptions options) : options_(std::move(options)) {
  if (options_.scenario == nullptr) options_.scenario = DefaultScenario();
  if (options_.scenario == nullptr) options_.scenario = std::make_shared<Scenario>();
  if (options_.maxBatch == 0) options_.maxBatch = 1;
}

std::vector<std::string> SimulatedHub::HandleRequest(const std::string& envelope) {
  sns_client_request_msg request;
  if (!request.ParseFromString(envelope)) return {StdError(kErrorNotSupported)};
  const std::string& payload = request.request().payload();
  switch (request.msg_id()) {
    case kMsgConfig:
    case kMsgNoPayload:
      return {};
    case kMsgHciSend:
      return HandleHciSend(payload);
    case kMsgScanStart:
      return HandleScanStart(payload);
    case kMsgScanStop:
      return HandleScanStop();
    default:
      return {StdError(kErrorNotSupported)};
  }
}

std::vector<std::string> SimulatedHub::HandleScanStart(const std::string& payload) {
  tavro_ble_scan_start_cmd start;
  if (payload.empty() || !start.ParseFromString(payload)) return {StartStatus(kStartUndecodable)};
  if (!start.has_settings()) return {StartStatus(kStartNoSettings)};
  if (start.filter_count() != static_cast<uint32_t>(start.filters_size())) {
    return {StartStatus(kStartCountMismatch)};
  }
  std::vector<ApcfCondition> conditions;
  for (const tavro_ble_scan_filter& filter : start.filters()) {
    // A filter without a command adds no condition: the library sends those
    // for records it could not encode.
    if (!filter.has_hci_cmd()) continue;
    const std::string& bytes = filter.hci_cmd().data();
    std::optional<ApcfCondition> condition = ParseApcfCommand(Data(bytes), bytes.size());
    if (!condition) return {StartStatus(kStartBadFilter)};
    conditions.push_back(std::move(*condition));
  }
  // The scan's conditions join those sent before it in one table, or the scan does not start.
  FilterSet table;
  if (!FillTable(table, conditions, sentConditions_)) return {StartStatus(kStartTableFull)};
  scanConditions_ = std::move(conditions);
  filters_ = std::move(table);
  scanMode_ = start.settings().scan_mode();
  scanning_ = true;
  scheduler_.Start(options_.scenario, options_.speed, Clock::now());
  std::vector<std::string> answer = {StartStatus(kStartOk)};
  if (options_.errorEventsOnStart) {
    answer.push_back(StdError(kErrorInjected));
    answer.push_back(HciError(kErrorInjected));
  }
  return answer;
}

std::vector<std::string> SimulatedHub::HandleScanStop() {
  scanning_ = false;
  scheduler_.Stop();
  tavro_ble_scan_stop_evt status;
  status.set_status(0);
  return {EncodeEventEnvelope(kMsgScanStopStatus, Serialize(status))};
}

std::vector<std::string> SimulatedHub::HandleHciSend(const std::string& payload) {
  tavro_ble_hci_send_cmd hci;
  if (!hci.ParseFromString(payload) || hci.data().empty()) return {HciError(kHciUndecodable)};
  const std::string& bytes = hci.data();
  const HciCommand command = DecodeHciCommand(Data(bytes), bytes.size());
  switch (command.kind) {
    case HciCommandKind::kApcfAdd:
      // Added in place: a send costs the same however many came before it.
      if (filters_.Add(*command.condition) != ApcfAddResult::kAdded) {
        return {HciError(kHciTableFull)};
      }
      sentConditions_.push_back(*command.condition);
      return {};
    case HciCommandKind::kApcfClear:
      ClearSentConditions(command.filterIndex);
      return {};
    case HciCommandKind::kApcfMalformed:
      return {HciError(kHciBadApcf)};
    case HciCommandKind::kNotApcf:
    case HciCommandKind::kApcfDelete:
    case HciCommandKind::kApcfOther:
      return {};  // Accepted as sent.
  }
  return {};
}

void SimulatedHub::ClearSentConditions(uint8_t filterIndex) {
  std::vector<ApcfCondition> kept;
  for (ApcfCondition& c : sentConditions_) {
    if (c.filterIndex != filterIndex) kept.push_back(std::move(c));
  }
  sentConditions_ = std::move(kept);
  // Fewer conditions than the table held, so they fit again.
  filters_.Clear();
  FillTable(filters_, scanConditions_, sentConditions_);
}

std::optional<Clock::time_point> SimulatedHub::NextDue() const {
  if (!scanning_) return std::nullopt;
  return scheduler_.NextDue();
}

std::vector<std::string> SimulatedHub::Poll(Clock::time_point now,
                                            std::vector<std::vector<ReportOrigin>>* origins) {
  std::vector<std::string> events;
  if (!scanning_) return events;
  tavro_ble_adv_evt results;
  std::vector<ReportOrigin> sent;
  const auto flush = [&] {
    if (results.events_size() == 0) return;
    results.set_event_count(static_cast<uint32_t>(results.events_size()));
    events.push_back(EncodeEventEnvelope(kMsgAdvResults, Serialize(results)));
    results.Clear();
    if (origins != nullptr) origins->push_back(std::move(sent));
    sent.clear();
  };
  const size_t budget = options_.maxBatch * kMaxEventsPerPoll;
  std::vector<uint64_t> timelineUs;
  const std::vector<const TimedReport*> due = scheduler_.TakeDue(now, budget, &timelineUs);
  for (size_t i = 0; i < due.size(); ++i) {
    const TimedReport* report = due[i];
    if (!filters_.Matches(report->ad)) continue;
    results.add_events()->set_data(report->event.data(), report->event.size());
    if (origins != nullptr) sent.push_back({&report->event, timelineUs[i], report->frame});
    if (static_cast<size_t>(results.events_size()) == options_.maxBatch) flush();
  }
  flush();
  return events;
}

}  // namespace simhub
