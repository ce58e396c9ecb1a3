// SPDX-License-Identifier: Apache-2.0
// JSON scenarios: the schema of hub/scenarios/README.md, every field checked
// and every problem named by its path.

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "hex_text.h"
#include "scenario.h"

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

namespace {

using nlohmann::json;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct JsonError {
  std::string message;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw JsonError{where + ": " + what};
}

// A key the schema does not have is a typo more often than not: "colour" or
// "interval" silently ignored would play a scenario other than the one meant.
void CheckKeys(const json& object, std::initializer_list<const char*> known,
               const std::string& where) {
  for (const auto& item : object.items()) {
    const bool found = std::any_of(known.begin(), known.end(),
                                   [&item](const char* key) { return item.key() == key; });
    if (!found) Fail(where + "." + Printable(item.key()), "unknown key");
  }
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
    CheckKeys(list[i], {"uuid", "data"}, at);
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

Advertiser JsonAdvertiser(const json& device, size_t index, const std::string& where) {
  if (!device.is_object()) Fail(where, "expected an object");
  CheckKeys(device,
            {"address", "address_type", "rssi", "interval_ms", "extended", "flags", "uuids",
             "solicit", "name", "short_name", "service_data", "manufacturer_data", "adv_data"},
            where);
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
  report.eventType = 0x00;  // ADV_IND.
  if (device.contains("extended")) {
    if (!device.at("extended").is_boolean()) Fail(where + ".extended", "expected true or false");
    // Each device its own advertising set, as far as 16 go.
    if (device.at("extended").get<bool>())
      SetExtendedAdvertising(report, static_cast<uint8_t>(index % 16));
  }
  report.data = DeviceAdvertisingData(device, where);
  const std::string error = AdvertiserError(advertiser);
  if (!error.empty()) Fail(where, error);
  return advertiser;
}

constexpr uint64_t kMaxScenarioReports = 200000;

ScenarioLoad ParseJsonScenario(const json& root) {
  if (!root.is_object()) Fail("scenario", "expected a JSON object");
  CheckKeys(root,
            {"name", "period_ms", "loop", "devices", "hub_filters", "hub_filter_entries",
             "hub_extended_features", "controller"},
            "scenario");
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
    advertisers.push_back(JsonAdvertiser(devices[i], i, "devices[" + std::to_string(i) + "]"));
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
  // The controller's filter table, as a phone's would size it.
  const auto filterIndexes =
      static_cast<size_t>(IntField(root, "hub_filters", "scenario", 1, 255, 0));
  const auto entriesPerFeature =
      static_cast<size_t>(IntField(root, "hub_filter_entries", "scenario", 1, 255, 0));
  // What read extended features answers; -1: the model's own.
  const int64_t extendedFeatures =
      IntField(root, "hub_extended_features", "scenario", 0, 0xFFFF, -1);
  // How the controller answers (controller_profile.h).
  std::optional<ControllerProfile> controller;
  if (root.contains("controller")) {
    std::string error;
    controller = ParseProfile(StringField(root, "controller", "scenario"), error);
    if (!controller) Fail("scenario.controller", error);
  }
  std::shared_ptr<const Scenario> built = BuildScenario(name, advertisers, periodMs, loop);
  if (filterIndexes == 0 && entriesPerFeature == 0 && extendedFeatures < 0 && !controller) {
    return {built, {}, {}};
  }
  auto sized = std::make_shared<Scenario>(*built);
  sized->controller = controller;
  sized->filterIndexes = filterIndexes;
  sized->entriesPerFeature = entriesPerFeature;
  if (extendedFeatures >= 0) sized->extendedFeatures = static_cast<uint16_t>(extendedFeatures);
  return {sized, {}, {}};
}

}  // namespace

namespace {

// A key given twice in one object: the parser keeps the last, and the first
// value, which the author may have meant, would be dropped unseen. Named by
// its path, as an unknown key is.
class DuplicateKeys {
 public:
  bool operator()(int /*depth*/, json::parse_event_t event, json& /*parsed*/) {
    using Event = json::parse_event_t;
    if (event == Event::object_start || event == Event::array_start ||
        (event == Event::value && !frames_.empty() && !frames_.back().object)) {
      if (!frames_.empty() && !frames_.back().object) ++frames_.back().elements;
    }
    if (event == Event::object_start || event == Event::array_start) {
      frames_.push_back({event == Event::object_start, {}, {}, 0});
    } else if (event == Event::object_end || event == Event::array_end) {
      frames_.pop_back();
    } else if (event == Event::key && !frames_.empty()) {
      Frame& frame = frames_.back();
      // The key event's value is the key, as a string.
      frame.key = json_key_;
      if (!frame.keys.insert(frame.key).second) Fail(Path(), "key given twice");
    }
    return true;
  }
  // The parser hands the key in `parsed`: kept before the call above reads it.
  void Key(const std::string& key) { json_key_ = key; }

 private:
  struct Frame {
    bool object;
    std::set<std::string> keys;
    std::string key;
    size_t elements;
  };
  std::string Path() const {
    std::string path = frames_.size() == 1 ? "scenario" : "";
    for (const Frame& frame : frames_) {
      if (frame.object) {
        path += (path.empty() ? "" : ".") + Printable(frame.key);
      } else {
        path += "[" + std::to_string(frame.elements - 1) + "]";
      }
    }
    return path;
  }
  std::vector<Frame> frames_;
  std::string json_key_;
};

}  // namespace

ScenarioLoad LoadScenarioJson(const std::string& text) {
  DuplicateKeys duplicates;
  json root;
  try {
    root = json::parse(
        text,
        [&duplicates](int depth, json::parse_event_t event, json& parsed) {
          if (event == json::parse_event_t::key) duplicates.Key(parsed.get<std::string>());
          return duplicates(depth, event, parsed);
        },
        false);
  } catch (const JsonError& error) {
    return {nullptr, error.message, {}};
  }
  if (root.is_discarded()) return {nullptr, "scenario: not valid JSON", {}};
  try {
    return ParseJsonScenario(root);
  } catch (const JsonError& error) {
    return {nullptr, error.message, {}};
  } catch (const json::exception& error) {
    // The parser's own words may quote the bytes it stopped at.
    return {nullptr, "scenario: " + Printable(error.what()), {}};
  } catch (const std::exception& error) {
    return {nullptr, "scenario: " + Printable(error.what()), {}};
  }
}

}  // namespace simhub
