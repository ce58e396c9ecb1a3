// SPDX-License-Identifier: Apache-2.0
#include "report_json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "beacons.h"
#include "hex_text.h"
#include "pdu_kind.h"

namespace scantool {

namespace {

// Written straight into the line: a JSON document per report cost the
// --json view most of its time. The text is nlohmann's compact, ASCII-only
// form, byte for byte; radio text that needs escaping goes through it.
class JsonLine {
 public:
  explicit JsonLine(std::string& out) : out_(out) {}
  // A key's quotes, colon and the comma before it, appended at once: a
  // line has some forty keys, and an append each is most of its cost.
  template <size_t N>
  JsonLine& Key(const char (&key)[N]) {
    char text[N + 3];
    size_t size = 0;
    if (!first_) text[size++] = ',';
    text[size++] = '"';
    std::memcpy(text + size, key, N - 1);
    size += N - 1;
    text[size++] = '"';
    text[size++] = ':';
    out_.append(text, size);
    first_ = false;
    fresh_ = true;
    return *this;
  }
  void Open(char bracket) {
    Separate();
    out_ += bracket;
    first_ = true;
    fresh_ = true;
  }
  void Close(char bracket) {
    out_ += bracket;
    first_ = false;
    fresh_ = false;
  }
  void Null() { Raw("null", 4); }
  void Bool(bool value) {
    if (value) {
      Raw("true", 4);
    } else {
      Raw("false", 5);
    }
  }
  void Int(long long value) {
    char text[24];
    auto* const end = std::to_chars(text, text + sizeof(text), value).ptr;
    Separate();
    out_.append(text, end);
  }
  void Double(double value);
  void String(const char* text, size_t size);
  void String(const std::string& text) { String(text.data(), text.size()); }
  void String(const char* text) { String(text, std::strlen(text)); }
  // Text the codecs write in ASCII that needs no escape, appended in place.
  template <typename Append>
  void Plain(Append&& append) {
    Separate();
    out_ += '"';
    append(out_);
    out_ += '"';
  }
  void Hex(const uint8_t* data, size_t size) {
    Plain([&](std::string& out) { ble::AppendHex(out, data, size); });
  }
  void Hex(const ble::Bytes& bytes) { Hex(bytes.data(), bytes.size()); }
  void Uuid(const uint8_t* data, size_t size) {
    Plain([&](std::string& out) { ble::AppendUuid(out, data, size); });
  }
  void Address(const std::array<uint8_t, 6>& address) {
    Plain([&](std::string& out) { ble::AppendAddress(out, address); });
  }

 private:
  void Raw(const char* text, size_t size) {
    Separate();
    out_.append(text, size);
  }
  // A comma before every value but the first of an array or object; none
  // after a key.
  void Separate() {
    if (fresh_) {
      fresh_ = false;
      first_ = false;
      return;
    }
    if (!first_) out_ += ',';
    first_ = false;
  }

  std::string& out_;
  bool first_ = true;
  bool fresh_ = true;
};

void JsonLine::String(const char* text, size_t size) {
  Separate();
  bool plain = true;
  for (size_t i = 0; i < size && plain; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    plain = byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
  }
  if (plain) {
    out_ += '"';
    out_.append(text, size);
    out_ += '"';
    return;
  }
  out_ += nlohmann::ordered_json(std::string(text, size))
              .dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

// The digits nlohmann's dump writes, from its own routine: the lines stay
// what they were, digit for digit.
void JsonLine::Double(double value) {
  Separate();
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  char text[64];
  const char* end = nlohmann::detail::to_chars(text, text + sizeof(text), value);
  out_.append(text, static_cast<size_t>(end - text));
}

void BeaconJson(JsonLine& json, const ble::AdvertisingData& ad) {
  const std::optional<ble::Beacon> found = ble::DecodeBeacon(ad);
  if (!found) {
    json.Null();
    return;
  }
  const ble::Beacon& b = *found;
  json.Open('{');
  json.Key("type").String(ble::BeaconKindName(b.kind));
  switch (b.kind) {
    case ble::BeaconKind::kIBeacon:
      json.Key("uuid").String(ble::FormatBeaconUuid(b));
      json.Key("major").Int(b.major);
      json.Key("minor").Int(b.minor);
      json.Key("measured_power").Int(b.measuredPower);
      break;
    case ble::BeaconKind::kEddystoneUid:
      json.Key("tx_power_0m").Int(b.txPower0m);
      json.Key("namespace").Hex(b.eddystoneNamespace.data(), b.eddystoneNamespace.size());
      json.Key("instance").Hex(b.instance.data(), b.instance.size());
      break;
    case ble::BeaconKind::kEddystoneUrl:
      json.Key("tx_power_0m").Int(b.txPower0m);
      json.Key("url").String(b.url);
      break;
    case ble::BeaconKind::kEddystoneTlm:
      json.Key("version").Int(b.tlmVersion);
      json.Key("encrypted").Bool(b.tlmVersion != 0);
      if (b.tlmVersion != 0) break;
      json.Key("battery_mv");
      if (b.batteryMv) {
        json.Int(*b.batteryMv);
      } else {
        json.Null();
      }
      json.Key("temperature_c");
      if (b.temperatureC) {
        json.Double(*b.temperatureC);
      } else {
        json.Null();
      }
      json.Key("advertising_count").Int(b.advertisingCount);
      json.Key("uptime_s").Double(b.uptimeTenths / 10.0);
      break;
    case ble::BeaconKind::kEddystoneEid:
      json.Key("tx_power_0m").Int(b.txPower0m);
      json.Key("eid").Hex(b.eid.data(), b.eid.size());
      break;
  }
  json.Close('}');
}

// Microseconds are as fine as a report's time is known.
double Rounded(double seconds) { return std::round(seconds * 1e6) / 1e6; }

void Uuids(JsonLine& json, std::initializer_list<const std::vector<ble::AdBytes>*> lists) {
  json.Open('[');
  for (const std::vector<ble::AdBytes>* list : lists) {
    for (const ble::AdBytes& uuid : *list) json.Uuid(uuid.data(), uuid.size());
  }
  json.Close(']');
}

void OrNull(JsonLine& json, const std::optional<std::string>& text) {
  if (text) {
    json.String(*text);
  } else {
    json.Null();
  }
}

void Pdu(JsonLine& json, const ble::AdvReport& report) {
  const ble::PduKind kind = ble::DecodePduKind(report);
  json.Open('{');
  json.Key("kind").String(ble::PduKindName(report));
  json.Key("event_type").Int(report.eventType);
  json.Key("reserved_bits");
  if (report.extended) {
    json.Int(report.eventType & ble::kReservedEventTypeBits);
  } else {
    json.Null();
  }
  json.Key("extended_report").Bool(kind.extendedReport);
  json.Key("legacy").Bool(kind.legacy);
  json.Key("connectable").Bool(kind.connectable);
  json.Key("scannable").Bool(kind.scannable);
  json.Key("directed").Bool(kind.directed);
  json.Key("scan_response").Bool(kind.scanResponse);
  json.Key("data_status").String(ble::DataStatusName(kind.dataStatus));
  json.Close('}');
}

// Members that may be absent, null then.
template <size_t N>
void IntOrNull(JsonLine& json, const char (&key)[N], bool present, long long value) {
  json.Key(key);
  if (present) {
    json.Int(value);
  } else {
    json.Null();
  }
}

template <size_t N>
void StringOrNull(JsonLine& json, const char (&key)[N], const char* text) {
  json.Key(key);
  if (text != nullptr) {
    json.String(text);
  } else {
    json.Null();
  }
}

// What only an extended report carries.
void ExtendedMembers(JsonLine& json, const ble::AdvReport& report) {
  const bool ext = report.extended;
  StringOrNull(json, "primary_phy", ext ? ble::PhyName(report.primaryPhy) : nullptr);
  StringOrNull(
      json, "secondary_phy",
      ext && report.secondaryPhy != ble::kPhyNone ? ble::PhyName(report.secondaryPhy) : nullptr);
  IntOrNull(json, "sid", ext && report.sid != ble::kNoSid, report.sid);
  IntOrNull(json, "tx_power", ext && report.txPower != ble::kNoTxPower, report.txPower);
  json.Key("periodic_interval_ms");
  if (ext && report.periodicInterval != 0) {
    json.Double(report.periodicInterval * 1.25);
  } else {
    json.Null();
  }
  json.Key("direct_address");
  if (ext && ble::DecodePduKind(report).directed) {
    json.Open('{');
    json.Key("address").Address(report.directAddress);
    json.Key("address_type").String(ble::AddressTypeName(report.directAddressType));
    json.Close('}');
  } else {
    json.Null();
  }
}

// The advertising data's decoded fields.
void AdMembers(JsonLine& json, const ble::AdvertisingData& ad) {
  IntOrNull(json, "flags", ad.flags.has_value(), ad.flags.value_or(0));
  IntOrNull(json, "tx_power_level", ad.txPower.has_value(), ad.txPower.value_or(0));
  json.Key("name");
  OrNull(json, ad.completeName);
  json.Key("short_name");
  OrNull(json, ad.shortName);
  json.Key("uuids");
  Uuids(json, {&ad.services16, &ad.services32, &ad.services128});
  json.Key("solicit");
  Uuids(json, {&ad.solicited16, &ad.solicited32, &ad.solicited128});
  json.Key("service_data").Open('[');
  for (const ble::ServiceData& sd : ad.serviceData) {
    json.Open('{');
    json.Key("uuid").Uuid(sd.uuid.data(), sd.uuid.size());
    json.Key("data").Hex(sd.data.data(), sd.data.size());
    json.Close('}');
  }
  json.Close(']');
  json.Key("manufacturer_data");
  if (ad.manufacturerId) {
    json.Open('{');
    json.Key("company_id").Int(*ad.manufacturerId);
    json.Key("data").Hex(ad.manufacturerData);
    json.Close('}');
  } else {
    json.Null();
  }
}

}  // namespace

void AppendReportJson(std::string& line, const ble::AdvReport& report,
                      const ble::AdvertisingData& ad, const JsonStamp& stamp) {
  JsonLine json(line);
  json.Open('{');
  json.Key("time").Double(Rounded(stamp.seconds));
  StringOrNull(json, "passed", stamp.passed);
  IntOrNull(json, "frame", stamp.frame != 0, static_cast<long long>(stamp.frame));
  json.Key("filter_indexes");
  const std::optional<std::bitset<256>>* filters = stamp.filters;
  if (filters != nullptr && *filters) {
    json.Open('[');
    for (size_t i = 0; i < (*filters)->size(); ++i) {
      if ((*filters)->test(i)) json.Int(static_cast<long long>(i));
    }
    json.Close(']');
  } else {
    json.Null();
  }
  json.Key("address").Address(report.address);
  json.Key("address_type").String(ble::AddressTypeName(report.addressType));
  // 127: the controller has no RSSI for it.
  IntOrNull(json, "rssi", report.rssi != ble::kNoRssi, report.rssi);
  json.Key("pdu");
  Pdu(json, report);
  ExtendedMembers(json, report);
  AdMembers(json, ad);
  json.Key("data").Hex(report.data);
  json.Key("well_formed").Bool(ad.wellFormed);
  json.Key("beacon");
  BeaconJson(json, ad);
  json.Close('}');
}

std::string ReportJson(const ble::AdvReport& report, const ble::AdvertisingData& ad, double seconds,
                       const char* passed, uint64_t frame,
                       const std::optional<std::bitset<256>>& filters) {
  std::string line;
  AppendReportJson(line, report, ad, {seconds, passed, frame, &filters});
  return line;
}

std::string NotAReportJson(const ble::Bytes& bytes, double seconds) {
  std::string line;
  JsonLine json(line);
  json.Open('{');
  json.Key("time").Double(Rounded(seconds));
  json.Key("error").String("not an advertising report");
  json.Key("bytes").Hex(bytes);
  json.Close('}');
  return line;
}

}  // namespace scantool
