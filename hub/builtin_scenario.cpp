// SPDX-License-Identifier: Apache-2.0
// The built-in default scenario: the advertisers a user meets first.

#include "hex_text.h"
#include "scenario.h"

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

namespace {

std::array<uint8_t, 6> Address(uint8_t last) {
  return {last, 0x44, 0x33, 0x22, 0x11, 0xC0};  // Random static: top bits 11.
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Uuid(const std::string& text) { return ParseUuid(text).value_or(Bytes()); }

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Advertiser MakeAdvertiser(uint8_t addressByte, int8_t rssi, uint32_t intervalMs, Bytes data,
                          bool extended = false) {
  Advertiser advertiser;
  advertiser.report.eventType = 0x00;  // ADV_IND.
  if (extended) SetExtendedAdvertising(advertiser.report, addressByte);
  advertiser.report.addressType = 0x01;
  advertiser.report.address = Address(addressByte);
  advertiser.report.rssi = rssi;
  advertiser.report.data = std::move(data);
  advertiser.intervalMs = intervalMs;
  return advertiser;
}

Bytes Ad(std::initializer_list<std::pair<uint8_t, Bytes>> structures) {
  Bytes out;
  for (const auto& [type, content] : structures) AppendAdStructure(out, type, content);
  return out;
}

}  // namespace

const std::vector<Advertiser>& DefaultAdvertisers() {
  static const std::vector<Advertiser> kAdvertisers = [] {
    const Bytes flags = {0x06};
    return std::vector<Advertiser>{
        // Heart-rate sensor with battery service.
        MakeAdvertiser(0x01, -58, 250,
                       Ad({{kAdFlags, flags},
                           {kAdComplete16, Cat(Uuid("180D"), Uuid("180F"))},
                           {kAdCompleteName, Text("HRM-Pulse 42")}})),
        // Eddystone URL beacon: frame 0x10, TX power -12, "https://" + "example.com".
        MakeAdvertiser(0x02, -71, 200,
                       Ad({{kAdFlags, flags},
                           {kAdComplete16, Uuid("FEAA")},
                           {kAdServiceData16,
                            Cat(Uuid("FEAA"), Cat({0x10, 0xF4, 0x03}, Text("example\x07")))}})),
        // Thermometer: shortened name and environmental-sensing service data (21.50 C).
        MakeAdvertiser(0x03, -64, 500,
                       Ad({{kAdFlags, flags},
                           {kAdIncomplete16, Uuid("181A")},
                           {kAdShortName, Text("Thermo")},
                           {kAdServiceData16, Cat(Uuid("181A"), {0x66, 0x08})}})),
        // Serial bridge with a 128-bit service: 3 + 18 + 10 bytes, a full legacy report.
        MakeAdvertiser(0x04, -80, 300,
                       Ad({{kAdFlags, flags},
                           {kAdComplete128, Uuid("6E400001-B5A3-F393-E0A9-E50E24DCCA9E")},
                           {kAdCompleteName, Text("UART-BLE")}})),
        // Remote control soliciting the HID service.
        MakeAdvertiser(0x05, -67, 400,
                       Ad({{kAdFlags, flags},
                           {kAdSolicit16, Uuid("1812")},
                           {kAdCompleteName, Text("Remote-Ctl")}})),
        // Fitness band on extended advertising with a 32-bit service.
        MakeAdvertiser(0x06, -75, 1000,
                       Ad({{kAdFlags, flags},
                           {kAdComplete32, Uuid("0000FEE7")},
                           {kAdCompleteName, Text("Band-X Fitness Tracker")},
                           {kAdTxPower, {0xF8}}}),
                       true),
        // Noise: manufacturer data only, and flags only.
        MakeAdvertiser(
            0x07, -85, 150,
            Ad({{kAdFlags, {0x1A}},
                {kAdManufacturer, {0x4C, 0x00, 0x10, 0x05, 0x01, 0x18, 0x2A, 0x9B, 0x3C}}})),
        MakeAdvertiser(0x08, -92, 350, Ad({{kAdFlags, flags}})),
    };
  }();
  return kAdvertisers;
}

const ScenarioLoad& DefaultScenarioLoad() {
  // Checked as a JSON scenario is, so a built-in advertiser cut on the air is refused.
  static const ScenarioLoad kDefault =
      BuildCheckedScenario("default", DefaultAdvertisers(), 2000, true);
  return kDefault;
}

std::shared_ptr<const Scenario> DefaultScenario() { return DefaultScenarioLoad().scenario; }

}  // namespace simhub
