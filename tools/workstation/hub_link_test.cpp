// SPDX-License-Identifier: Apache-2.0
// The tool's link to the stand-in: each report the library delivers is
// stamped with its own origin, taken in order from the envelope's origins,
// and the filters are the commands the hub applied, as it answered them.

#include "hub_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "SscBleClient.h"
#include "adv_report.h"
#include "hex_text.h"
#include "scenario.h"

namespace scantool {
namespace {

using namespace std::chrono_literals;

ble::Bytes ReportEvent(uint8_t device, const ble::Bytes& data) {
  ble::AdvReport report;
  report.eventType = 0x03;  // ADV_NONCONN_IND.
  report.addressType = 1;
  report.address = {device, 0x22, 0x33, 0x44, 0x55, 0xC0};
  report.rssi = -50;
  report.data = data;
  return ble::EncodeReportEvent(report);
}

// A report's stamp, with the other PDU's data copied: the stamp's is valid
// only while the report is handled.
struct Stamped {
  ReportStamp stamp;
  std::optional<ble::Bytes> otherData;
};

// Scans `scenario` at once through the library and the stand-in, linked as
// the tool links them, and returns each report's stamp.
std::vector<Stamped> ScanStamps(const std::shared_ptr<simhub::Scenario>& scenario,
                                std::vector<ZyntarScanClient> clients,
                                std::shared_ptr<HubLink>* linked = nullptr) {
  standin::HostOptions options;
  options.hub.scenario = scenario;
  options.hub.speed = std::numeric_limits<double>::infinity();
  ScanPlan plan;
  const std::shared_ptr<HubLink> link = LinkPlanToHost(options, plan, true);
  if (linked != nullptr) *linked = link;
  standin::ConfigureHost(options);
  std::mutex mutex;
  std::vector<Stamped> stamps;
  const size_t expected = scenario->reports.size();
  OpenBleSsc([&](const std::vector<uint8_t>& report) {
    Stamped stamped;
    stamped.stamp = plan.stamp(report).value_or(ReportStamp{-1, 0, nullptr, std::nullopt});
    if (stamped.stamp.otherData != nullptr) stamped.otherData = *stamped.stamp.otherData;
    stamped.stamp.otherData = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    stamps.push_back(std::move(stamped));
  });
  clients.reserve(1);  // The library sends no scan start for a list without storage.
  SendScanDataToSsc(0, 0, std::move(clients));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stamps.size() >= expected) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  CloseBleSsc();
  std::lock_guard<std::mutex> lock(mutex);
  return stamps;
}

TEST(HubLink, TwoIdenticalReportsInOneEnvelopeGetTheirOwnOrigins) {
  auto scenario = std::make_shared<simhub::Scenario>();
  const ble::Bytes same = ReportEvent(1, {0x02, 0x01, 0x06});
  for (const auto& [offsetUs, frame] : {std::pair<uint64_t, uint64_t>{1000, 7}, {2500, 9}}) {
    scenario->reports.push_back(simhub::MakeTimedReport(offsetUs, same));
    scenario->reports.back().frame = frame;
  }
  const std::vector<Stamped> stamps = ScanStamps(scenario, {});
  ASSERT_EQ(stamps.size(), 2u);
  EXPECT_EQ(stamps[0].stamp.frame, 7u);
  EXPECT_EQ(stamps[1].stamp.frame, 9u);
  EXPECT_DOUBLE_EQ(stamps[0].stamp.seconds, 0.001);
  EXPECT_DOUBLE_EQ(stamps[1].stamp.seconds, 0.0025);
  EXPECT_STREQ(stamps[1].stamp.passed, "unfiltered");
}

TEST(HubLink, ThePairingAndTheFiltersAreTheHubs) {
  // A scannable PDU without the name and its scan response with it: the
  // PDU passes as one with its response, judged with the response's data.
  auto scenario = std::make_shared<simhub::Scenario>();
  const ble::Bytes named = {0x04, 0x09, 'T', 'a', 'g'};
  ble::AdvReport pdu;
  pdu.eventType = 0x00;  // ADV_IND.
  pdu.address = {1, 0x22, 0x33, 0x44, 0x55, 0xC0};
  pdu.addressType = 1;
  pdu.rssi = -50;
  pdu.data = {0x02, 0x01, 0x06};
  ble::AdvReport response = pdu;
  response.eventType = 0x04;  // SCAN_RSP.
  response.data = named;
  scenario->reports.push_back(simhub::MakeTimedReport(1000, ble::EncodeReportEvent(pdu)));
  scenario->reports.push_back(simhub::MakeTimedReport(2000, ble::EncodeReportEvent(response)));
  ZyntarScanClient client{};
  client.clientId = 1;
  client.filterIndex = 3;
  client.filterData.filterType = 4;  // Local name.
  client.filterData.localName = {'T', 'a', 'g'};
  std::shared_ptr<HubLink> link;
  const std::vector<Stamped> stamps = ScanStamps(scenario, {client}, &link);
  ASSERT_EQ(stamps.size(), 2u);
  EXPECT_STREQ(stamps[0].stamp.passed, "other-pdu");
  EXPECT_TRUE(stamps[0].stamp.judgementTold);
  EXPECT_EQ(stamps[0].otherData, named);
  const SentFilters table = link->Filters()->Table();
  ASSERT_EQ(table.Indexes().size(), 1u);
  EXPECT_EQ(table.Indexes()[0].index, 3);
  ASSERT_EQ(table.StartFilters().size(), 1u);
  EXPECT_TRUE(table.StartFilters()[0].has_value());
  EXPECT_EQ(link->Tallies().otherPdu, 1u);
}

}  // namespace
}  // namespace scantool
