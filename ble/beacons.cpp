// SPDX-License-Identifier: Apache-2.0
#include "beacons.h"

#include <algorithm>

#include "hex_text.h"

namespace ble {

namespace {

// Turns one parsed advertisement into a Beacon, or into nothing when no structure fits a known
// layout. DecodeBeacon goes through the manufacturer structures first and the service data second,
// so an iBeacon wins over an Eddystone frame wherever each stands. Eddystone picks the layout by
// the frame's first byte and hands URL and TLM frames to their own decoders. Each decoder checks
// the length before it reads the fields, and leaves the fields of other kinds at their defaults.
constexpr uint16_t kAppleCompanyId = 0x004C;
// After the company id: type 0x02, length 0x15, then the 21 bytes it counts.
constexpr uint8_t kIBeaconType = 0x02;
constexpr uint8_t kIBeaconLength = 0x15;
constexpr size_t kIBeaconData = 2 + kIBeaconLength;

constexpr uint8_t kEddystoneUuid[2] = {0xAA, 0xFE};  // 0xFEAA as sent.
constexpr uint8_t kFrameUid = 0x00;
constexpr uint8_t kFrameUrl = 0x10;
constexpr uint8_t kFrameTlm = 0x20;
constexpr uint8_t kFrameEid = 0x30;

// The URL frame's first byte, and the bytes its encoding expands.
constexpr const char* kUrlSchemes[] = {"http://www.", "https://www.", "http://", "https://"};
constexpr const char* kUrlExpansions[] = {".com/", ".org/", ".edu/", ".net/", ".info/",
                                          ".biz/", ".gov/", ".com",  ".org",  ".edu",
                                          ".net",  ".info", ".biz",  ".gov"};
constexpr size_t kMaxEncodedUrl = 17;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Each byte is widened before its shift: as an int, a first byte of 0x80 or more would overflow at
// << 24.
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

std::optional<Beacon> IBeacon(const AdBytes& content) {
  // Content: company id (little-endian), then the iBeacon data.
  if (content.size() != 2 + kIBeaconData) return std::nullopt;
  const uint8_t* d = content.data();
  // The size check above makes d[0] to d[24] readable. The company id is little-endian, while
  // major and minor below are big-endian.
  if ((d[0] | d[1] << 8) != kAppleCompanyId || d[2] != kIBeaconType || d[3] != kIBeaconLength) {
    return std::nullopt;
  }
  Beacon beacon;
  beacon.kind = BeaconKind::kIBeacon;
  std::copy(d + 4, d + 20, beacon.uuid.begin());
  beacon.major = Be16(d + 20);
  beacon.minor = Be16(d + 22);
  beacon.measuredPower = static_cast<int8_t>(d[24]);
  return beacon;
}

std::optional<Beacon> EddystoneUrl(const uint8_t* d, size_t n) {
  // Three bytes come before the encoded text: type, power and scheme, so n runs from 3 to 20. The
  // length is tested first, so d[2] exists when it is read, and a scheme above 3 would index past
  // the table.
  if (n < 3 || n > 3 + kMaxEncodedUrl || d[2] >= std::size(kUrlSchemes)) return std::nullopt;
  Beacon beacon;
  beacon.kind = BeaconKind::kEddystoneUrl;
  beacon.txPower0m = static_cast<int8_t>(d[1]);
  beacon.url = kUrlSchemes[d[2]];
  for (size_t i = 3; i < n; ++i) {
    if (d[i] < std::size(kUrlExpansions)) {
      beacon.url += kUrlExpansions[d[i]];
    } else {
      beacon.url += static_cast<char>(d[i]);
    }
  }
  return beacon;
}

std::optional<Beacon> EddystoneTlm(const uint8_t* d, size_t n) {
  Beacon beacon;
  beacon.kind = BeaconKind::kEddystoneTlm;
  if (n < 2) return std::nullopt;
  beacon.tlmVersion = d[1];
  // This return comes before the length check, so other versions pass at any length from 2 bytes.
  if (beacon.tlmVersion != 0) return beacon;  // Encrypted: nothing more is read.
  if (n != 14) return std::nullopt;
  const uint16_t battery = Be16(d + 2);
  if (battery != 0) beacon.batteryMv = battery;
  const uint16_t temperature = Be16(d + 4);
  // Signed 8.8 fixed point; 0x8000 when not measured.
  if (temperature != 0x8000) beacon.temperatureC = static_cast<int16_t>(temperature) / 256.0;
  beacon.advertisingCount = Be32(d + 6);
  beacon.uptimeTenths = Be32(d + 10);
  return beacon;
}

std::optional<Beacon> Eddystone(const AdBytes& data) {
  const uint8_t* d = data.data();
  const size_t n = data.size();
  if (n < 2) return std::nullopt;
  Beacon beacon;
  // Only UID and EID frames keep this value. In a TLM frame the byte is the version, and its
  // decoder fills a Beacon of its own.
  beacon.txPower0m = static_cast<int8_t>(d[1]);
  switch (d[0]) {
    case kFrameUid:
      // Two reserved bytes end the frame; many beacons leave them out.
      if (n != 18 && n != 20) return std::nullopt;
      beacon.kind = BeaconKind::kEddystoneUid;
      std::copy(d + 2, d + 12, beacon.eddystoneNamespace.begin());
      std::copy(d + 12, d + 18, beacon.instance.begin());
      return beacon;
    case kFrameUrl:
      return EddystoneUrl(d, n);
    case kFrameTlm:
      return EddystoneTlm(d, n);
    case kFrameEid:
      if (n != 10) return std::nullopt;
      beacon.kind = BeaconKind::kEddystoneEid;
      std::copy(d + 2, d + 10, beacon.eid.begin());
      return beacon;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<Beacon> DecodeBeacon(const AdvertisingData& ad) {
  for (const AdStructure& s : ad.structures) {
    if (s.type == kAdManufacturer) {
      // A structure that is refused does not end the search; the next one is tried.
      if (std::optional<Beacon> beacon = IBeacon(s.content)) return beacon;
    }
  }
  for (const ServiceData& sd : ad.serviceData) {
    // The size test must come first, since std::equal reads as many bytes of kEddystoneUuid as
    // sd.uuid holds.
    if (sd.uuid.size() == 2 && std::equal(sd.uuid.begin(), sd.uuid.end(), kEddystoneUuid)) {
      if (std::optional<Beacon> beacon = Eddystone(sd.data)) return beacon;
    }
  }
  return std::nullopt;
}

const char* BeaconKindName(BeaconKind kind) {
  switch (kind) {
    case BeaconKind::kIBeacon:
      return "ibeacon";
    case BeaconKind::kEddystoneUid:
      return "eddystone-uid";
    case BeaconKind::kEddystoneUrl:
      return "eddystone-url";
    case BeaconKind::kEddystoneTlm:
      return "eddystone-tlm";
    case BeaconKind::kEddystoneEid:
      return "eddystone-eid";
  }
  // Reached only by a value outside the enumerators.
  return "beacon";
}

std::string FormatBeaconUuid(const Beacon& beacon) {
  // FormatUuid reads bytes as sent, least significant first.
  Bytes reversed(beacon.uuid.rbegin(), beacon.uuid.rend());
  return FormatUuid(reversed);
}

}  // namespace ble
