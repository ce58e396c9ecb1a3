#include "link_trace.h"

#include <cerrno>
#include <chrono>

#include "host_files.h"
#include "sns_client.pb.h"
#include "tavro_ble.pb.h"

namespace simhub {

namespace {

constexpr uint32_t kMsgHciSend = 603;
constexpr uint32_t kMsgScanStart = 610;
constexpr uint32_t kMsgAdvResults = 1102;

uint64_t UnixTimeUs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

LinkTrace::~LinkTrace() {
  if (json_ != nullptr) std::fclose(json_);
}

std::string LinkTrace::Open(const std::string& jsonPath, const std::string& btsnoopPath) {
  std::string error;
  if (!jsonPath.empty()) {
    json_ = OpenOutputFile(jsonPath, error);
    if (json_ == nullptr) return jsonPath + ": " + error;
    jsonPath_ = jsonPath;
  }
  if (!btsnoopPath.empty()) {
    if (!btsnoop_.Open(btsnoopPath)) {
      if (json_ != nullptr) std::fclose(json_);
      json_ = nullptr;
      return btsnoopPath + ": " + btsnoop_.Error();
    }
    btsnoopPath_ = btsnoopPath;
  }
  return {};
}

std::vector<std::string> LinkTrace::WriteErrors() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> errors;
  if (!jsonError_.empty()) errors.push_back(jsonPath_ + ": write failed: " + jsonError_);
  if (!btsnoopPath_.empty() && !btsnoop_.Error().empty())
    errors.push_back(btsnoopPath_ + ": write failed: " + btsnoop_.Error());
  return errors;
}

void LinkTrace::WriteJson(const char* direction, uint32_t msgId, const std::string& bytes) {
  if (json_ == nullptr || !jsonError_.empty()) return;
  const std::string hex = ToHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const int written =
      std::fprintf(json_, "{\"t_us\":%llu,\"dir\":\"%s\",\"msg_id\":%u,\"hex\":\"%s\"}\n",
                   static_cast<unsigned long long>(UnixTimeUs()), direction, msgId, hex.c_str());
  if (written < 0 || std::fflush(json_) != 0) jsonError_ = ErrorText(errno);
}

void LinkTrace::Request(const std::string& envelope) {
  sns_client_request_msg request;
  request.ParseFromString(envelope);
  const std::lock_guard<std::mutex> lock(mutex_);
  WriteJson("to_hub", request.msg_id(), envelope);
  const std::string& payload = request.request().payload();
  if (request.msg_id() == kMsgHciSend) {
    tavro_ble_hci_send_cmd hci;
    if (hci.ParseFromString(payload)) btsnoop_.Write(AsBytes(hci.data()), false, UnixTimeUs());
  } else if (request.msg_id() == kMsgScanStart) {
    tavro_ble_scan_start_cmd start;
    if (!start.ParseFromString(payload)) return;
    for (const tavro_ble_scan_filter& filter : start.filters()) {
      if (filter.has_hci_cmd())
        btsnoop_.Write(AsBytes(filter.hci_cmd().data()), false, UnixTimeUs());
    }
  }
}

void LinkTrace::Event(const std::string& envelope) {
  sns_client_event_msg message;
  message.ParseFromString(envelope);
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& event : message.events()) {
    WriteJson("from_hub", event.msg_id(), envelope);
    if (event.msg_id() != kMsgAdvResults) continue;
    tavro_ble_adv_evt results;
    if (!results.ParseFromString(event.payload())) continue;
    for (const tavro_ble_hci_event& report : results.events()) {
      btsnoop_.Write(AsBytes(report.data()), true, UnixTimeUs());
    }
  }
}

}  // namespace simhub
