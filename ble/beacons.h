// SPDX-License-Identifier: Apache-2.0
#pragma once

// The beacon formats engineers look for in a scan, decoded from a report's
// AD structures by the layouts their publishers document: Apple's iBeacon
// (manufacturer data of company 0x004C) and Google's Eddystone frames
// (service data of UUID 0xFEAA: UID, URL, TLM and EID).

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ad_data.h"

namespace ble {

enum class BeaconKind : uint8_t {
  kIBeacon,
  kEddystoneUid,
  kEddystoneUrl,
  kEddystoneTlm,
  kEddystoneEid
};

struct Beacon {
  BeaconKind kind = BeaconKind::kIBeacon;
  // iBeacon: the proximity UUID as read (most significant byte first), its
  // major and minor, and the RSSI it measures at 1 m.
  std::array<uint8_t, 16> uuid{};
  uint16_t major = 0;
  uint16_t minor = 0;
  int8_t measuredPower = 0;
  // Eddystone UID, URL and EID: the transmit power at 0 m.
  int8_t txPower0m = 0;
  std::array<uint8_t, 10> eddystoneNamespace{};  // UID.
  std::array<uint8_t, 6> instance{};             // UID.
  // URL: expanded (scheme and the encoded suffixes written out); bytes of
  // no printable character are kept as sent, for the caller to escape.
  std::string url;
  std::array<uint8_t, 8> eid{};  // EID: the ephemeral identifier.
  // TLM: version 0 is plain; other versions are encrypted, their fields unread.
  uint8_t tlmVersion = 0;
  std::optional<uint16_t> batteryMv;   // None: the beacon does not measure it.
  std::optional<double> temperatureC;  // The same.
  uint32_t advertisingCount = 0;       // PDUs sent since power-on or reboot.
  uint32_t uptimeTenths = 0;           // Time since then, in 0.1 s.
};

// The first beacon in `ad`; none when it holds none of these formats, or
// one whose length or scheme byte its layout does not allow.
std::optional<Beacon> DecodeBeacon(const AdvertisingData& ad);

// "ibeacon", "eddystone-uid", "eddystone-url", "eddystone-tlm", "eddystone-eid".
const char* BeaconKindName(BeaconKind kind);

// The proximity UUID in the 8-4-4-4-12 form.
std::string FormatBeaconUuid(const Beacon& beacon);

}  // namespace ble
