#include "link_trace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "capture_files.h"
#include "hex_text.h"
#include "sns_client.pb.h"
#include "tavro_ble.pb.h"

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

namespace {

constexpr uint32_t kMsgHciSend = TAVRO_BLE_MSG_ID_HCI_SEND;
constexpr uint32_t kMsgScanStart = TAVRO_BLE_MSG_ID_SCAN_START;
constexpr uint32_t kMsgAdvResults = TAVRO_BLE_MSG_ID_ADV_RESULTS;

uint64_t UnixTimeUs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

LinkTrace::~LinkTrace() { Close(); }

void LinkTrace::Close() {
  if (json_ != nullptr) std::fclose(json_);
  json_ = nullptr;
}

std::string LinkTrace::Open(const TracePaths& paths) {
  std::string error;
  if (!paths.json.empty()) {
    json_ = OpenOutputFile(paths.json, error);
    if (json_ == nullptr) return paths.json + ": " + error;
  }
  if (!paths.btsnoop.empty() && !btsnoop_.Open(paths.btsnoop)) {
    Close();
    return paths.btsnoop + ": " + btsnoop_.Error();
  }
  if (!paths.pcapng.empty() && !pcapng_.Open(paths.pcapng)) {
    Close();
    btsnoop_.Close();
    return paths.pcapng + ": " + pcapng_.Error();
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
                          uint64_t timeUs) {
  if (json_ == nullptr || !jsonError_.empty()) return;
  const std::string hex = ToHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const int written =
      std::fprintf(json_, "{\"t_us\":%llu,\"dir\":\"%s\",\"msg_id\":%u,\"hex\":\"%s\"}\n",
                   static_cast<unsigned long long>(timeUs), direction, msgId, hex.c_str());
  if (written < 0 || std::fflush(json_) != 0) jsonError_ = ErrorText(errno);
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

void LinkTrace::Request(const std::string& envelope) {
  sns_client_request_msg request;
  request.ParseFromString(envelope);
  const std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t now = Stamp();
  WriteJson("to_hub", request.msg_id(), envelope, now);
  WritePcapng(envelope, true, now);
  const std::string& payload = request.request().payload();
  if (request.msg_id() == kMsgHciSend) {
    tavro_ble_hci_send_cmd hci;
    if (hci.ParseFromString(payload)) btsnoop_.Write(AsBytes(hci.data()), false, now);
  } else if (request.msg_id() == kMsgScanStart) {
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
    WriteJson("from_hub", event.msg_id(), envelope, now);
    if (event.msg_id() != kMsgAdvResults) continue;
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

}  // namespace simhub
