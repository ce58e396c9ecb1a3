#include "scenario.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "btsnoop.h"
#include "host_files.h"

namespace simhub {

namespace {

using nlohmann::json;

// Advertising data one report carries; longer data would be cut on the air.
constexpr size_t kMaxLegacyData = 31;
constexpr size_t kMaxExtendedData = 229;

TimedReport MakeTimed(uint64_t offsetUs, Bytes event) {
  TimedReport timed{offsetUs, std::move(event), {}};
  const std::vector<AdvReport> parsed = ParseReportEvent(timed.event.data(), timed.event.size());
  if (!parsed.empty())
    timed.ad = ParseAdvertisingData(parsed[0].data.data(), parsed[0].data.size());
  return timed;
}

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
  advertiser.report.extended = extended;
  advertiser.report.eventType = extended ? 0x0013 : 0x00;  // Connectable scannable, or ADV_IND.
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

// ---------------------------------------------------------------------------
// JSON scenarios.

struct JsonError {
  std::string message;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw JsonError{where + ": " + what};
}

std::string StringField(const json& object, const char* key, const std::string& where) {
  const json& value = object.at(key);
  if (!value.is_string()) Fail(where + "." + key, "expected a string");
  return value.get<std::string>();
}

Bytes HexField(const json& object, const char* key, const std::string& where) {
  const std::optional<Bytes> bytes = ParseHex(StringField(object, key, where));
  if (!bytes) Fail(where + "." + key, "expected hex digits");
  return *bytes;
}

int64_t IntField(const json& object, const char* key, const std::string& where, int64_t low,
                 int64_t high, int64_t fallback) {
  if (!object.contains(key)) return fallback;
  const json& value = object.at(key);
  if (!value.is_number_integer()) Fail(where + "." + key, "expected an integer");
  const auto number = value.get<int64_t>();
  if (number < low || number > high) {
    Fail(where + "." + key, "out of range " + std::to_string(low) + ".." + std::to_string(high));
  }
  return number;
}

void AddUuidList(Bytes& ad, const json& device, const char* key, const std::string& where,
                 const uint8_t types[3]) {
  if (!device.contains(key)) return;
  const json& list = device.at(key);
  if (!list.is_array()) Fail(where + "." + key, "expected an array of UUID strings");
  Bytes bySize[3];
  for (const json& item : list) {
    std::optional<Bytes> uuid =
        item.is_string() ? ParseUuid(item.get<std::string>()) : std::nullopt;
    if (!uuid) Fail(where + "." + key, "expected UUIDs of 4, 8 or 32 hex digits");
    const size_t slot = uuid->size() == 2 ? 0 : uuid->size() == 4 ? 1 : 2;
    bySize[slot] = Cat(bySize[slot], *uuid);
  }
  for (size_t slot = 0; slot < 3; ++slot) {
    if (!bySize[slot].empty()) AppendAdStructure(ad, types[slot], bySize[slot]);
  }
}

void AddServiceData(Bytes& ad, const json& device, const std::string& where) {
  if (!device.contains("service_data")) return;
  const json& list = device.at("service_data");
  if (!list.is_array()) Fail(where + ".service_data", "expected an array");
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string at = where + ".service_data[" + std::to_string(i) + "]";
    if (!list[i].is_object()) Fail(at, "expected an object with uuid and data");
    const std::optional<Bytes> uuid = ParseUuid(StringField(list[i], "uuid", at));
    if (!uuid) Fail(at + ".uuid", "expected a UUID");
    const Bytes data = list[i].contains("data") ? HexField(list[i], "data", at) : Bytes();
    const uint8_t type = uuid->size() == 2   ? kAdServiceData16
                         : uuid->size() == 4 ? kAdServiceData32
                                             : kAdServiceData128;
    AppendAdStructure(ad, type, Cat(*uuid, data));
  }
}

Bytes DeviceAdvertisingData(const json& device, const std::string& where) {
  if (device.contains("adv_data")) return HexField(device, "adv_data", where);
  Bytes ad;
  if (device.contains("flags")) {
    AppendAdStructure(ad, kAdFlags,
                      {static_cast<uint8_t>(IntField(device, "flags", where, 0, 255, 0))});
  }
  static const uint8_t kServiceTypes[3] = {kAdComplete16, kAdComplete32, kAdComplete128};
  static const uint8_t kSolicitTypes[3] = {kAdSolicit16, kAdSolicit32, kAdSolicit128};
  AddUuidList(ad, device, "uuids", where, kServiceTypes);
  AddUuidList(ad, device, "solicit", where, kSolicitTypes);
  if (device.contains("name"))
    AppendAdStructure(ad, kAdCompleteName, Text(StringField(device, "name", where)));
  if (device.contains("short_name")) {
    AppendAdStructure(ad, kAdShortName, Text(StringField(device, "short_name", where)));
  }
  AddServiceData(ad, device, where);
  if (device.contains("manufacturer_data")) {
    AppendAdStructure(ad, kAdManufacturer, HexField(device, "manufacturer_data", where));
  }
  return ad;
}

std::array<uint8_t, 6> ParseAddress(const std::string& text, const std::string& where) {
  const std::optional<Bytes> bytes = ParseHex(text);
  if (!bytes || bytes->size() != 6) Fail(where, "expected an address like C0:11:22:33:44:55");
  std::array<uint8_t, 6> address{};
  std::reverse_copy(bytes->begin(), bytes->end(), address.begin());
  return address;
}

Advertiser JsonAdvertiser(const json& device, const std::string& where) {
  if (!device.is_object()) Fail(where, "expected an object");
  Advertiser advertiser;
  AdvReport& report = advertiser.report;
  report.address = ParseAddress(StringField(device, "address", where), where + ".address");
  const std::string addressType =
      device.contains("address_type") ? StringField(device, "address_type", where) : "random";
  if (addressType != "public" && addressType != "random") {
    Fail(where + ".address_type", R"(expected "public" or "random")");
  }
  report.addressType = addressType == "random" ? 1 : 0;
  report.rssi = static_cast<int8_t>(IntField(device, "rssi", where, -127, 20, -60));
  advertiser.intervalMs =
      static_cast<uint32_t>(IntField(device, "interval_ms", where, 1, 60000, 100));
  if (device.contains("extended")) {
    if (!device.at("extended").is_boolean()) Fail(where + ".extended", "expected true or false");
    report.extended = device.at("extended").get<bool>();
  }
  report.eventType = report.extended ? 0x0013 : 0x00;
  report.data = DeviceAdvertisingData(device, where);
  const std::string error = AdvertiserError(advertiser);
  if (!error.empty()) Fail(where, error);
  return advertiser;
}

constexpr uint64_t kMaxScenarioReports = 200000;

ScenarioLoad ParseJsonScenario(const json& root) {
  if (!root.is_object()) Fail("scenario", "expected a JSON object");
  const std::string name = root.contains("name") ? StringField(root, "name", "scenario") : "json";
  const auto periodMs =
      static_cast<uint32_t>(IntField(root, "period_ms", "scenario", 1, 3600000, 2000));
  bool loop = true;
  if (root.contains("loop")) {
    if (!root.at("loop").is_boolean()) Fail("scenario.loop", "expected true or false");
    loop = root.at("loop").get<bool>();
  }
  if (!root.contains("devices") || !root.at("devices").is_array()) {
    Fail("scenario.devices", "expected an array of devices");
  }
  std::vector<Advertiser> advertisers;
  const json& devices = root.at("devices");
  for (size_t i = 0; i < devices.size(); ++i) {
    advertisers.push_back(JsonAdvertiser(devices[i], "devices[" + std::to_string(i) + "]"));
  }
  // Every report of a period is built up front, so bound how many a file may ask for.
  uint64_t reportCount = 0;
  for (const Advertiser& advertiser : advertisers) {
    reportCount += (periodMs + advertiser.intervalMs - 1) / advertiser.intervalMs;
  }
  if (reportCount > kMaxScenarioReports) {
    Fail("scenario.period_ms", std::to_string(reportCount) + " reports exceed the " +
                                   std::to_string(kMaxScenarioReports) + " a scenario may hold");
  }
  return {BuildScenario(name, advertisers, periodMs, loop), {}, {}};
}

}  // namespace

std::string AdvertiserError(const Advertiser& advertiser) {
  const size_t size = advertiser.report.data.size();
  const size_t limit = advertiser.report.extended ? kMaxExtendedData : kMaxLegacyData;
  if (size <= limit) return {};
  return "advertising data of " + std::to_string(size) + " bytes exceeds the " +
         std::to_string(limit) + " a report carries";
}

ScenarioLoad BuildCheckedScenario(std::string name, const std::vector<Advertiser>& advertisers,
                                  uint32_t periodMs, bool loop) {
  for (size_t i = 0; i < advertisers.size(); ++i) {
    const std::string error = AdvertiserError(advertisers[i]);
    if (!error.empty()) return {nullptr, "devices[" + std::to_string(i) + "]: " + error, {}};
  }
  return {BuildScenario(std::move(name), advertisers, periodMs, loop), {}, {}};
}

std::shared_ptr<const Scenario> BuildScenario(std::string name,
                                              const std::vector<Advertiser>& advertisers,
                                              uint32_t periodMs, bool loop) {
  auto scenario = std::make_shared<Scenario>();
  scenario->name = std::move(name);
  const uint64_t periodUs = static_cast<uint64_t>(periodMs) * 1000;
  for (size_t i = 0; i < advertisers.size(); ++i) {
    const uint64_t intervalUs =
        static_cast<uint64_t>(std::max<uint32_t>(advertisers[i].intervalMs, 1)) * 1000;
    // Staggered starts, so devices do not all advertise at the same instant.
    uint64_t at = (i * 7919) % std::max<uint64_t>(intervalUs, 1);
    for (unsigned k = 0; at < periodUs; ++k, at += intervalUs) {
      AdvReport report = advertisers[i].report;
      const int jitter = static_cast<int>((size_t{k} * 5 + i * 3) % 7) - 3;  // -3..3 dB.
      report.rssi = static_cast<int8_t>(std::clamp(report.rssi + jitter, -127, 20));
      scenario->reports.push_back(MakeTimed(at, EncodeReportEvent(report)));
    }
  }
  std::stable_sort(
      scenario->reports.begin(), scenario->reports.end(),
      [](const TimedReport& a, const TimedReport& b) { return a.offsetUs < b.offsetUs; });
  scenario->loopPeriodUs = loop ? periodUs : 0;
  return scenario;
}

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

namespace {

// Checked as a JSON scenario is, so a built-in advertiser cut on the air is refused.
const ScenarioLoad& DefaultScenarioLoad() {
  static const ScenarioLoad kDefault =
      BuildCheckedScenario("default", DefaultAdvertisers(), 2000, true);
  return kDefault;
}

}  // namespace

std::shared_ptr<const Scenario> DefaultScenario() { return DefaultScenarioLoad().scenario; }

ScenarioLoad LoadScenarioJson(const std::string& text) {
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded()) return {nullptr, "scenario: not valid JSON", {}};
  try {
    return ParseJsonScenario(root);
  } catch (const JsonError& error) {
    return {nullptr, error.message, {}};
  } catch (const json::exception& error) {
    return {nullptr, std::string("scenario: ") + error.what(), {}};
  } catch (const std::exception& error) {
    return {nullptr, std::string("scenario: ") + error.what(), {}};
  }
}

ScenarioLoad ScenarioFromBtsnoop(const uint8_t* data, size_t size) {
  BtsnoopCapture capture = ParseBtsnoop(data, size);
  if (capture.reports.empty()) {
    return {nullptr,
            capture.error.empty() ? "capture holds no advertising reports"
                                  : capture.error + "; no advertising report before it",
            {}};
  }
  auto scenario = std::make_shared<Scenario>();
  scenario->name = "btsnoop";
  const uint64_t first = capture.reports.front().timestampUs;
  uint64_t last = first;
  for (CapturedReport& report : capture.reports) {
    // Clocks in captures can step back; keep the timeline monotonic.
    last = std::max(last, report.timestampUs);
    scenario->reports.push_back(MakeTimed(last - first, std::move(report.event)));
  }
  ScenarioLoad load{scenario, {}, {}};
  if (!capture.error.empty()) {
    load.warning = capture.error + "; replaying the " + std::to_string(scenario->reports.size()) +
                   " reports before it";
  }
  return load;
}

ScenarioLoad LoadScenario(const std::string& source) {
  if (source == "default") {
    ScenarioLoad load = DefaultScenarioLoad();
    if (!load.error.empty()) load.error = source + ": " + load.error;
    return load;
  }
  std::string bytes;
  std::string error;
  if (!ReadRegularFile(source, kMaxBtsnoopBytes, bytes, error)) {
    return {nullptr, source + ": " + error, {}};
  }
  ScenarioLoad load;
  if (bytes.compare(0, 8, std::string("btsnoop\0", 8)) == 0) {
    load = ScenarioFromBtsnoop(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  } else if (bytes.size() > kMaxJsonScenarioBytes) {
    load.error = "larger than the " + std::to_string(kMaxJsonScenarioBytes >> 20) +
                 " MiB a JSON scenario may have";
  } else {
    load = LoadScenarioJson(bytes);
  }
  if (!load.error.empty()) load.error = source + ": " + load.error;
  if (!load.warning.empty()) load.warning = source + ": " + load.warning;
  return load;
}

uint64_t ScenarioLengthUs(const Scenario& scenario) {
  if (scenario.loopPeriodUs != 0) return scenario.loopPeriodUs;
  return scenario.reports.empty() ? 0 : scenario.reports.back().offsetUs;
}

}  // namespace simhub
