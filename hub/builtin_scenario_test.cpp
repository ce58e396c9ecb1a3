// SPDX-License-Identifier: Apache-2.0
// The built-in scenario: every advertisement fits the report that carries it,
// and the loader refuses one that would not, as it refuses a JSON one.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "pdu_kind.h"
#include "scenario.h"
#include "simulated_hub.h"
#include "sns_client.pb.h"
#include "tavro_ble.pb.h"

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.
namespace {

TEST(DefaultScenario, EveryAdvertisementIsCarriedWhole) {
  const ScenarioLoad load = LoadScenario("default");
  ASSERT_NE(load.scenario, nullptr) << load.error;
  for (const Advertiser& advertiser : DefaultAdvertisers()) {
    const std::string address = FormatAddress(advertiser.report.address);
    EXPECT_EQ(AdvertiserError(advertiser), "") << address;
    const Bytes& data = advertiser.report.data;
    EXPECT_TRUE(ParseAdvertisingData(data.data(), data.size()).wellFormed) << address;
    size_t carried = 0;
    for (const TimedReport& timed : load.scenario->reports) {
      const std::vector<AdvReport> reports =
          ParseReportEvent(timed.event.data(), timed.event.size());
      ASSERT_EQ(reports.size(), 1U);
      if (reports[0].address != advertiser.report.address) continue;
      ++carried;
      EXPECT_EQ(reports[0].data, data) << address << " cut on the air";
    }
    EXPECT_GT(carried, 0U) << address;
  }
}

std::string NameFilterStart(const std::string& prefix) {
  Bytes packet = {0x01, 0x57, 0xFD, static_cast<uint8_t>(3 + prefix.size()), 0x05, 0x00, 0x01};
  packet.insert(packet.end(), prefix.begin(), prefix.end());
  tavro_ble_scan_start_cmd start;
  start.mutable_settings()->set_scan_mode(52);
  tavro_ble_scan_filter* filter = start.add_filters();
  filter->set_client_id(1);
  filter->mutable_hci_cmd()->set_data(packet.data(), packet.size());
  start.set_filter_count(1);
  sns_client_request_msg request;
  request.set_msg_id(610);
  request.mutable_request()->set_payload(start.SerializeAsString());
  return request.SerializeAsString();
}

// What `ssc-ble-scan --name UART` asks of the hub: a local-name prefix filter.
TEST(DefaultScenario, NamePrefixFindsTheUartBridge) {
  SimulatedHub hub;
  hub.HandleRequest(NameFilterStart("UART"));
  ASSERT_TRUE(hub.Scanning());
  const Clock::time_point onePeriod = Clock::now() + std::chrono::milliseconds(2100);
  std::vector<std::string> names;
  for (std::vector<std::string> events = hub.Poll(onePeriod); !events.empty();
       events = hub.Poll(onePeriod)) {
    for (const std::string& bytes : events) {
      sns_client_event_msg envelope;
      ASSERT_TRUE(envelope.ParseFromString(bytes));
      tavro_ble_adv_evt results;
      ASSERT_TRUE(results.ParseFromString(envelope.events(0).payload()));
      for (const auto& event : results.events()) {
        const auto* raw = reinterpret_cast<const uint8_t*>(event.data().data());
        const std::vector<AdvReport> reports = ParseReportEvent(raw, event.data().size());
        ASSERT_EQ(reports.size(), 1U);
        const AdvertisingData ad =
            ParseAdvertisingData(reports[0].data.data(), reports[0].data.size());
        names.push_back(ad.completeName.value_or("(none)"));
      }
    }
  }
  ASSERT_FALSE(names.empty()) << "no report of the bridge in one period";
  for (const std::string& name : names) EXPECT_EQ(name.rfind("UART", 0), 0U) << name;
}

Advertiser WithData(size_t size, bool extended) {
  Advertiser advertiser;
  advertiser.report.extended = extended;
  AppendAdStructure(advertiser.report.data, kAdManufacturer, Bytes(size - 2, 0xAB));
  return advertiser;
}

struct SizeCase {
  size_t size;
  bool extended;
  bool accepted;
};

TEST(CheckedScenario, RefusesDataLongerThanItsReport) {
  const SizeCase cases[] = {
      {31, false, true}, {32, false, false}, {229, true, true}, {230, true, false}};
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.extended ? " extended" : " legacy"));
    const ScenarioLoad load =
        BuildCheckedScenario("t", {WithData(10, false), WithData(c.size, c.extended)}, 100, true);
    EXPECT_EQ(load.scenario != nullptr, c.accepted);
    if (!c.accepted) {
      EXPECT_NE(load.error.find("devices[1]: advertising data of " + std::to_string(c.size)),
                std::string::npos)
          << load.error;
    }
  }
}

// An extended advertiser of the default scenario or of a JSON scenario sends
// what a controller would report of one: an extended PDU, not a legacy one
// in an extended report, with a secondary PHY and a set of its own.
TEST(ExtendedAdvertisers, SendValidExtendedPdus) {
  // The third device's 227 bytes of manufacturer data fill a report: 229 with its header.
  const ScenarioLoad json = LoadScenarioJson(R"({"devices": [
      {"address": "C0:00:00:00:00:01", "name": "legacy"},
      {"address": "C0:00:00:00:00:02", "extended": true, "name": "ext"},
      {"address": "C0:00:00:00:00:03", "extended": true, "manufacturer_data": ")" +
                                             std::string(size_t{454}, 'A') + R"("}]})");
  ASSERT_NE(json.scenario, nullptr) << json.error;
  for (const ScenarioLoad* load : {&DefaultScenarioLoad(), &json}) {
    SCOPED_TRACE(load->scenario->name);
    std::set<std::string> extendedDevices;
    std::set<uint8_t> sids;
    for (const TimedReport& timed : load->scenario->reports) {
      const std::vector<AdvReport> reports =
          ParseReportEvent(timed.event.data(), timed.event.size());
      ASSERT_EQ(reports.size(), 1U);
      const AdvReport& r = reports[0];
      const PduKind kind = DecodePduKind(r);
      EXPECT_TRUE(kind.valid) << PduKindName(r);
      if (!r.extended) continue;
      extendedDevices.insert(FormatAddress(r.address));
      sids.insert(r.sid);
      EXPECT_EQ(PduKindName(r), "EXT_ADV:conn");
      EXPECT_EQ(r.primaryPhy, kPhy1M);
      EXPECT_NE(r.secondaryPhy, kPhyNone);
      EXPECT_LE(r.sid, 15);
      EXPECT_EQ(r.txPower, kNoTxPower);
    }
    EXPECT_EQ(extendedDevices.size(), load == &json ? 2U : 1U);
    EXPECT_EQ(sids.size(), extendedDevices.size()) << "one set per device";
  }
}

}  // namespace
}  // namespace simhub
