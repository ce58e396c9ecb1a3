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

// Written on the connection's event thread, read on the main thread.
std::atomic<int> reportCount{0};

// Devices that advertise the Heart Rate service, UUID 0x180D, exactly.
ZyntarScanClient HeartRateClient() {
  ZyntarScanClient client{};
  client.clientId = 1;
  client.filterIndex = 1;
  client.filterData.filterType = 2;  // Service UUID.
  client.filterData.uuidLen = 2;
  client.filterData.uuid16 = 0x180D;
  client.filterData.uuidMaskAbsent = 1;  // Compare every bit.
  return client;
}

// Devices whose local name starts with "Band".
ZyntarScanClient BandNameClient() {
  ZyntarScanClient client{};
  client.clientId = 2;
  client.filterIndex = 2;
  client.filterData.filterType = 4;  // Local name.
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

  SendScanDataToSsc(0, 0x0402, {HeartRateClient(), BandNameClient()});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (reportCount.load() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  const uint8_t stopScan[] = {0x00, 0x08, 0x00};  // Command code 0, sub-code 8.
  SendRequestToSsc(stopScan, sizeof(stopScan));
  CloseBleSsc();  // No report takes the callback after this; one running may finish.
  std::printf("%d advertising reports\n", reportCount.load());
  return 0;
}
