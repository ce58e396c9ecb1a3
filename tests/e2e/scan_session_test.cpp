// SPDX-License-Identifier: Apache-2.0
// One scan session, as a caller runs it: the library opens the link to the
// simulated hub, starts a scan for two clients, receives only matching
// reports, stops and closes; with no sensor on the hub, no link opens.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SscBleClient.h"
#include "ad_data.h"
#include "adv_report.h"
#include "hex_text.h"
#include "host_config.h"
#include "host_log.h"

namespace {

struct Observed {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<uint8_t>> reports;
  bool stopStatus = false;
};

Observed g_observed;

void WatchLog(int /*level*/, const char* line) {
  if (std::strstr(line, "received ble scan stop event status 0") == nullptr) return;
  std::lock_guard<std::mutex> lock(g_observed.mutex);
  g_observed.stopStatus = true;
  g_observed.changed.notify_all();
}

template <typename Done>
bool WaitFor(Done done) {
  std::unique_lock<std::mutex> lock(g_observed.mutex);
  return g_observed.changed.wait_for(lock, std::chrono::seconds(20), done);
}

size_t ReportCount() {
  std::lock_guard<std::mutex> lock(g_observed.mutex);
  return g_observed.reports.size();
}

ZyntarScanClient HeartRateClient() {
  ZyntarScanClient client{};
  client.clientId = 7;
  client.filterIndex = 1;
  client.filterData.filterType = 2;
  client.filterData.uuidLen = 2;
  client.filterData.uuid16 = 0x180D;
  client.filterData.uuidMaskAbsent = 1;
  return client;
}

ZyntarScanClient NamePrefixClient() {
  ZyntarScanClient client{};
  client.clientId = 8;
  client.filterIndex = 2;
  client.filterData.filterType = 4;
  client.filterData.localName = {'T', 'h', 'e', 'r'};
  return client;
}

bool MatchesEitherClient(const std::vector<uint8_t>& bytes) {
  const std::vector<ble::AdvReport> reports = ble::ParseReportEvent(bytes.data(), bytes.size());
  if (reports.size() != 1) return false;
  const ble::AdvertisingData ad =
      ble::ParseAdvertisingData(reports[0].data.data(), reports[0].data.size());
  for (const ble::AdBytes& uuid : ad.services16) {
    if (uuid == ble::Bytes{0x0D, 0x18}) return true;
  }
  const std::string name = ad.completeName.value_or(ad.shortName.value_or(""));
  return name.rfind("Ther", 0) == 0;
}

TEST(ScanSession, OpenStartReceiveStopClose) {
  standin::HostOptions options;
  options.hub.speed = 20;  // The default scenario's 2 s round in 100 ms.
  standin::ConfigureHost(options);
  hostlog::SetLevelCap(4);  // The stop status is a progress line.
  hostlog::SetLineObserver(WatchLog);

  OpenBleSsc([](const std::vector<uint8_t>& report) {
    std::lock_guard<std::mutex> lock(g_observed.mutex);
    g_observed.reports.push_back(report);
    g_observed.changed.notify_all();
  });
  ASSERT_TRUE(interceptEvents) << "the link did not open";

  SendScanDataToSsc(0, 0x0403, {HeartRateClient(), NamePrefixClient()});
  ASSERT_TRUE(WaitFor([] { return g_observed.reports.size() >= 40; }));

  const uint8_t stop[] = {0x00, 0x08, 0x00};
  SendRequestToSsc(stop, sizeof(stop));
  ASSERT_TRUE(WaitFor([] { return g_observed.stopStatus; })) << "no scan stop status";
  const size_t atStop = ReportCount();
  // Many rounds of the scenario at this speed: a hub still advertising would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ReportCount(), atStop) << "reports after the stop status";

  CloseBleSsc();
  EXPECT_FALSE(interceptEvents);
  hostlog::SetLineObserver(nullptr);

  std::lock_guard<std::mutex> lock(g_observed.mutex);
  bool sawHeartRate = false;
  bool sawThermo = false;
  for (const std::vector<uint8_t>& report : g_observed.reports) {
    ASSERT_TRUE(MatchesEitherClient(report)) << ble::ToHex(report);
    const ble::Bytes data = ble::ParseReportEvent(report.data(), report.size())[0].data;
    const ble::AdvertisingData ad = ble::ParseAdvertisingData(data.data(), data.size());
    sawHeartRate = sawHeartRate || ad.completeName == std::string("HRM-Pulse 42");
    sawThermo = sawThermo || ad.shortName.has_value();
  }
  EXPECT_TRUE(sawHeartRate);
  EXPECT_TRUE(sawThermo);
}

TEST(ScanSession, NoSensorMeansNoLink) {
  standin::HostOptions options;
  options.faults.sensorAbsent = true;
  standin::ConfigureHost(options);
  OpenBleSsc([](const std::vector<uint8_t>&) {});
  EXPECT_FALSE(interceptEvents);
  CloseBleSsc();
}

}  // namespace
