// SPDX-License-Identifier: Apache-2.0
#include "link_trace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>

#include "adv_report.h"
#include "apcf_command.h"
#include "apcf_names.h"
#include "capture_files.h"
#include "hex_text.h"
#include "message_names.h"
#include "sns_client.pb.h"
#include "tavro_ble.pb.h"

namespace standin {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

namespace {

using Json = nlohmann::ordered_json;

uint64_t UnixTimeUs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

const uint8_t* Data(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

std::string Hex(const std::string& bytes) { return ToHex(Data(bytes), bytes.size()); }

const char* ApcfKindName(HciCommandKind kind) {
  switch (kind) {
    case HciCommandKind::kApcfAdd:
      return FindApcfAction(ApcfAction::kAdd).key;
    case HciCommandKind::kApcfDelete:
      return FindApcfAction(ApcfAction::kDelete).key;
    case HciCommandKind::kApcfClear:
      return FindApcfAction(ApcfAction::kClear).key;
    case HciCommandKind::kApcfEnable:
      return FindApcfSubCommand(ApcfSubCommand::kEnable).key;
    case HciCommandKind::kApcfReadFeatures:
      return "read_features";
    case HciCommandKind::kApcfOther:
      return "other";
    case HciCommandKind::kApcfMalformed:
      return "malformed";
    case HciCommandKind::kNotApcf:
      break;
  }
  return "not_apcf";
}

// One H4 HCI command: its bytes, opcode and, for APCF, what it asks of the
// filter engine.
Json DecodedCommand(const Bytes& command) {
  Json json{{"hex", ToHex(command)}};
  if (command.size() >= 3) json["opcode"] = LoadLe16(command.data() + 1);
  const HciCommand decoded = DecodeHciCommand(command.data(), command.size());
  if (decoded.kind == HciCommandKind::kNotApcf) return json;
  Json apcf{{"kind", ApcfKindName(decoded.kind)}};
  // A command whose framing is wrong has no fields worth reading.
  if (IsApcfCommand(command.data(), command.size()) && command.size() >= 7) {
    apcf["sub_command"] = decoded.subCommand;
    if (const ApcfSubCommandName* name = FindApcfSubCommand(decoded.subCommand)) {
      apcf["feature"] = name->key;
    }
    apcf["action"] = decoded.action;
    apcf["filter_index"] = decoded.filterIndex;
  }
  if (decoded.condition) {
    apcf["pattern"] = ToHex(decoded.condition->pattern);
    apcf["mask"] = ToHex(decoded.condition->mask);
  }
  json["apcf"] = std::move(apcf);
  return json;
}

Json DecodedReports(const tavro_ble_adv_evt& results) {
  Json reports = Json::array();
  for (const tavro_ble_hci_event& event : results.events()) {
    const std::string& bytes = event.data();
    Json entry{{"hex", Hex(bytes)}};
    const std::vector<AdvReport> parsed = ParseReportEvent(Data(bytes), bytes.size());
    if (parsed.size() == 1) {
      const AdvReport& report = parsed[0];
      entry["extended"] = report.extended;
      entry["event_type"] = report.eventType;
      entry["address"] = FormatAddress(report.address);
      entry["address_type"] = report.addressType;
      entry["rssi"] = report.rssi;
      entry["data"] = ToHex(report.data);
    }
    reports.push_back(std::move(entry));
  }
  return reports;
}

// The decoded fields of one message's payload; "undecodable" when it does
// not parse as the message its id names.
template <typename Message, typename Fill>
Json Decode(const std::string& payload, Fill&& fill) {
  Message message;
  if (!message.ParseFromString(payload)) return Json{{"undecodable", true}};
  Json fields = Json::object();
  fill(message, fields);
  return fields;
}

Json RequestFields(uint32_t msgId, const std::string& payload) {
  switch (msgId) {
    case TAVRO_BLE_MSG_ID_CONFIG:
      return Decode<tavro_ble_config_cmd>(payload, [](const auto& m, Json& f) {
        if (m.has_config_value()) f["config_value"] = m.config_value();
        if (m.has_config_flags()) f["config_flags"] = m.config_flags();
      });
    case TAVRO_BLE_MSG_ID_HCI_SEND:
      return Decode<tavro_ble_hci_send_cmd>(payload, [](const auto& m, Json& f) {
        const std::string& raw = m.data();
        if (raw.size() >= 3) {
          f["cmd_code"] = static_cast<uint8_t>(raw[0]);
          f["sub_code"] = LoadLe16(Data(raw) + 1);
          f["hci"] = DecodedCommand(RawSendCommand(Data(raw), raw.size()));
        } else {
          f["data"] = Hex(raw);
        }
      });
    case TAVRO_BLE_MSG_ID_SCAN_START:
      return Decode<tavro_ble_scan_start_cmd>(payload, [](const auto& m, Json& f) {
        if (m.has_settings() && m.settings().has_scan_mode()) {
          f["scan_mode"] = m.settings().scan_mode();
        }
        if (m.has_filter_count()) f["filter_count"] = m.filter_count();
        Json filters = Json::array();
        for (const tavro_ble_scan_filter& filter : m.filters()) {
          Json entry = Json::object();
          if (filter.has_client_id()) entry["client_id"] = filter.client_id();
          if (filter.has_hci_cmd()) entry["hci"] = DecodedCommand(AsBytes(filter.hci_cmd().data()));
          filters.push_back(std::move(entry));
        }
        f["filters"] = std::move(filters);
      });
    case TAVRO_BLE_MSG_ID_SCAN_STOP:
      return Decode<tavro_ble_scan_stop_cmd>(payload, [](const auto& m, Json& f) {
        if (m.has_stop()) f["stop"] = m.stop();
      });
    default:
      return Json::object();
  }
}

Json EventFields(uint32_t msgId, const std::string& payload) {
  const auto status = [](const auto& m, Json& f) {
    if (m.has_status()) f["status"] = m.status();
  };
  switch (msgId) {
    case TAVRO_BLE_MSG_ID_ADV_RESULTS:
      return Decode<tavro_ble_adv_evt>(payload, [](const auto& m, Json& f) {
        if (m.has_event_count()) f["event_count"] = m.event_count();
        f["reports"] = DecodedReports(m);
      });
    case TAVRO_BLE_MSG_ID_HCI_ERROR:
      return Decode<tavro_ble_error_event>(payload, [](const auto& m, Json& f) {
        if (m.has_send_event()) {
          f["send_event"] = m.send_event();
          f["send_msg"] = sscmsg::MessageKey(m.send_event());
        }
        if (m.has_error()) f["error"] = m.error();
      });
    case TAVRO_BLE_MSG_ID_SCAN_START_STATUS:
      return Decode<tavro_ble_scan_start_evt>(payload, status);
    case TAVRO_BLE_MSG_ID_SCAN_STOP_STATUS:
      return Decode<tavro_ble_scan_stop_evt>(payload, status);
    case SNS_CLIENT_MSG_ID_STD_ERROR:
      return Decode<sns_std_error_event>(payload, [](const auto& m, Json& f) {
        if (m.has_error()) f["error"] = m.error();
      });
    default:
      return Json::object();
  }
}

}  // namespace

LinkTrace::~LinkTrace() { Close(); }

void LinkTrace::Close() {
  if (json_ != nullptr) std::fclose(json_);
  json_ = nullptr;
}

std::string LinkTrace::Open(const TracePaths& paths) {
  TraceStreams streams;
  streams.paths = paths;
  std::FILE** const slots[] = {&streams.json, &streams.btsnoop, &streams.pcapng};
  const std::string* const names[] = {&paths.json, &paths.btsnoop, &paths.pcapng};
  for (size_t i = 0; i < 3; ++i) {
    if (names[i]->empty()) continue;
    std::string error;
    *slots[i] = OpenOutputFile(*names[i], error);
    if (*slots[i] == nullptr) {
      for (std::FILE* opened : {streams.json, streams.btsnoop, streams.pcapng}) {
        if (opened != nullptr) std::fclose(opened);
      }
      return *names[i] + ": " + error;
    }
  }
  return Adopt(streams);
}

std::string LinkTrace::Adopt(const TraceStreams& streams) {
  const TracePaths& paths = streams.paths;
  json_ = streams.json;
  jsonWhole_ = 0;
  std::string error;
  if (streams.btsnoop != nullptr && !btsnoop_.Open(streams.btsnoop)) {
    error = paths.btsnoop + ": " + btsnoop_.Error();
  }
  if (streams.pcapng != nullptr) {
    if (!error.empty()) {
      std::fclose(streams.pcapng);
    } else if (!pcapng_.Open(streams.pcapng)) {
      error = paths.pcapng + ": " + pcapng_.Error();
      btsnoop_.Close();
    }
  }
  if (!error.empty()) {
    Close();
    return error;
  }
  paths_ = paths;
  return {};
}

std::vector<std::string> LinkTrace::WriteErrors() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> errors;
  if (!jsonError_.empty()) errors.push_back(paths_.json + ": write failed: " + jsonError_);
  if (!paths_.btsnoop.empty() && !btsnoop_.Error().empty())
    errors.push_back(paths_.btsnoop + ": write failed: " + btsnoop_.Error());
  if (pcapngFailed_) errors.push_back(paths_.pcapng + ": write failed: " + pcapng_.Error());
  return errors;
}

void LinkTrace::WriteJson(const char* direction, uint32_t msgId, const std::string& bytes,
                          uint64_t timeUs, const std::string& payload) {
  if (json_ == nullptr || !jsonError_.empty()) return;
  const bool toHub = direction[0] == 't';
  Json line{{"t_us", timeUs},
            {"dir", direction},
            {"msg_id", msgId},
            {"hex", Hex(bytes)},
            {"msg", sscmsg::MessageKey(msgId)},
            {"fields", toHub ? RequestFields(msgId, payload) : EventFields(msgId, payload)}};
  // Radio bytes are hex, names ours: nothing here is invalid UTF-8, but a
  // replaced character beats a throw on a trace line.
  const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  if (std::fputs(text.c_str(), json_) < 0 || std::fflush(json_) != 0) {
    jsonError_ = ErrorText(errno);
    // A line cut short would not parse: the trace ends with the last whole one.
    CloseAtLength(json_, jsonWhole_);
    json_ = nullptr;
    return;
  }
  jsonWhole_ += text.size();
}

void LinkTrace::WritePcapng(const std::string& envelope, bool toHub, uint64_t timeUs) {
  // A capture with a hole would mislead: after a failed write it ends there.
  if (!pcapng_.IsOpen() || pcapng_.Write(envelope, toHub, timeUs)) return;
  pcapngFailed_ = true;
}

void LinkTrace::UseCaptureTime(uint64_t firstFrameUs, uint64_t timelineStartUs) {
  const std::lock_guard<std::mutex> lock(mutex_);
  captureTime_ = true;
  captureNowUs_ = firstFrameUs;
  timelineStartUs_ = timelineStartUs;
}

uint64_t LinkTrace::Stamp(const uint64_t* timelineUs) {
  if (!captureTime_) return UnixTimeUs();
  // Batched reports may be traced after a later one's envelope: never back.
  if (timelineUs != nullptr)
    captureNowUs_ = std::max(captureNowUs_, timelineStartUs_ + *timelineUs);
  return captureNowUs_;
}

void LinkTrace::Request(const std::string& envelope, const uint64_t* timelineUs) {
  sns_client_request_msg request;
  request.ParseFromString(envelope);
  const std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t now = Stamp(timelineUs);
  const std::string& payload = request.request().payload();
  WriteJson("to_hub", request.msg_id(), envelope, now, payload);
  WritePcapng(envelope, true, now);
  if (request.msg_id() == TAVRO_BLE_MSG_ID_HCI_SEND) {
    // The caller's raw command, led by its command code: as the HCI command it carries.
    tavro_ble_hci_send_cmd hci;
    if (!hci.ParseFromString(payload)) return;
    const Bytes command = RawSendCommand(Data(hci.data()), hci.data().size());
    if (!command.empty()) btsnoop_.Write(command, false, now);
  } else if (request.msg_id() == TAVRO_BLE_MSG_ID_SCAN_START) {
    tavro_ble_scan_start_cmd start;
    if (!start.ParseFromString(payload)) return;
    for (const tavro_ble_scan_filter& filter : start.filters()) {
      if (filter.has_hci_cmd()) btsnoop_.Write(AsBytes(filter.hci_cmd().data()), false, now);
    }
  }
}

void LinkTrace::Event(const std::string& envelope, const std::vector<uint64_t>& reportTimelineUs) {
  sns_client_event_msg message;
  message.ParseFromString(envelope);
  const std::lock_guard<std::mutex> lock(mutex_);
  // On a replay's clock the envelope goes out with its last report.
  const uint64_t now = Stamp(reportTimelineUs.empty() ? nullptr : &reportTimelineUs.back());
  WritePcapng(envelope, false, now);
  size_t reportIndex = 0;
  for (const auto& event : message.events()) {
    WriteJson("from_hub", event.msg_id(), envelope, now, event.payload());
    if (event.msg_id() != TAVRO_BLE_MSG_ID_ADV_RESULTS) continue;
    tavro_ble_adv_evt results;
    if (!results.ParseFromString(event.payload())) continue;
    for (const tavro_ble_hci_event& report : results.events()) {
      // Each report at its own capture time, the envelope's at most.
      uint64_t at = now;
      if (captureTime_ && reportIndex < reportTimelineUs.size()) {
        at = std::min(now, timelineStartUs_ + reportTimelineUs[reportIndex]);
      }
      ++reportIndex;
      btsnoop_.Write(AsBytes(report.data()), true, at);
    }
  }
}

void LinkTrace::ControllerEvents(const std::vector<Bytes>& events) {
  if (events.empty()) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t now = Stamp();
  for (const Bytes& event : events) btsnoop_.Write(event, true, now);
}

}  // namespace standin
