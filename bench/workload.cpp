// SPDX-License-Identifier: Apache-2.0
#include "workload.h"

#include <cstring>

#include "bench_platform.h"
#include "messages.h"
#include "sns_client.pb.h"
#include "tavro_ble.pb.h"

namespace bench {
namespace {

constexpr size_t kAdBytes = 31;

uint64_t g_consumed = 0;

int32_t HubScanMode(uint16_t scanMode) {
  if (scanMode == 0x0402) return 51;
  if (scanMode == 0x0403) return 52;
  return 0;
}

std::vector<uint8_t> Bytes(const char* text) {
  return std::vector<uint8_t>(text, text + std::strlen(text));
}

}  // namespace

std::vector<uint8_t> AdvertisingReport(int index) {
  const auto low = static_cast<uint8_t>(index);
  std::vector<uint8_t> report = {0x04, 0x3E, 0x00, 0x02, 0x01, 0x00, 0x01,
                                 low,  0x5A, 0xC3, 0x21, 0x7B, 0xD4};
  // Flags, a complete local name and manufacturer data: 31 bytes.
  const uint8_t ad[kAdBytes] = {0x02, 0x01, 0x06, 0x09, 0x09, 'T',  'a',  'v',  'r',  'o',  '-',
                                '4',  '2',  0x12, 0xFF, 0x4C, 0x00, 0x02, 0x15, 0xE2, 0xC5, 0x6D,
                                0xB5, 0xDF, 0xFB, 0x48, 0xD2, 0xB0, 0x60, 0xD0, low};
  report.push_back(static_cast<uint8_t>(kAdBytes));
  report.insert(report.end(), ad, ad + kAdBytes);
  report.push_back(static_cast<uint8_t>(0xB5 - (index % 16)));  // RSSI, about -75 dBm.
  report[2] = static_cast<uint8_t>(report.size() - 3);
  return report;
}

std::string AdvertisingEnvelope(int batch) {
  tavro_ble_adv_evt results;
  results.set_event_count(static_cast<uint32_t>(batch));
  for (int i = 0; i < batch; ++i) {
    const std::vector<uint8_t> report = AdvertisingReport(i);
    results.add_events()->set_data(report.data(), report.size());
  }
  sns_client_event_msg envelope;
  envelope.mutable_suid()->set_suid_low(kSuid.low);
  envelope.mutable_suid()->set_suid_high(kSuid.high);
  auto* event = envelope.add_events();
  event->set_msg_id(TAVRO_BLE_MSG_ID_ADV_RESULTS);
  event->set_timestamp(0x1234567890ULL);
  event->set_payload(results.SerializeAsString());
  return envelope.SerializeAsString();
}

std::vector<NamedClient> OneClientPerLayout() {
  std::vector<NamedClient> cases;
  ZyntarScanClient c{};
  c.clientId = 1;
  c.filterIndex = 1;

  c.filterData = FilterData{};
  c.filterData.filterType = 2;
  c.filterData.uuidLen = 2;
  c.filterData.uuid16 = 0x180D;
  c.filterData.uuidMaskAbsent = 1;
  cases.push_back({"type2_uuid16", c});

  c.filterData = FilterData{};
  c.filterData.filterType = 3;
  c.filterData.uuidLen = 4;
  c.filterData.uuid32 = 0x12345678;
  c.filterData.uuidMask32 = 0xFFFF0000;
  cases.push_back({"type3_uuid32", c});

  c.filterData = FilterData{};
  c.filterData.filterType = 2;
  c.filterData.uuidLen = 16;
  for (uint8_t i = 0; i < 16; ++i) {
    c.filterData.uuid128[i] = static_cast<uint8_t>(0xA0 + i);
    c.filterData.uuidMask128[i] = 0xFF;
  }
  cases.push_back({"type2_uuid128", c});

  c.filterData = FilterData{};
  c.filterData.filterType = 4;
  c.filterData.localName = Bytes("Tavro-Tracker-0042");
  cases.push_back({"type4_name", c});

  c.filterData = FilterData{};
  c.filterData.filterType = 5;
  c.filterData.serviceUuid16 = 0xFE2C;
  c.filterData.serviceData = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  c.filterData.serviceDataMask = std::vector<uint8_t>(8, 0xFF);
  cases.push_back({"type5_svcdata", c});

  c.filterData = FilterData{};
  c.filterData.filterType = 6;
  c.filterData.serviceData = std::vector<uint8_t>(27, 0x5A);
  c.filterData.serviceDataMask = std::vector<uint8_t>(27, 0xF0);
  cases.push_back({"type6_svcdata27", c});
  return cases;
}

std::vector<ZyntarScanClient> MixedScanClients(int count) {
  const std::vector<NamedClient> layouts = OneClientPerLayout();
  std::vector<ZyntarScanClient> clients;
  clients.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    ZyntarScanClient client = layouts[static_cast<size_t>(i) % layouts.size()].client;
    client.clientId = static_cast<uint8_t>(i + 1);
    client.filterIndex = static_cast<uint8_t>(i);
    clients.push_back(client);
  }
  return clients;
}

std::vector<uint8_t> RawApcfCommand() {
  // cmdCode 1, sub-code 0xFD57, then an APCF service UUID "add" packet.
  return {0x01, 0x57, 0xFD, 0x01, 0x57, 0xFD, 0x07, 0x03, 0x00, 0x01, 0x0D, 0x18, 0xFF, 0xFF};
}

void ConsumeReport(const std::vector<uint8_t>& report) {
  g_consumed += report.size() + report.back();
}

uint64_t ConsumedBytes() { return g_consumed; }

ReportCallback CapturingConsumer() {
  static uint64_t reports = 0;
  static uint8_t lastByte = 0;
  return [consumed = &g_consumed, count = &reports,
          last = &lastByte](const std::vector<uint8_t>& report) {
    *last = report.back();
    *consumed += report.size() + *last;
    ++*count;
  };
}

void BareEventPath(const uint8_t* data, size_t size, const ReportCallback& callback) {
  sns_client_event_msg envelope;
  envelope.ParseFromArray(data, static_cast<int>(size));
  for (const auto& event : envelope.events()) {
    if (event.msg_id() != TAVRO_BLE_MSG_ID_ADV_RESULTS) continue;
    tavro_ble_adv_evt results;
    results.ParseFromString(event.payload());
    const auto present = static_cast<uint32_t>(results.events_size());
    for (uint32_t j = 0; j < results.event_count() && j < present; ++j) {
      const std::string& bytes = results.events(static_cast<int>(j)).data();
      const std::vector<uint8_t> report(bytes.begin(), bytes.end());
      callback(report);
    }
  }
}

std::string BareEnvelope(const sensor_uid& suid, uint32_t msgId, const std::string& payload) {
  return testmsg::RequestEnvelope(suid.low, suid.high, msgId, payload);
}

void BareScanStart(uint16_t scanMode, std::vector<ZyntarScanClient> clients,
                   const std::vector<std::string>& packets, qsh_interface& connection) {
  tavro_ble_scan_start_cmd start;
  start.mutable_settings()->set_scan_mode(HubScanMode(scanMode));
  for (size_t i = 0; i < clients.size(); ++i) {
    tavro_ble_scan_filter* filter = start.add_filters();
    if (!packets[i].empty()) filter->mutable_hci_cmd()->set_data(packets[i]);
    filter->set_client_id(clients[i].clientId);
  }
  start.set_filter_count(static_cast<uint32_t>(clients.size()));
  std::string payload;
  start.SerializeToString(&payload);
  const std::string encoded = BareEnvelope(kSuid, TAVRO_BLE_MSG_ID_SCAN_START, payload);
  connection.send_sensor_request(kSuid, true, encoded);
}

void BareHciSend(const uint8_t* data, size_t length, qsh_interface& connection) {
  tavro_ble_hci_send_cmd hci;
  hci.set_data(data, length);
  std::string payload;
  hci.SerializeToString(&payload);
  const std::string encoded = BareEnvelope(kSuid, TAVRO_BLE_MSG_ID_HCI_SEND, payload);
  connection.send_sensor_request(kSuid, true, encoded);
}

std::vector<std::string> PacketsOfScanStart(const std::string& envelope) {
  sns_client_request_msg request;
  request.ParseFromString(envelope);
  tavro_ble_scan_start_cmd start;
  start.ParseFromString(request.request().payload());
  std::vector<std::string> packets;
  for (const tavro_ble_scan_filter& filter : start.filters()) {
    packets.push_back(filter.has_hci_cmd() ? filter.hci_cmd().data() : std::string());
  }
  return packets;
}

}  // namespace bench
