// The built-in scenario: every advertisement fits the report that carries it,
// and the loader refuses one that would not, as it refuses a JSON one.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace simhub
