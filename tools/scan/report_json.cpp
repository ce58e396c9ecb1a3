// SPDX-License-Identifier: Apache-2.0
#include "report_json.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "beacons.h"
#include "hex_text.h"
#include "pdu_kind.h"

namespace scantool {

namespace {

using Json = nlohmann::ordered_json;

// Microseconds are as fine as a report's time is known.
double Rounded(double seconds) { return std::round(seconds * 1e6) / 1e6; }

Json Uuids(std::initializer_list<const std::vector<ble::AdBytes>*> lists) {
  Json out = Json::array();
  for (const std::vector<ble::AdBytes>* list : lists) {
    for (const ble::AdBytes& uuid : *list) out.push_back(ble::FormatUuid(uuid.data(), uuid.size()));
  }
  return out;
}

Json OrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json Pdu(const ble::AdvReport& report) {
  const ble::PduKind kind = ble::DecodePduKind(report);
  return Json{
      {"kind", ble::PduKindName(report)},
      {"event_type", report.eventType},
      {"reserved_bits",
       report.extended ? Json(report.eventType & ble::kReservedEventTypeBits) : Json(nullptr)},
      {"extended_report", kind.extendedReport},
      {"legacy", kind.legacy},
      {"connectable", kind.connectable},
      {"scannable", kind.scannable},
      {"directed", kind.directed},
      {"scan_response", kind.scanResponse},
      {"data_status", ble::DataStatusName(kind.dataStatus)}};
}

std::string Hex(const uint8_t* data, size_t size) { return ble::ToHex(data, size); }

Json BeaconJson(const ble::AdvertisingData& ad) {
  const std::optional<ble::Beacon> found = ble::DecodeBeacon(ad);
  if (!found) return nullptr;
  const ble::Beacon& b = *found;
  Json out{{"type", ble::BeaconKindName(b.kind)}};
  switch (b.kind) {
    case ble::BeaconKind::kIBeacon:
      out["uuid"] = ble::FormatBeaconUuid(b);
      out["major"] = b.major;
      out["minor"] = b.minor;
      out["measured_power"] = b.measuredPower;
      break;
    case ble::BeaconKind::kEddystoneUid:
      out["tx_power_0m"] = b.txPower0m;
      out["namespace"] = Hex(b.eddystoneNamespace.data(), b.eddystoneNamespace.size());
      out["instance"] = Hex(b.instance.data(), b.instance.size());
      break;
    case ble::BeaconKind::kEddystoneUrl:
      out["tx_power_0m"] = b.txPower0m;
      out["url"] = b.url;
      break;
    case ble::BeaconKind::kEddystoneTlm:
      out["version"] = b.tlmVersion;
      out["encrypted"] = b.tlmVersion != 0;
      if (b.tlmVersion != 0) break;
      out["battery_mv"] = b.batteryMv ? Json(*b.batteryMv) : Json(nullptr);
      out["temperature_c"] = b.temperatureC ? Json(*b.temperatureC) : Json(nullptr);
      out["advertising_count"] = b.advertisingCount;
      out["uptime_s"] = b.uptimeTenths / 10.0;
      break;
    case ble::BeaconKind::kEddystoneEid:
      out["tx_power_0m"] = b.txPower0m;
      out["eid"] = Hex(b.eid.data(), b.eid.size());
      break;
  }
  return out;
}

std::string Dump(const Json& object) {
  return object.dump(-1, ' ', true, Json::error_handler_t::replace);
}

}  // namespace

std::string ReportJson(const ble::AdvReport& report, const ble::AdvertisingData& ad, double seconds,
                       const char* passed, uint64_t frame,
                       const std::optional<std::bitset<256>>& filters) {
  Json out;
  out["time"] = Rounded(seconds);
  out["passed"] = passed != nullptr ? Json(passed) : Json(nullptr);
  out["frame"] = frame != 0 ? Json(frame) : Json(nullptr);
  if (filters) {
    Json indexes = Json::array();
    for (size_t i = 0; i < filters->size(); ++i) {
      if (filters->test(i)) indexes.push_back(i);
    }
    out["filter_indexes"] = std::move(indexes);
  } else {
    out["filter_indexes"] = nullptr;
  }
  out["address"] = ble::FormatAddress(report.address);
  out["address_type"] = ble::AddressTypeName(report.addressType);
  // 127: the controller has no RSSI for it.
  out["rssi"] = report.rssi != ble::kNoRssi ? Json(report.rssi) : Json(nullptr);
  out["pdu"] = Pdu(report);
  const bool ext = report.extended;
  out["primary_phy"] = ext ? Json(ble::PhyName(report.primaryPhy)) : Json(nullptr);
  out["secondary_phy"] = ext && report.secondaryPhy != ble::kPhyNone
                             ? Json(ble::PhyName(report.secondaryPhy))
                             : Json(nullptr);
  out["sid"] = ext && report.sid != ble::kNoSid ? Json(report.sid) : Json(nullptr);
  out["tx_power"] = ext && report.txPower != ble::kNoTxPower ? Json(report.txPower) : Json(nullptr);
  out["periodic_interval_ms"] =
      ext && report.periodicInterval != 0 ? Json(report.periodicInterval * 1.25) : Json(nullptr);
  out["direct_address"] =
      ext && ble::DecodePduKind(report).directed
          ? Json{{"address", ble::FormatAddress(report.directAddress)},
                 {"address_type", ble::AddressTypeName(report.directAddressType)}}
          : Json(nullptr);
  out["flags"] = ad.flags ? Json(*ad.flags) : Json(nullptr);
  out["tx_power_level"] = ad.txPower ? Json(*ad.txPower) : Json(nullptr);
  out["name"] = OrNull(ad.completeName);
  out["short_name"] = OrNull(ad.shortName);
  out["uuids"] = Uuids({&ad.services16, &ad.services32, &ad.services128});
  out["solicit"] = Uuids({&ad.solicited16, &ad.solicited32, &ad.solicited128});
  Json serviceData = Json::array();
  for (const ble::ServiceData& sd : ad.serviceData) {
    serviceData.push_back({{"uuid", ble::FormatUuid(sd.uuid.data(), sd.uuid.size())},
                           {"data", ble::ToHex(sd.data.data(), sd.data.size())}});
  }
  out["service_data"] = std::move(serviceData);
  out["manufacturer_data"] = ad.manufacturerId ? Json{{"company_id", *ad.manufacturerId},
                                                      {"data", ble::ToHex(ad.manufacturerData)}}
                                               : Json(nullptr);
  out["data"] = ble::ToHex(report.data);
  out["well_formed"] = ad.wellFormed;
  out["beacon"] = BeaconJson(ad);
  return Dump(out);
}

std::string NotAReportJson(const ble::Bytes& bytes, double seconds) {
  return Dump(Json{{"time", Rounded(seconds)},
                   {"error", "not an advertising report"},
                   {"bytes", ble::ToHex(bytes)}});
}

}  // namespace scantool
