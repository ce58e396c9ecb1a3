// SPDX-License-Identifier: Apache-2.0
#include "simulated_hub.h"

#include <algorithm>
#include <utility>

#include "bytes.h"
#include "hub_envelope.h"
#include "tavro_ble.pb.h"
#include "vendor_capabilities.h"

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

namespace {

constexpr int32_t kErrorNotSupported = 1;
constexpr int32_t kErrorInjected = 2;
// Advertising events produced by one Poll, so the event thread stays
// responsive when it falls behind a fast timeline.
constexpr size_t kMaxEventsPerPoll = 4;
// Capture commands one Poll applies: a capture's commands all sent at once
// are answered a few at a time, not held as one burst of answers.
constexpr size_t kMaxCommandsPerPoll = 64;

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

FilterCapacity CapacityFor(const std::vector<TableSize>& sizes) {
  FilterCapacity capacity;
  for (const TableSize& table : sizes) {
    if (table.subCommand == static_cast<uint8_t>(ApcfSubCommand::kFilterParameters)) {
      capacity.filterIndexes = table.size;
    } else if (table.subCommand == 0) {
      capacity.poolEntries = table.size;
      capacity.indexEntries = table.size;
    } else if (const std::optional<size_t> at = ApcfPatternIndex(table.subCommand)) {
      capacity.featureEntries[*at] = table.size;
    }
  }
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
  return CommandComplete(kApcfOpcode, returnParameters);
}

ChosenProfile ControllerProfileOf(const HubOptions& options) {
  const Scenario& scenario = *options.scenario;
  if (options.controller) return {*options.controller, "the command line"};
  if (scenario.controller) return {*scenario.controller, "the scenario"};
  if (scenario.inferred) return {scenario.inferred->profile, "the capture's answers"};
  return {ControllerProfile{}, "default"};
}

std::vector<TableSize> ControllerTableSizes(const HubOptions& options) {
  const Scenario& scenario = *options.scenario;
  std::vector<TableSize> sizes;
  const auto add = [&](uint8_t subCommand, std::string name, size_t option, size_t own,
                       size_t fallback) {
    const CapturedTableSize& captured =
        scenario.capturedSizes[TableSlot(subCommand).value_or(kPoolTable)];
    if (option != 0) {
      sizes.push_back({subCommand, std::move(name), option, "the command line"});
    } else if (own != 0) {
      sizes.push_back({subCommand, std::move(name), own, "the scenario"});
    } else if (captured.size != 0) {
      sizes.push_back({subCommand, std::move(name), captured.size,
                       (captured.fromCapabilities ? "the capture's vendor capabilities, frame "
                                                  : "the capture's first answer, frame ") +
                           std::to_string(captured.frame)});
    } else {
      sizes.push_back({subCommand, std::move(name), fallback, "default"});
    }
  };
  add(static_cast<uint8_t>(ApcfSubCommand::kFilterParameters), "filter indices",
      options.filterIndexes, scenario.filterIndexes, kApcfMaxFilterIndexes);
  const TableLayout tables = ControllerProfileOf(options).profile.tables;
  if (tables != TableLayout::kPerFeature) {
    add(0, tables == TableLayout::kSharedPool ? "shared pool" : "each index",
        options.entriesPerFeature, scenario.entriesPerFeature, kApcfMaxConditionsPerKind);
    return sizes;
  }
  for (const ApcfKind kind : kApcfFeatureTables) {
    add(static_cast<uint8_t>(kind), FeatureNames(FeatureBit(kind)), options.entriesPerFeature,
        scenario.entriesPerFeature, kApcfMaxConditionsPerKind);
  }
  return sizes;
}

Bytes VendorCapabilitiesAnswer(const Scenario& scenario, size_t filterIndexes) {
  std::optional<VendorCapabilities> capabilities;
  if (scenario.vendorCapabilities) {
    capabilities = ParseVendorCapabilities(*scenario.vendorCapabilities);
  }
  if (!capabilities) {
    // Filtering, and nothing this model does not do: no batching, tracking
    // or offloads.
    capabilities = VendorCapabilities{};
    capabilities->filteringSupport = 1;
    capabilities->version = 0x0100;
  }
  capabilities->maxFilter = static_cast<uint8_t>(std::min<size_t>(filterIndexes, 0xFF));
  return EncodeVendorCapabilities(*capabilities);
}

Bytes CommandComplete(uint16_t opcode, const Bytes& returnParameters) {
  constexpr uint8_t kH4Event = 0x04;
  constexpr uint8_t kCommandComplete = 0x0E;
  constexpr uint8_t kCommandPackets = 0x01;
  Bytes event = {kH4Event, kCommandComplete, static_cast<uint8_t>(3 + returnParameters.size()),
                 kCommandPackets};
  AppendLe16(event, opcode);
  event.insert(event.end(), returnParameters.begin(), returnParameters.end());
  return event;
}

SimulatedHub::SimulatedHub(HubOptions options) : options_(std::move(options)) {
  if (options_.scenario == nullptr) options_.scenario = DefaultScenario();
  if (options_.scenario == nullptr) options_.scenario = std::make_shared<Scenario>();
  if (options_.maxBatch == 0) options_.maxBatch = 1;
  pairing_.SetLeak(options_.leakShare, options_.leakSeed);
  filters_ =
      FilterSet(CapacityFor(ControllerTableSizes(options_)), ControllerProfileOf(options_).profile);
  // A capture's controller refusing read extended features: as it refused.
  if (options_.scenario->featuresAnswer &&
      ControllerProfileOf(options_).source == "the capture's answers") {
    filters_.SetFeaturesAnswer(*options_.scenario->featuresAnswer);
  }
  // Filters set before the capture began hold their places while its own
  // commands replay.
  if (options_.paceCaptureCommands && options_.scenario->inferred) {
    for (const PresetFilter& preset : options_.scenario->inferred->presets) {
      filters_.Preset(preset.index, preset.places, preset.parametersPlace);
    }
  }
  if (options_.scenario->extendedFeatures) {
    filters_.SetExtendedFeatures(*options_.scenario->extendedFeatures);
  }
  if (options_.paceCaptureCommands) {
    pacing_.Follow(*options_.scenario, filters_.Profile().windowEitherSide);
  }
}

std::vector<Bytes> SimulatedHub::TakeControllerEvents() {
  std::vector<Bytes> events;
  events.swap(controllerEvents_);
  return events;
}

std::vector<AppliedCommand> SimulatedHub::TakeAppliedCommands() {
  std::vector<AppliedCommand> applied;
  applied.swap(appliedCommands_);
  return applied;
}

uint8_t SimulatedHub::ApplyCommand(FilterSet& table, const HciCommand& command, bool fromScan) {
  const Bytes answer = table.Apply(command, fromScan);
  controllerEvents_.push_back(ApcfCommandComplete(answer));
  const uint8_t status = answer.empty() ? kApcfInvalidParameters : answer[0];
  // The scan start tells its own, once it is taken.
  if (!fromScan) appliedCommands_.push_back({command, status, false, 0});
  return status;
}

std::vector<std::string> SimulatedHub::HandleRequest(
    const std::string& envelope, std::vector<std::vector<ReportOrigin>>* origins) {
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
      return HandleScanStart(payload, origins);
    case TAVRO_BLE_MSG_ID_SCAN_STOP:
      return HandleScanStop(origins);
    default:
      return {StdErrorEnvelope(kErrorNotSupported)};
  }
}

std::vector<std::string> SimulatedHub::HandleScanStart(
    const std::string& payload, std::vector<std::vector<ReportOrigin>>* origins) {
  tavro_ble_scan_start_cmd start;
  if (payload.empty() || !start.ParseFromString(payload)) return {StartStatus(kStartUndecodable)};
  if (!start.has_settings()) return {StartStatus(kStartNoSettings)};
  if (start.filter_count() != static_cast<uint32_t>(start.filters_size())) {
    return {StartStatus(kStartCountMismatch)};
  }
  pairing_.Settle(filters_);
  // The scan's filters replace the last scan's in a copy of the table, the
  // same commands as sent raw; a refused one leaves the table as it was.
  FilterSet table = filters_;
  table.DropScanEntries();
  std::vector<std::optional<ApcfCondition>> decoded;
  std::vector<AppliedCommand> applied;
  for (const tavro_ble_scan_filter& filter : start.filters()) {
    // A filter without a command adds nothing: the library sends those for
    // records it could not encode.
    decoded.emplace_back();
    if (!filter.has_hci_cmd()) continue;
    const std::string& bytes = filter.hci_cmd().data();
    const HciCommand command = DecodeHciCommand(Data(bytes), bytes.size());
    if (command.kind == HciCommandKind::kNotApcf) return {StartStatus(kStartBadFilter)};
    decoded.back() = command.condition;
    const uint8_t status = ApplyCommand(table, command, true);
    if (status != kApcfSuccess) {
      appliedCommands_.push_back({command, status, true, decoded.size() - 1});
      return {StartStatus(status == kApcfTableFull ? kStartTableFull : kStartBadFilter)};
    }
    applied.push_back({command, status, true, decoded.size() - 1});
  }
  appliedCommands_.insert(appliedCommands_.end(), applied.begin(), applied.end());
  filters_ = std::move(table);
  startFilters_ = std::move(decoded);
  scanMode_ = start.settings().scan_mode();
  scanning_ = true;
  scannedOnce_ = true;
  // What the hub still holds points into the timeline the restart frees:
  // delivered now, as the old filters judged it, before the new scan's status.
  std::vector<JudgedReport> held;
  pairing_.Flush(filters_, held);
  std::vector<std::string> answer;
  AppendResults(held, answer, origins);
  pairing_.KeepCopies();
  scheduler_.Start(options_.scenario, options_.speed, Clock::now());
  answer.push_back(StartStatus(kStartOk));
  if (options_.errorEventsOnStart) {
    answer.push_back(StdErrorEnvelope(kErrorInjected));
    answer.push_back(HciError(kErrorInjected));
  }
  return answer;
}

std::vector<std::string> SimulatedHub::HandleScanStop(
    std::vector<std::vector<ReportOrigin>>* origins) {
  // Heard before the stop: delivered before its status, not dropped.
  std::vector<JudgedReport> held;
  if (scanning_) pairing_.Flush(filters_, held);
  std::vector<std::string> answer;
  AppendResults(held, answer, origins);
  scanning_ = false;
  scheduler_.Stop();
  pairing_.Reset();
  tavro_ble_scan_stop_evt status;
  status.set_status(0);
  answer.push_back(EncodeEventEnvelope(TAVRO_BLE_MSG_ID_SCAN_STOP_STATUS, Serialize(status)));
  return answer;
}

std::vector<std::string> SimulatedHub::HandleHciSend(const std::string& payload) {
  tavro_ble_hci_send_cmd hci;
  if (!hci.ParseFromString(payload) || hci.data().empty()) return {HciError(kHciUndecodable)};
  // The caller's command code stands where H4 puts its packet indicator: the
  // hub executes the HCI command that carries, as the trace shows it.
  const Bytes raw = RawSendCommand(Data(hci.data()), hci.data().size());
  if (options_.paceCaptureCommands && pacing_.TakeSent(raw)) {
    std::vector<std::string> answers;
    ApplySentCaptureCommands(answers);
    return answers;
  }
  if (raw.size() == 4 && LoadLe16(raw.data() + 1) == kVendorCapabilitiesOpcode && raw[3] == 0) {
    controllerEvents_.push_back(CommandComplete(
        kVendorCapabilitiesOpcode,
        VendorCapabilitiesAnswer(*options_.scenario, filters_.Capacity().filterIndexes)));
    return {};
  }
  const HciCommand command = DecodeHciCommand(raw.data(), raw.size());
  if (command.kind == HciCommandKind::kNotApcf) return {};  // Accepted as sent.
  pairing_.Settle(filters_);
  // Applied in place: a send costs the same however many came before it.
  const uint8_t status = ApplyCommand(filters_, command, false);
  if (status != kApcfSuccess) return {HciError(SendError(status))};
  return {};
}

void SimulatedHub::ApplySentCaptureCommands(std::vector<std::string>& events, size_t limit) {
  // The frame of the report the capture goes on with: before the first scan,
  // its first report; once the timeline is played or stopped, none.
  uint64_t nextReportFrame = UINT64_MAX;
  if (scanning_) {
    if (const TimedReport* next = scheduler_.Next()) nextReportFrame = next->frame;
  } else if (!scannedOnce_ && ReportCount(*options_.scenario) != 0) {
    nextReportFrame = FirstReportFrame(*options_.scenario);
  }
  for (const Bytes* raw = pacing_.NextToApply(nextReportFrame); raw != nullptr && limit-- != 0;
       raw = pacing_.NextToApply(nextReportFrame)) {
    // Records between the command and its answer: the reports there pass
    // under the filters before it too.
    if (filters_.Profile().windowEitherSide &&
        pacing_.NextAnswerFrame() > pacing_.NextSentFrame() + 1) {
      filters_.OpenWindow();
      windowEndFrame_ = pacing_.NextAnswerFrame();
    }
    const uint8_t status =
        ApplyCommand(filters_, DecodeHciCommand(raw->data(), raw->size()), false);
    // A refused command changed nothing: the one before stays in force.
    if (status == kApcfSuccess) {
      commandFrame_ =
          pacing_.NextSentFrame() != 0 ? pacing_.NextSentFrame() : pacing_.NextAnswerFrame();
    }
    pacing_.Applied();
    if (status != kApcfSuccess) events.push_back(HciError(SendError(status)));
  }
}

const TimedCommand* SimulatedHub::AwaitedCaptureCommand() const {
  if (!options_.paceCaptureCommands || !scanning_ || pacing_.SentWaiting()) return nullptr;
  const uint64_t held = pacing_.HeldFromFrame();
  const TimedReport* next = scheduler_.Next();
  if (held == UINT64_MAX || (next != nullptr && next->frame <= held)) return nullptr;
  return pacing_.NextToSend();
}

bool SimulatedHub::TimelinePlayed() const {
  return scanning_ && !scheduler_.Running() && pacing_.HeldFromFrame() == UINT64_MAX &&
         !pairing_.Holding();
}

std::optional<Clock::time_point> SimulatedHub::NextDue() const {
  if (!scanning_) return std::nullopt;
  const TimedReport* next = scheduler_.Next();
  const uint64_t held = pacing_.HeldFromFrame();
  if (held != UINT64_MAX && (next == nullptr || next->frame > held)) {
    // A capture command the timeline has reached: applied by the next poll
    // once sent, and until then its send wakes the link.
    if (pacing_.SentWaiting()) return Clock::time_point::min();
    return std::nullopt;
  }
  // Reports held for a scan response when no report is left to end the wait.
  if (!scheduler_.Running() && pairing_.Holding()) return Clock::time_point::min();
  return scheduler_.NextDue();
}

std::vector<std::string> SimulatedHub::Poll(Clock::time_point now,
                                            std::vector<std::vector<ReportOrigin>>* origins) {
  std::vector<std::string> events;
  if (!scanning_) return events;
  // Capture commands sent early go in where the capture has them: a poll
  // begins with those the reports taken so far have reached (their error
  // events first, their Command Completes before its reports) and ends at
  // the next one.
  ApplySentCaptureCommands(events, kMaxCommandsPerPoll);
  if (origins != nullptr) origins->resize(origins->size() + events.size());
  const size_t budget = options_.maxBatch * kMaxEventsPerPoll;
  std::vector<uint64_t> timelineUs;
  const std::vector<const TimedReport*> due =
      scheduler_.TakeDue(now, budget, &timelineUs, pacing_.HeldFromFrame());
  std::vector<JudgedReport> delivered;
  delivered.reserve(due.size());
  for (size_t i = 0; i < due.size(); ++i) {
    if (windowEndFrame_ != 0 && due[i]->frame > windowEndFrame_) {
      filters_.CloseWindow();
      windowEndFrame_ = 0;
    }
    pairing_.Take(*due[i], timelineUs[i], filters_, delivered);
  }
  // Nothing more to pair with before the timeline ends or the capture's next
  // command changes the filters.
  const TimedReport* next = scheduler_.Next();
  const uint64_t held = pacing_.HeldFromFrame();
  if ((!scheduler_.Running() && held == UINT64_MAX) ||
      (held != UINT64_MAX && (next == nullptr || next->frame > held))) {
    pairing_.Flush(filters_, delivered);
  }
  AppendResults(delivered, events, origins);
  return events;
}

void SimulatedHub::AppendResults(std::vector<JudgedReport>& delivered,
                                 std::vector<std::string>& events,
                                 std::vector<std::vector<ReportOrigin>>* origins) const {
  tavro_ble_adv_evt results;
  std::vector<ReportOrigin> sent;
  const auto flush = [&] {
    if (results.events_size() == 0) return;
    results.set_event_count(static_cast<uint32_t>(results.events_size()));
    events.push_back(EncodeEventEnvelope(TAVRO_BLE_MSG_ID_ADV_RESULTS, Serialize(results)));
    results.Clear();
    if (origins != nullptr) origins->push_back(std::move(sent));
    sent = {};
  };
  for (size_t i = 0; i < delivered.size(); ++i) {
    JudgedReport& judged = delivered[i];
    const TimedReport* report = judged.report;
    // Each event's origins in one allocation: they are big to move.
    if (origins != nullptr && sent.empty()) {
      sent.reserve(std::min(delivered.size() - i, options_.maxBatch));
    }
    results.add_events()->set_data(report->event.data(), report->event.size());
    if (origins != nullptr) {
      sent.push_back({report->event, judged.timelineUs, report->frame, judged.reason,
                      judged.filters, judged.withOther, std::move(judged.otherData),
                      std::move(judged.remembered), commandFrame_});
    }
    if (static_cast<size_t>(results.events_size()) == options_.maxBatch) flush();
  }
  flush();
}

}  // namespace simhub
