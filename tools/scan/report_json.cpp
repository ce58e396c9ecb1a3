// SPDX-License-Identifier: Apache-2.0
#include "report_json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "beacons.h"
#include "hex_text.h"
#include "pdu_kind.h"

namespace scantool {

namespace {

// Written straight into the line through a cursor: a JSON document per
// report, and then an append per piece, cost the --json view most of its
// time. Each piece makes room for itself first (the storage grows, kept from
// one line to the next). The text is nlohmann's compact, ASCII-only form,
// byte for byte; radio text that needs escaping goes through it.
class JsonLine {
 public:
  // Written onto the end of `line`'s first `size` characters.
  JsonLine(std::vector<char>& line, size_t size) : line_(line) {
    if (line_.size() < kMinRoom) line_.resize(kMinRoom);
    at_ = line_.data() + size;
    end_ = line_.data() + line_.size();
  }
  size_t Size() const { return static_cast<size_t>(at_ - line_.data()); }

  // A key with its quotes, colon and the comma before it.
  template <size_t N>
  JsonLine& Key(const char (&key)[N]) {
    Room(N + 3);
    if (!first_) *at_++ = ',';
    *at_++ = '"';
    std::memcpy(at_, key, N - 1);
    at_ += N - 1;
    *at_++ = '"';
    *at_++ = ':';
    first_ = false;
    fresh_ = true;
    return *this;
  }
  void Open(char bracket) {
    Separate();
    Room(1);
    *at_++ = bracket;
    first_ = true;
    fresh_ = true;
  }
  void Close(char bracket) {
    Room(1);
    *at_++ = bracket;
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
    Separate();
    Room(24);
    at_ = std::to_chars(at_, end_, value).ptr;
  }
  void Double(double value);
  void String(const char* text, size_t size);
  void String(const std::string& text) { String(text.data(), text.size()); }
  void String(const char* text) { String(text, std::strlen(text)); }
  // JSON text written before, a value whole.
  void Text(std::string_view text) { Raw(text.data(), text.size()); }
  void Hex(const uint8_t* data, size_t size) {
    Quoted(2 * size);
    at_ = ble::WriteHex(at_, data, size);
    *at_++ = '"';
  }
  void Hex(const ble::Bytes& bytes) { Hex(bytes.data(), bytes.size()); }
  void Uuid(const uint8_t* data, size_t size) {
    Quoted(ble::UuidTextSize(size));
    at_ = ble::WriteUuid(at_, data, size);
    *at_++ = '"';
  }
  void Address(const std::array<uint8_t, 6>& address) {
    Quoted(ble::kAddressTextSize);
    at_ = ble::WriteAddress(at_, address);
    *at_++ = '"';
  }

 private:
  // Room for most pieces, made once: a line rarely needs more.
  static constexpr size_t kMinRoom = 4096;

  // Room for `size` more characters.
  void Room(size_t size) {
    if (static_cast<size_t>(end_ - at_) < size) Grow(size);
  }
  void Grow(size_t size) {
    const size_t used = Size();
    line_.resize(std::max(2 * line_.size(), used + size));
    at_ = line_.data() + used;
    end_ = line_.data() + line_.size();
  }
  void Raw(const char* text, size_t size) {
    Separate();
    Room(size);
    std::memcpy(at_, text, size);
    at_ += size;
  }
  // A string's opening quote, and room for `size` characters and the closing one.
  void Quoted(size_t size) {
    Separate();
    Room(size + 2);
    *at_++ = '"';
  }
  // A comma before every value but the first of an array or object; none
  // after a key.
  void Separate() {
    if (fresh_) {
      fresh_ = false;
      first_ = false;
      return;
    }
    if (!first_) {
      Room(1);
      *at_++ = ',';
    }
    first_ = false;
  }

  std::vector<char>& line_;
  char* at_;
  char* end_;
  bool first_ = true;
  bool fresh_ = true;
};

void JsonLine::String(const char* text, size_t size) {
  bool plain = true;
  for (size_t i = 0; i < size && plain; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    plain = byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
  }
  if (plain) {
    Quoted(size);
    std::memcpy(at_, text, size);
    at_ += size;
    *at_++ = '"';
    return;
  }
  const std::string escaped =
      nlohmann::ordered_json(std::string(text, size))
          .dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
  Raw(escaped.data(), escaped.size());
}

// The digits nlohmann's dump writes, from its own routine: the lines stay
// what they were, digit for digit.
void JsonLine::Double(double value) {
  if (!std::isfinite(value)) {
    Raw("null", 4);
    return;
  }
  Separate();
  Room(64);
  at_ = nlohmann::detail::to_chars(at_, end_, value);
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

void PduMembers(JsonLine& json, const ble::AdvReport& report) {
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

std::string_view ReportJsonWriter::Line(const ble::AdvReport& report,
                                        const ble::AdvertisingData& ad, const JsonStamp& stamp) {
  JsonLine json(line_, 0);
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
  json.Key("pdu").Text(PduObject(report));
  ExtendedMembers(json, report);
  AdMembers(json, ad);
  json.Key("data").Hex(report.data);
  json.Key("well_formed").Bool(ad.wellFormed);
  json.Key("beacon");
  BeaconJson(json, ad);
  json.Close('}');
  json.Close('\n');
  return {line_.data(), json.Size()};
}

std::string_view ReportJsonWriter::PduObject(const ble::AdvReport& report) {
  const int key = (report.extended ? 0x10000 : 0) | report.eventType;
  for (const Pdu& pdu : pdus_) {
    if (pdu.key == key) return {pdu.text.data(), pdu.size};
  }
  Pdu& pdu = pdus_[nextPdu_];
  nextPdu_ = (nextPdu_ + 1) % kPdus;
  JsonLine json(pdu.text, 0);
  PduMembers(json, report);
  pdu.size = json.Size();
  pdu.key = key;
  return {pdu.text.data(), pdu.size};
}

std::string ReportJson(const ble::AdvReport& report, const ble::AdvertisingData& ad, double seconds,
                       const char* passed, uint64_t frame,
                       const std::optional<std::bitset<256>>& filters) {
  ReportJsonWriter writer;
  const std::string_view line = writer.Line(report, ad, {seconds, passed, frame, &filters});
  return std::string(line.substr(0, line.size() - 1));
}

std::string NotAReportJson(const ble::Bytes& bytes, double seconds) {
  std::vector<char> line;
  JsonLine json(line, 0);
  json.Open('{');
  json.Key("time").Double(Rounded(seconds));
  json.Key("error").String("not an advertising report");
  json.Key("bytes").Hex(bytes);
  json.Close('}');
  return std::string(line.data(), json.Size());
}

}  // namespace scantool
