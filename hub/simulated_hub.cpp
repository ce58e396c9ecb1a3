// SPDX-License-Identifier: Apache-2.0
#include "simulated_hub.h"

#include <utility>

#include "hub_envelope.h"
#include "tavro_ble.pb.h"

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

namespace {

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

std::string HciError(int32_t error) {
  tavro_ble_error_event event;
  event.set_send_event(TAVRO_BLE_MSG_ID_HCI_SEND);
  event.set_error(error);
  return EncodeEventEnvelope(TAVRO_BLE_MSG_ID_HCI_ERROR, Serialize(event));
}

std::string StartStatus(uint32_t status) {
  tavro_ble_scan_start_evt event;
  event.set_status(status);
  return EncodeEventEnvelope(TAVRO_BLE_MSG_ID_SCAN_START_STATUS, Serialize(event));
}

FilterCapacity CapacityFor(const HubOptions& options) {
  FilterCapacity capacity;
  const Scenario& scenario = *options.scenario;
  if (scenario.filterIndexes != 0) capacity.filterIndexes = scenario.filterIndexes;
  if (scenario.entriesPerFeature != 0) capacity.entriesPerFeature = scenario.entriesPerFeature;
  if (options.filterIndexes != 0) capacity.filterIndexes = options.filterIndexes;
  if (options.entriesPerFeature != 0) capacity.entriesPerFeature = options.entriesPerFeature;
  return capacity;
}

int32_t SendError(uint8_t status) {
  switch (status) {
    case kApcfTableFull:
      return kHciTableFull;
    case kApcfUnknownFilter:
      return kHciUnknownFilter;
    case kApcfUnknownCommand:
      return kHciUnknownSubCommand;
    default:
      return kHciBadApcf;
  }
}

const uint8_t* Data(const std::string& bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

}  // namespace

Bytes ApcfCommandComplete(const Bytes& returnParameters) {
  constexpr uint8_t kH4Event = 0x04;
  constexpr uint8_t kCommandComplete = 0x0E;
  constexpr uint8_t kCommandPackets = 0x01;
  Bytes event;
  event.reserve(6 + returnParameters.size());
  for (const uint8_t byte :
       {kH4Event, kCommandComplete, static_cast<uint8_t>(3 + returnParameters.size()),
        kCommandPackets, static_cast<uint8_t>(kApcfOpcode & 0xFF),
        static_cast<uint8_t>(kApcfOpcode >> 8)}) {
    event.push_back(byte);
  }
  for (const uint8_t byte : returnParameters) event.push_back(byte);
  return event;
}

SimulatedHub::SimulatedHub(HubOptions options) : options_(std::move(options)) {
  if (options_.scenario == nullptr) options_.scenario = DefaultScenario();
  if (options_.scenario == nullptr) options_.scenario = std::make_shared<Scenario>();
  if (options_.maxBatch == 0) options_.maxBatch = 1;
  filters_ = FilterSet(CapacityFor(options_));
}

std::vector<Bytes> SimulatedHub::TakeControllerEvents() {
  std::vector<Bytes> events;
  events.swap(controllerEvents_);
  return events;
}

uint8_t SimulatedHub::ApplyCommand(FilterSet& table, const HciCommand& command, bool fromScan) {
  const Bytes answer = table.Apply(command, fromScan);
  controllerEvents_.push_back(ApcfCommandComplete(answer));
  return answer.empty() ? kApcfInvalidParameters : answer[0];
}

std::vector<std::string> SimulatedHub::HandleRequest(const std::string& envelope) {
  const std::optional<HubRequest> request = DecodeRequestEnvelope(envelope);
  if (!request) return {StdErrorEnvelope(kErrorNotSupported)};
  const std::string& payload = request->payload;
  switch (request->msgId) {
    case TAVRO_BLE_MSG_ID_CONFIG:
    case TAVRO_BLE_MSG_ID_NO_PAYLOAD:
      return {};
    case TAVRO_BLE_MSG_ID_HCI_SEND:
      return HandleHciSend(payload);
    case TAVRO_BLE_MSG_ID_SCAN_START:
      return HandleScanStart(payload);
    case TAVRO_BLE_MSG_ID_SCAN_STOP:
      return HandleScanStop();
    default:
      return {StdErrorEnvelope(kErrorNotSupported)};
  }
}

std::vector<std::string> SimulatedHub::HandleScanStart(const std::string& payload) {
  tavro_ble_scan_start_cmd start;
  if (payload.empty() || !start.ParseFromString(payload)) return {StartStatus(kStartUndecodable)};
  if (!start.has_settings()) return {StartStatus(kStartNoSettings)};
  if (start.filter_count() != static_cast<uint32_t>(start.filters_size())) {
    return {StartStatus(kStartCountMismatch)};
  }
  // The scan's filters replace the last scan's in a copy of the table, the
  // same commands as sent raw; a refused one leaves the table as it was.
  FilterSet table = filters_;
  table.DropScanEntries();
  for (const tavro_ble_scan_filter& filter : start.filters()) {
    // A filter without a command adds nothing: the library sends those for
    // records it could not encode.
    if (!filter.has_hci_cmd()) continue;
    const std::string& bytes = filter.hci_cmd().data();
    const HciCommand command = DecodeHciCommand(Data(bytes), bytes.size());
    if (command.kind == HciCommandKind::kNotApcf) return {StartStatus(kStartBadFilter)};
    const uint8_t status = ApplyCommand(table, command, true);
    if (status == kApcfTableFull) return {StartStatus(kStartTableFull)};
    if (status != kApcfSuccess) return {StartStatus(kStartBadFilter)};
  }
  filters_ = std::move(table);
  scanMode_ = start.settings().scan_mode();
  scanning_ = true;
  scannedOnce_ = true;
  scheduler_.Start(options_.scenario, options_.speed, Clock::now());
  std::vector<std::string> answer = {StartStatus(kStartOk)};
  if (options_.errorEventsOnStart) {
    answer.push_back(StdErrorEnvelope(kErrorInjected));
    answer.push_back(HciError(kErrorInjected));
  }
  return answer;
}

std::vector<std::string> SimulatedHub::HandleScanStop() {
  scanning_ = false;
  scheduler_.Stop();
  tavro_ble_scan_stop_evt status;
  status.set_status(0);
  return {EncodeEventEnvelope(TAVRO_BLE_MSG_ID_SCAN_STOP_STATUS, Serialize(status))};
}

std::vector<std::string> SimulatedHub::HandleHciSend(const std::string& payload) {
  tavro_ble_hci_send_cmd hci;
  if (!hci.ParseFromString(payload) || hci.data().empty()) return {HciError(kHciUndecodable)};
  // The caller's command code stands where H4 puts its packet indicator: the
  // hub executes the HCI command that carries, as the trace shows it.
  const Bytes raw = RawSendCommand(Data(hci.data()), hci.data().size());
  if (TakeCaptureCommand(raw)) {
    std::vector<std::string> answers;
    ApplySentCaptureCommands(answers);
    return answers;
  }
  const HciCommand command = DecodeHciCommand(raw.data(), raw.size());
  if (command.kind == HciCommandKind::kNotApcf) return {};  // Accepted as sent.
  // Applied in place: a send costs the same however many came before it.
  const uint8_t status = ApplyCommand(filters_, command, false);
  if (status != kApcfSuccess) return {HciError(SendError(status))};
  return {};
}

bool SimulatedHub::TakeCaptureCommand(const Bytes& raw) {
  if (!options_.paceCaptureCommands) return false;
  const std::vector<TimedCommand>& commands = options_.scenario->commands;
  if (captureSent_ == commands.size() || commands[captureSent_].command != raw) return false;
  ++captureSent_;
  return true;
}

uint64_t SimulatedHub::HeldFromFrame() const {
  const std::vector<TimedCommand>& commands = options_.scenario->commands;
  if (!options_.paceCaptureCommands || captureApplied_ == commands.size()) return UINT64_MAX;
  return commands[captureApplied_].frame;
}

void SimulatedHub::ApplySentCaptureCommands(std::vector<std::string>& events) {
  // The frame of the report the capture goes on with: before the first scan,
  // its first report; once the timeline is played or stopped, none.
  uint64_t nextReportFrame = UINT64_MAX;
  if (scanning_) {
    if (const TimedReport* next = scheduler_.Next()) nextReportFrame = next->frame;
  } else if (!scannedOnce_ && !options_.scenario->reports.empty()) {
    nextReportFrame = options_.scenario->reports.front().frame;
  }
  const std::vector<TimedCommand>& commands = options_.scenario->commands;
  for (; captureApplied_ < captureSent_ && commands[captureApplied_].frame < nextReportFrame;
       ++captureApplied_) {
    const Bytes& raw = commands[captureApplied_].command;
    const uint8_t status = ApplyCommand(filters_, DecodeHciCommand(raw.data(), raw.size()), false);
    if (status != kApcfSuccess) events.push_back(HciError(SendError(status)));
  }
}

bool SimulatedHub::TimelinePlayed() const {
  return scanning_ && !scheduler_.Running() && HeldFromFrame() == UINT64_MAX;
}

std::optional<Clock::time_point> SimulatedHub::NextDue() const {
  if (!scanning_) return std::nullopt;
  const TimedReport* next = scheduler_.Next();
  const uint64_t held = HeldFromFrame();
  if (held != UINT64_MAX && (next == nullptr || next->frame > held)) {
    // A capture command the timeline has reached: applied by the next poll
    // once sent, and until then its send wakes the link.
    if (captureApplied_ < captureSent_) return Clock::time_point::min();
    return std::nullopt;
  }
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
    events.push_back(EncodeEventEnvelope(TAVRO_BLE_MSG_ID_ADV_RESULTS, Serialize(results)));
    results.Clear();
    if (origins != nullptr) origins->push_back(std::move(sent));
    sent.clear();
  };
  // Capture commands sent early go in where the capture has them: a poll
  // begins with those the reports taken so far have reached (their error
  // events first, their Command Completes before its reports) and ends at
  // the next one.
  ApplySentCaptureCommands(events);
  if (origins != nullptr) origins->resize(origins->size() + events.size());
  const size_t budget = options_.maxBatch * kMaxEventsPerPoll;
  std::vector<uint64_t> timelineUs;
  const std::vector<const TimedReport*> due =
      scheduler_.TakeDue(now, budget, &timelineUs, HeldFromFrame());
  for (size_t i = 0; i < due.size(); ++i) {
    const TimedReport* report = due[i];
    if (!filters_.Passes({report->ad, &report->address, report->addressType, report->rssi})) {
      continue;
    }
    results.add_events()->set_data(report->event.data(), report->event.size());
    if (origins != nullptr) sent.push_back({&report->event, timelineUs[i], report->frame});
    if (static_cast<size_t>(results.events_size()) == options_.maxBatch) flush();
  }
  flush();
  return events;
}

}  // namespace simhub
