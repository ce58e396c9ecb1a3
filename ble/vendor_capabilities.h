// SPDX-License-Identifier: Apache-2.0
#pragma once

// LE Get Vendor Capabilities (HCI vendor opcode 0xFD53): the return
// parameters an Android controller answers with, as Android's Bluetooth HCI
// requirements lay them out. The list has grown by version: 15 octets up to
// v0.95 (status to debug logging), 16 from v0.96, 21 from v0.98, 25 from
// v1.00; what a later version appends is kept as sent.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "bytes.h"

namespace ble {

constexpr uint16_t kVendorCapabilitiesOpcode = 0xFD53;

struct VendorCapabilities {
  uint8_t maxAdvertisingInstances = 0;   // Deprecated since v0.98.
  uint8_t privateAddressResolution = 0;  // Deprecated since v0.98.
  uint16_t scanResultStorage = 0;        // Bytes for batched scan results.
  uint8_t maxIrkList = 0;
  uint8_t filteringSupport = 0;  // 1: APCF offered.
  uint8_t maxFilter = 0;         // APCF filter indices.
  uint8_t activityEnergyInfo = 0;
  uint16_t version = 0;  // 0x0098 for v0.98, 0x0100 for v1.00.
  uint16_t trackableAdvertisers = 0;
  uint8_t extendedScan = 0;
  uint8_t debugLogging = 0;
  uint8_t addressGenerationOffload = 0;  // From v0.96.
  uint32_t a2dpOffloadMask = 0;          // From v0.98.
  uint8_t qualityReport = 0;             // From v0.98.
  uint32_t dynamicAudioBuffer = 0;       // From v1.00.
  Bytes later;                           // Octets after the v1.00 fields.
  size_t size = 25;                      // Octets of the return parameters, status included.
};

// The capabilities of a successful answer `p` (status 0, at least 15 octets);
// nothing otherwise.
std::optional<VendorCapabilities> ParseVendorCapabilities(const Bytes& p);

// The return parameters (status 0 first) of `capabilities`, `size` octets
// long (15, 16, 21, or 25 and `later`).
Bytes EncodeVendorCapabilities(const VendorCapabilities& capabilities);

}  // namespace ble
