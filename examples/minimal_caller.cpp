// SPDX-License-Identifier: Apache-2.0
// The smallest complete caller: open the link, start a scan for two clients,
// take advertising reports for a while, stop the scan and close the link.
// Linked with the host stand-in it runs against the simulated hub; on a phone
// the same code links the platform's sensor-hub client libraries instead.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "SscBleClient.h"

namespace {

// FilterData::filterType values used here.
constexpr uint8_t kServiceUuidFilter = 2;  // Sent as APCF sub-command 0x03, Service UUID.
constexpr uint8_t kLocalNameFilter = 4;    // Sent as APCF sub-command 0x05, Local Name.

// SendScanDataToSsc's scan command: 0 is the scan start, the only one.
constexpr uint8_t kScanStart = 0;
// The scan mode the library sends to the hub as its scan mode 51 (0x0403 gives
// 52, any other value 0); ssc-ble-scan calls it "balanced".
constexpr uint16_t kBalancedScanMode = 0x0402;

// The raw command that stops the scan: command code 0, then sub-code 8
// (little-endian), with no parameters.
constexpr uint8_t kStopScan[] = {0x00, 0x08, 0x00};

// Written on the connection's event thread, read on the main thread.
std::atomic<int> reportCount{0};

// Devices that advertise the Heart Rate service, UUID 0x180D, exactly.
ZyntarScanClient HeartRateClient() {
  ZyntarScanClient client{};
  client.clientId = 1;
  client.filterIndex = 1;
  client.filterData.filterType = kServiceUuidFilter;
  client.filterData.uuidLen = 2;  // Bytes: a 16-bit UUID.
  client.filterData.uuid16 = 0x180D;
  client.filterData.uuidMaskAbsent = 1;  // Compare every bit.
  return client;
}

// Devices whose local name starts with "Band".
ZyntarScanClient BandNameClient() {
  ZyntarScanClient client{};
  client.clientId = 2;
  client.filterIndex = 2;
  client.filterData.filterType = kLocalNameFilter;
  client.filterData.localName = {'B', 'a', 'n', 'd'};
  return client;
}

}  // namespace

int main() {
  // The callback runs on the connection's event thread; the report's bytes are
  // valid only during the call, so copy them to keep them.
  OpenBleSsc([](const std::vector<uint8_t>& report) {
    reportCount.fetch_add(1);
    std::printf("report of %zu bytes\n", report.size());
  });
  // OpenBleSsc returns nothing: an installed callback is the sign of success.
  if (!interceptEvents) {
    std::fprintf(stderr, "no link to the hub's BLE sensor\n");
    return 1;
  }

  SendScanDataToSsc(kScanStart, kBalancedScanMode, {HeartRateClient(), BandNameClient()});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (reportCount.load() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  SendRequestToSsc(kStopScan, sizeof(kStopScan));
  CloseBleSsc();  // No report takes the callback after this; one running may finish.
  std::printf("%d advertising reports\n", reportCount.load());
  return 0;
}
