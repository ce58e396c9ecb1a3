// SPDX-License-Identifier: Apache-2.0
// BLE scan offload to the sensor hub: link, command path and event path.
//
// Laid out in the order a scan travels: module state; access to platform
// messages; request envelope; command routing; filter packets; scan start;
// event path; link.

#include "SscBleClient.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "memset_s.h"
#include "qsh_interface.h"
#include "sensor_uid.h"
#include "sensors_log.h"
#include "sns_client.pb.h"
#include "suid_lookup.h"
#include "tavro_ble.pb.h"

// Every line carries "function:line, function: " before its own text.
#define SSC_LOG(level, fn, fmt, ...) sns_log_message((level), fmt, fn, __LINE__, fn, ##__VA_ARGS__)

namespace {

constexpr int kLogError = 1;
constexpr int kLogInfo = 2;
constexpr int kLogDebug = 3;

constexpr const char* kBleDataType = "tavro_ble";

// The BLE sensor's own ids come from its message definitions; the standard
// error is the platform's, kept here so that a build against the platform's
// own definitions needs nothing of the stand-in's.
enum MsgId : uint32_t {
  kMsgStdError = 130,
  kMsgConfig = TAVRO_BLE_MSG_ID_CONFIG,
  kMsgNoPayload = TAVRO_BLE_MSG_ID_NO_PAYLOAD,
  kMsgHciSend = TAVRO_BLE_MSG_ID_HCI_SEND,
  kMsgScanStart = TAVRO_BLE_MSG_ID_SCAN_START,
  kMsgScanStop = TAVRO_BLE_MSG_ID_SCAN_STOP,
  kMsgAdvResults = TAVRO_BLE_MSG_ID_ADV_RESULTS,
  kMsgHciError = TAVRO_BLE_MSG_ID_HCI_ERROR,
  kMsgScanStartStatus = TAVRO_BLE_MSG_ID_SCAN_START_STATUS,
  kMsgScanStopStatus = TAVRO_BLE_MSG_ID_SCAN_STOP_STATUS,
};

}  // namespace

// ---------------------------------------------------------------------------
// Module state, in load order.

ReportCallback interceptEvents;

namespace {

sensor_uid g_suid = {0, 0};
std::mutex g_suidMutex;
std::condition_variable g_suidCond;
bool g_suidReceived = false;  // Guarded by g_suidMutex.
qsh_interface* g_connection = nullptr;

// Identifies a connection for the length of the process: 0 is none. Reports
// are delivered only for the connection that is g_connection at that moment.
using LinkId = uint64_t;

// The installed callable, shared between interceptEvents and the event path,
// so every report reaches the same instance and its state lives across
// reports. Guarded by g_callbackMutex, as is g_currentLink; both change only
// with g_deliveryGeneration bumped, so the event path re-reads them only then.
// Never held while a callback runs, so a callback may call back into the
// library.
using CallbackHolder = std::shared_ptr<ReportCallback>;
std::mutex g_callbackMutex;
CallbackHolder g_callback;
LinkId g_currentLink = 0;
std::atomic<uint64_t> g_deliveryGeneration{0};

// Guards g_suid, g_connection and g_retiredConnections. Senders
// hold it shared across the hand-over, so sends stay concurrent and a
// connection is never deleted under one. Lock order: g_suidMutex, then
// g_connectionMutex, then g_callbackMutex.
std::shared_mutex g_connectionMutex;
// Replaced while reconnecting: no request reaches them, and each is deleted
// by a later OpenBleSsc or CloseBleSsc that finds it reconnected.
std::vector<qsh_interface*> g_retiredConnections;

// Installs `next` as the callable of interceptEvents and of the event path.
// Returns what it replaced, for the caller to destroy outside the lock in
// case its destructor calls us.
std::pair<ReportCallback, CallbackHolder> ExchangeCallback(ReportCallback next) {
  CallbackHolder holder;
  ReportCallback forwarder;
  if (next) {
    holder = std::make_shared<ReportCallback>(std::move(next));
    forwarder = [holder](const std::vector<uint8_t>& report) { (*holder)(report); };
  }
  std::lock_guard<std::mutex> lock(g_callbackMutex);
  std::swap(interceptEvents, forwarder);
  std::swap(g_callback, holder);
  g_deliveryGeneration.fetch_add(1, std::memory_order_release);
  return {std::move(forwarder), std::move(holder)};
}

void SetCurrentLink(LinkId link) {
  std::lock_guard<std::mutex> lock(g_callbackMutex);
  g_currentLink = link;
  g_deliveryGeneration.fetch_add(1, std::memory_order_release);
}

// The callable that reports of one connection go to, pinned for the length
// of one EventCb call: a callable being run is never destroyed under it, and
// the lock is taken only when the generation has moved since the last report.
class DeliveryTarget {
 public:
  explicit DeliveryTarget(LinkId link) : link_(link) {}

  // Null when no callback is installed or `link` is no longer current.
  const ReportCallback* Current() {
    const uint64_t generation = g_deliveryGeneration.load(std::memory_order_acquire);
    if (!pinned_once_ || generation != generation_) {
      CallbackHolder next;
      {
        std::lock_guard<std::mutex> lock(g_callbackMutex);
        if (g_currentLink == link_) next = g_callback;
      }
      pinned_.swap(next);  // The old pin is released here, outside the lock.
      generation_ = generation;
      pinned_once_ = true;
    }
    return pinned_.get();
  }

 private:
  const LinkId link_;
  uint64_t generation_ = 0;
  bool pinned_once_ = false;
  CallbackHolder pinned_;
};

// ---------------------------------------------------------------------------
// Access to platform message fields. A build against the platform's own
// message definitions changes only these functions.

// Fills `request`, a new message, with the envelope of `payload` (none when
// null or when it encodes to nothing), serialized straight into its field.
// The serializer's result is not looked at: whatever it produced is sent.
void FillRequestEnvelope(sns_client_request_msg& request, const sensor_uid& suid, uint32_t msgId,
                         const google::protobuf::MessageLite* payload) {
  request.set_msg_id(msgId);
  if (payload != nullptr) {
    payload->SerializeToString(request.mutable_request()->mutable_payload());
    if (request.request().payload().empty()) request.mutable_request()->clear_payload();
  }
  request.mutable_suid()->set_suid_low(suid.low);
  request.mutable_suid()->set_suid_high(suid.high);
  request.mutable_susp_config()->set_client_proc_type(0);
  request.mutable_susp_config()->set_delivery_type(1);
  request.mutable_request()->mutable_batching()->set_batch_period(0);
}

using HubEvent = sns_client_event_msg_sns_client_event;

uint32_t EventMsgId(const HubEvent& event) { return event.msg_id(); }
const std::string& EventPayload(const HubEvent& event) { return event.payload(); }

int32_t StdErrorValue(const std::string& payload) {
  sns_std_error_event error;
  error.ParseFromString(payload);
  return error.error();
}

// ---------------------------------------------------------------------------
// Request envelope.

// Hands one envelope to the current connection. `fn` names the caller in the
// log. Returns false when there is no connection.
bool HandOverEnvelope(const char* fn, uint32_t msgId,
                      const google::protobuf::MessageLite* payload) {
  std::shared_lock<std::shared_mutex> lock(g_connectionMutex);
  if (g_connection == nullptr) return false;
  const sensor_uid suid = g_suid;
  sns_client_request_msg envelope;
  FillRequestEnvelope(envelope, suid, msgId, payload);
  std::string encoded;
  envelope.SerializeToString(&encoded);
  try {
    // Moved: the connection takes the one string this send allocates.
    g_connection->send_sensor_request(suid, true, std::move(encoded));
  } catch (const std::exception&) {
    SSC_LOG(kLogError, fn, "%s:%d, %s: throw exception");
  }
  return true;
}

// `payload` is serialized straight into the envelope; null: none.
void SendBleSensorhubCmd(uint32_t msgId, const google::protobuf::MessageLite* payload) {
  SSC_LOG(kLogInfo, "SendBleSensorhubCmd", "%s:%d, %s: cmd with %u", msgId);
  if (!HandOverEnvelope("SendBleSensorhubCmd", msgId, payload)) {
    SSC_LOG(kLogError, "SendBleSensorhubCmd", "%s:%d, %s: ssc connection is null");
  }
}

void SendConfigReq() {
  SSC_LOG(kLogInfo, "SendConfigReq", "%s:%d, %s: send config request with batch period %d", 0);
  tavro_ble_config_cmd config;
  config.set_config_value(1);
  HandOverEnvelope("SendConfigReq", kMsgConfig, &config);
}

}  // namespace

// ---------------------------------------------------------------------------
// Command routing.

void SendRequestToSsc(const uint8_t* data, size_t length) {
  if (length <= 2) {
    SSC_LOG(kLogError, "SendRequestToSsc", "%s:%d, %s: invalid data length %zu", length);
    return;
  }
  if (data == nullptr) {
    SSC_LOG(kLogError, "SendRequestToSsc", "%s:%d, %s: data is nullptr");
    return;
  }
  const int cmdCode = data[0];
  const int subCode = data[1] + 256 * data[2];
  SSC_LOG(kLogInfo, "SendRequestToSsc", "%s:%d, %s: cmdCode is %i, subCode is %i", cmdCode,
          subCode);
  switch (subCode) {
    case 1:
    case 2:
    case 5:
    case 6:
    case 7:
    case 0xFD57: {
      tavro_ble_hci_send_cmd hci;
      // Assigned in place: set_data(pointer, size) would build a string first.
      hci.mutable_data()->assign(reinterpret_cast<const char*>(data), length);
      SendBleSensorhubCmd(kMsgHciSend, &hci);
      return;
    }
    case 4:
      SendBleSensorhubCmd(kMsgNoPayload, nullptr);
      return;
    case 8: {
      tavro_ble_scan_stop_cmd stop;
      stop.set_stop(true);
      SendBleSensorhubCmd(kMsgScanStop, &stop);
      return;
    }
    default:
      SSC_LOG(kLogInfo, "SendRequestToSsc", "%s:%d, %s: invalid subCode, ignore it");
      return;
  }
}

// ---------------------------------------------------------------------------
// Filter packets: APCF "add" commands (opcode 0xFD57) in H4 framing, each
// built in a fixed stack buffer without touching the heap.

namespace {

enum class PacketOutcome { kPacket, kUnhandledType, kNoPacket };

constexpr size_t kHeaderSize = 7;
constexpr size_t kMaxNameBytes = 29;
constexpr size_t kMaxServiceDataBytes = 27;

enum ApcfSubCommand : uint8_t {
  kApcfServiceUuid = 0x03,
  kApcfSolicitationUuid = 0x04,
  kApcfLocalName = 0x05,
  kApcfServiceData = 0x07,
};

void WriteHeader(uint8_t* packet, size_t packetLength, uint8_t subCommand, uint8_t filterIndex) {
  packet[0] = 0x01;  // HCI command packet.
  packet[1] = 0x57;  // Opcode 0xFD57, little-endian.
  packet[2] = 0xFD;
  packet[3] = static_cast<uint8_t>(packetLength - 4);
  packet[4] = subCommand;
  packet[5] = 0x00;  // Action: add.
  packet[6] = filterIndex;
}

uint8_t* PutLe16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  return out + 2;
}

uint8_t* PutLe32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  return out + 4;
}

uint8_t* PutBytes(uint8_t* out, const uint8_t* bytes, size_t count) {
  if (count != 0) std::memcpy(out, bytes, count);
  return out + count;
}

// Writes `count` mask bytes. A mask shorter than the data it covers is never
// read past its end: the missing bytes go out as 0xFF, an exact match.
uint8_t* PutMask(uint8_t* out, const std::vector<uint8_t>& mask, size_t count) {
  const size_t present = mask.size() < count ? mask.size() : count;
  PutBytes(out, mask.data(), present);
  if (present < count) memset_s(out + present, count - present, 0xFF, count - present);
  return out + count;
}

size_t CappedSize(const std::vector<uint8_t>& bytes, size_t limit) {
  return bytes.size() < limit ? bytes.size() : limit;
}

template <typename Sink>
PacketOutcome BuildUuidPacket(const FilterData& filter, uint8_t filterIndex, Sink&& sink) {
  const size_t uuidLen = filter.uuidLen;
  if (uuidLen != 2 && uuidLen != 4 && uuidLen != 16) return PacketOutcome::kNoPacket;
  uint8_t packet[47];
  memset_s(packet, sizeof(packet), 0, sizeof(packet));
  const size_t packetLength = kHeaderSize + 2 * uuidLen;
  WriteHeader(packet, packetLength,
              filter.filterType == 2 ? kApcfServiceUuid : kApcfSolicitationUuid, filterIndex);
  uint8_t* out = packet + kHeaderSize;
  switch (uuidLen) {
    case 2:
      out = PutLe16(out, filter.uuid16);
      break;
    case 4:
      out = PutLe32(out, filter.uuid32);
      break;
    default:
      out = PutBytes(out, filter.uuid128, sizeof(filter.uuid128));
      break;
  }
  if (filter.uuidMaskAbsent != 0) {
    memset_s(out, uuidLen, 0xFF, uuidLen);
  } else if (uuidLen == 2) {
    PutLe16(out, filter.uuidMask16);
  } else if (uuidLen == 4) {
    PutLe32(out, filter.uuidMask32);
  } else {
    PutBytes(out, filter.uuidMask128, sizeof(filter.uuidMask128));
  }
  sink(packet, packetLength);
  return PacketOutcome::kPacket;
}

template <typename Sink>
PacketOutcome BuildLocalNamePacket(const FilterData& filter, uint8_t filterIndex, Sink&& sink) {
  uint8_t packet[36];
  memset_s(packet, sizeof(packet), 0, sizeof(packet));
  const size_t n = CappedSize(filter.localName, kMaxNameBytes);
  const size_t packetLength = kHeaderSize + n;
  WriteHeader(packet, packetLength, kApcfLocalName, filterIndex);
  PutBytes(packet + kHeaderSize, filter.localName.data(), n);
  sink(packet, packetLength);
  return PacketOutcome::kPacket;
}

template <typename Sink>
PacketOutcome BuildServiceDataPacket(const FilterData& filter, uint8_t filterIndex, Sink&& sink) {
  uint8_t packet[65];
  memset_s(packet, sizeof(packet), 0, sizeof(packet));
  const size_t n = CappedSize(filter.serviceData, kMaxServiceDataBytes);
  uint8_t* out = packet + kHeaderSize;
  size_t packetLength;
  if (filter.filterType == 5) {
    // Without both a pattern and a mask only the service UUID is matched.
    const size_t k = filter.serviceData.empty() || filter.serviceDataMask.empty() ? 0 : n;
    packetLength = kHeaderSize + 4 + 2 * k;
    out = PutLe16(out, filter.serviceUuid16);
    out = PutBytes(out, filter.serviceData.data(), k);
    out = PutLe16(out, filter.serviceUuidMask16 == 0 ? 0xFFFF : filter.serviceUuidMask16);
    PutMask(out, filter.serviceDataMask, k);
  } else {
    packetLength = kHeaderSize + 2 * n;
    out = PutBytes(out, filter.serviceData.data(), n);
    PutMask(out, filter.serviceDataMask, n);
  }
  WriteHeader(packet, packetLength, kApcfServiceData, filterIndex);
  sink(packet, packetLength);
  return PacketOutcome::kPacket;
}

// Builds the APCF command for one filter and passes it to
// sink(const uint8_t*, size_t); the bytes live only during that call.
template <typename Sink>
PacketOutcome BuildFilterPacket(const FilterData& filterData, uint8_t filterIndex, Sink&& sink) {
  switch (filterData.filterType) {
    case 2:
    case 3:
      return BuildUuidPacket(filterData, filterIndex, sink);
    case 4:
      return BuildLocalNamePacket(filterData, filterIndex, sink);
    case 5:
    case 6:
      return BuildServiceDataPacket(filterData, filterIndex, sink);
    default:
      return PacketOutcome::kUnhandledType;
  }
}

// ---------------------------------------------------------------------------
// Scan start.

int32_t HubScanMode(uint16_t scanMode) {
  switch (scanMode) {
    case 0x0402:
      return 51;
    case 0x0403:
      return 52;
    default:
      return 0;
  }
}

// `client` belongs to this call's own copy of the caller's vector, so the
// working FilterData takes over its byte vectors instead of copying them: the
// caller's records stay as they were, and a scan start allocates no more than
// its messages need.
void AddScanFilter(tavro_ble_scan_start_cmd& start, ZyntarScanClient& client) {
  tavro_ble_scan_filter* filter = start.add_filters();
  const FilterData filterData = std::move(client.filterData);  // Released with this record.
  const PacketOutcome outcome =
      BuildFilterPacket(filterData, client.filterIndex, [filter](const uint8_t* bytes, size_t n) {
        // Assigned in place: set_data(pointer, size) would build a string first.
        filter->mutable_hci_cmd()->mutable_data()->assign(reinterpret_cast<const char*>(bytes), n);
      });
  switch (outcome) {
    case PacketOutcome::kPacket:
      filter->set_client_id(client.clientId);
      break;
    case PacketOutcome::kUnhandledType:
      SSC_LOG(kLogError, "SendScanDataToSsc", "%s:%d, %s: unhandled filter type: %d",
              static_cast<int>(filterData.filterType));
      filter->set_client_id(client.clientId);
      break;
    case PacketOutcome::kNoPacket:
      break;
  }
}

}  // namespace

void SendScanDataToSsc(uint8_t scanCmd, uint16_t scanMode,
                       std::vector<ZyntarScanClient> scanClients) {
  if (scanClients.data() == nullptr) {
    SSC_LOG(kLogError, "SendScanDataToSsc", "%s:%d, %s: filterData is nullptr");
    return;
  }
  if (scanCmd != 0) {
    SSC_LOG(kLogError, "SendScanDataToSsc", "%s:%d, %s: not start scan cmd");
    return;
  }
  tavro_ble_scan_start_cmd start;
  start.mutable_settings()->set_scan_mode(HubScanMode(scanMode));
  // One allocation for the list, not one per doubling.
  start.mutable_filters()->Reserve(static_cast<int>(std::min<size_t>(scanClients.size(), INT_MAX)));
  for (ZyntarScanClient& client : scanClients) AddScanFilter(start, client);
  start.set_filter_count(static_cast<uint32_t>(scanClients.size()));
  SendBleSensorhubCmd(kMsgScanStart, &start);
}

// ---------------------------------------------------------------------------
// Event path.

namespace {

void ParseTavroBleAdvResults(const std::string& payload, DeliveryTarget& target) {
  tavro_ble_adv_evt results;
  results.ParseFromString(payload);
  SSC_LOG(kLogInfo, "ParseTavroBleAdvResults", "%s:%d, %s: size of events is %u",
          results.event_count());
  for (uint32_t j = 0; j < results.event_count(); ++j) {
    if (j >= static_cast<uint32_t>(results.events_size())) {
      SSC_LOG(kLogError, "ParseTavroBleAdvResults",
              "%s:%d, %s: event_count %u exceeds the %d reports present", results.event_count(),
              results.events_size());
      return;
    }
    const std::string& data = results.events(static_cast<int>(j)).data();
    const std::vector<uint8_t> report(data.begin(), data.end());
    const ReportCallback* callback = target.Current();
    if (callback == nullptr) {
      SSC_LOG(kLogError, "ParseTavroBleAdvResults", "%s:%d, %s: interceptEvents null");
      return;
    }
    (*callback)(report);
  }
}

void HandleHubEvent(const HubEvent& event, DeliveryTarget& target) {
  const uint32_t msgId = EventMsgId(event);
  SSC_LOG(kLogDebug, "EventCb", "%s:%d, %s: msgId is %u", msgId);
  switch (msgId) {
    case kMsgStdError:
      SSC_LOG(kLogInfo, "EventCb", "%s:%d, %s: received error event %i",
              StdErrorValue(EventPayload(event)));
      break;
    case kMsgAdvResults:
      SSC_LOG(kLogInfo, "EventCb", "%s:%d, %s: received ble adv result");
      ParseTavroBleAdvResults(EventPayload(event), target);
      break;
    case kMsgHciError: {
      tavro_ble_error_event error;
      error.ParseFromString(EventPayload(event));
      SSC_LOG(kLogInfo, "EventCb", "%s:%d, %s: received ble hci error send event %u, error %i",
              error.send_event(), error.error());
      break;
    }
    case kMsgScanStartStatus: {
      tavro_ble_scan_start_evt status;
      status.ParseFromString(EventPayload(event));
      SSC_LOG(kLogInfo, "EventCb", "%s:%d, %s: received ble scan start event status %u",
              status.status());
      break;
    }
    case kMsgScanStopStatus: {
      tavro_ble_scan_stop_evt status;
      status.ParseFromString(EventPayload(event));
      SSC_LOG(kLogInfo, "EventCb", "%s:%d, %s: received ble scan stop event status %u",
              status.status());
      break;
    }
    default:
      SSC_LOG(kLogInfo, "EventCb", "%s:%d, %s: received unknown msg id %u", msgId);
      break;
  }
}

// `link` is the connection the envelope came through, bound with EventCb.
void EventCb(LinkId link, const uint8_t* data, size_t size, uint64_t /*timestamp*/) {
  SSC_LOG(kLogInfo, "EventCb", "%s:%d, %s: received event cb indication with length %zu", size);
  if (size > static_cast<size_t>(INT_MAX)) {
    SSC_LOG(kLogError, "EventCb", "%s:%d, %s: event of %zu bytes is too long to parse", size);
    return;
  }
  sns_client_event_msg envelope;
  envelope.ParseFromArray(data, static_cast<int>(size));
  DeliveryTarget target(link);
  for (const HubEvent& event : envelope.events()) HandleHubEvent(event, target);
}

// ---------------------------------------------------------------------------
// Link.

LinkId NextLinkId() {
  static std::atomic<LinkId> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Makes `next`, bound as `link`, the connection for `suid`. The connection it
// replaces is deleted only after the lock is released, so no send is running
// on it and its event thread may call back into the library while it winds
// down; one that is reconnecting is kept aside instead, as a close would.
void PublishConnection(const sensor_uid& suid, qsh_interface* next, LinkId link) {
  qsh_interface* released = nullptr;
  {
    std::unique_lock<std::shared_mutex> lock(g_connectionMutex);
    g_suid = suid;
    qsh_interface* replaced = std::exchange(g_connection, next);
    SetCurrentLink(next != nullptr ? link : 0);
    if (replaced != nullptr && replaced->is_reconnecting()) {
      g_retiredConnections.push_back(replaced);
    } else {
      released = replaced;
    }
  }
  delete released;
}

// Deletes the connections kept aside that are no longer reconnecting.
void DeleteReconnectedRetired() {
  std::vector<qsh_interface*> reconnected;
  {
    std::unique_lock<std::shared_mutex> lock(g_connectionMutex);
    auto stillReconnecting = [](qsh_interface* c) { return c->is_reconnecting(); };
    auto split = std::stable_partition(g_retiredConnections.begin(), g_retiredConnections.end(),
                                       stillReconnecting);
    reconnected.assign(split, g_retiredConnections.end());
    g_retiredConnections.erase(split, g_retiredConnections.end());
  }
  for (qsh_interface* connection : reconnected) delete connection;
}

// True when the latest answer left a connection to send on.
bool HasConnection() {
  std::shared_lock<std::shared_mutex> lock(g_connectionMutex);
  return g_connection != nullptr;
}

void SuidCb(const std::string& datatype, const std::vector<sensor_uid>& suids) {
  SSC_LOG(kLogInfo, "SuidCb", "%s:%d, %s: received suid event with length %zu", suids.size());
  if (suids.empty()) {
    SSC_LOG(kLogError, "SuidCb", "%s:%d, %s: %s sensor is not available", kBleDataType);
    return;
  }
  const sensor_uid suid = suids.front();
  // Owned here until published, so a throwing bind leaks nothing.
  std::unique_ptr<qsh_interface> connection(
      qsh_interface::create(QSH_CONNECTION_DEFAULT, qsh_conn_config{}));
  const LinkId link = NextLinkId();
  if (connection != nullptr) {
    connection->bind_sensor_callbacks(suid, qsh_interface::resp_cb(), qsh_interface::error_cb(),
                                      [link](const uint8_t* data, size_t size, uint64_t timestamp) {
                                        EventCb(link, data, size, timestamp);
                                      });
  }
  PublishConnection(suid, connection.release(), link);
  // PRIx64 keeps the halves right on 32-bit targets, where long is 32 bits.
  SSC_LOG(kLogInfo, "SuidCb", "%s:%d, %s: Received SUID %" PRIx64 "%" PRIx64 " for '%s'", suid.high,
          suid.low, datatype.c_str());
  std::lock_guard<std::mutex> lock(g_suidMutex);
  g_suidReceived = true;
  g_suidCond.notify_one();
  SendConfigReq();
}

// Waits, 2 s at a time on the steady clock, for SuidCb to hand over.
bool WaitForSuid(std::unique_lock<std::mutex>& lock) {
  while (!g_suidReceived) {
    if (g_suidCond.wait_for(lock, std::chrono::seconds(2)) == std::cv_status::timeout) {
      return false;
    }
  }
  return true;
}

}  // namespace

void OpenBleSsc(ReportCallback callback) {
  sensors_log::set_tag(kBleDataType);
  sensors_log::set_level(sensors_log::VERBOSE);
  sensors_log::set_stderr_logging(true);
  {
    // Under the mutex: a late answer of an earlier lookup may write it too.
    std::lock_guard<std::mutex> lock(g_suidMutex);
    g_suidReceived = false;
  }
  DeleteReconnectedRetired();
  // Destroyed last, after the mutex and the lookup, in case its destructor calls us.
  std::pair<ReportCallback, CallbackHolder> replaced;
  try {
    SSC_LOG(kLogInfo, "OpenBleSsc", "%s:%d, %s start lookup");
    suid_lookup lookup(SuidCb);
    lookup.request_suid(std::string(kBleDataType), false);
    // Declared after the lookup, so the mutex is released before it is destroyed.
    std::unique_lock<std::mutex> lock(g_suidMutex);
    if (!WaitForSuid(lock)) {
      SSC_LOG(kLogInfo, "OpenBleSsc", "%s:%d, %s: timeout waiting for getting suid complete");
    } else if (!HasConnection()) {
      // The platform could not create one: nothing would ever reach the callback.
      SSC_LOG(kLogError, "OpenBleSsc", "%s:%d, %s: ssc connection is null");
    } else {
      replaced = ExchangeCallback(std::move(callback));
      SSC_LOG(kLogInfo, "OpenBleSsc", "%s:%d, %s: succ");
    }
  } catch (const std::exception&) {
    SSC_LOG(kLogError, "OpenBleSsc", "%s:%d, %s: throw exception");
  }
}

void CloseBleSsc() {
  ExchangeCallback(ReportCallback());
  DeleteReconnectedRetired();
  qsh_interface* closed = nullptr;
  {
    std::unique_lock<std::shared_mutex> lock(g_connectionMutex);
    if (g_connection == nullptr || g_connection->is_reconnecting()) {
      SSC_LOG(kLogError, "CloseBleSsc", "%s:%d, %s: g_connection is null or in_reconnecting");
      return;
    }
    SSC_LOG(kLogInfo, "CloseBleSsc", "%s:%d, %s: stop lookup");
    closed = std::exchange(g_connection, nullptr);
    SetCurrentLink(0);
  }
  // Outside the lock: the connection's event thread may be inside a callback
  // that sends, and the platform's destructor may wait for it.
  delete closed;
}
