// SPDX-License-Identifier: Apache-2.0
#pragma once

// What an advertising report's event type says about the PDU it carries:
// the legacy PDU names, an extended PDU's properties and data status, and
// the names of the PHY and address type fields, as scanners print them.

#include <cstdint>
#include <string>

#include "adv_report.h"

namespace ble {

// An extended report's event type bits 7 to 15, reserved. Phones' controllers
// do set bit 15 (the shared capture's reports are 0x8013, 0x801B, ...).
constexpr uint16_t kReservedEventTypeBits = 0xFF80;

enum class DataStatus : uint8_t { kComplete = 0, kMoreToCome = 1, kTruncated = 2, kReserved = 3 };

struct PduKind {
  bool extendedReport = false;  // Came in an LE Extended Advertising Report.
  // A legacy PDU: every legacy report's, and an extended report's with the legacy bit.
  bool legacy = false;
  bool connectable = false;
  bool scannable = false;
  bool directed = false;
  bool scanResponse = false;
  DataStatus dataStatus = DataStatus::kComplete;
  // False for an event type no PDU has (a reserved legacy type, a legacy
  // bit with properties no legacy PDU has, a reserved data status).
  bool valid = true;
};

PduKind DecodePduKind(const AdvReport& report);

// Legacy PDUs: ADV_IND, ADV_DIRECT_IND, ADV_SCAN_IND, ADV_NONCONN_IND,
// SCAN_RSP, from a legacy report or an extended one alike. Extended PDUs:
// EXT_ADV or EXT_SCAN_RSP, then ":conn", ":scan", ":dir" for the properties
// set and ":more" or ":truncated" for data not complete. An event type no
// PDU has: "RESERVED(0x....)" with its value. An extended report's reserved
// bits (7 to 15) are ignored.
std::string PduKindName(const AdvReport& report);

// "complete", "incomplete" (more to come), "truncated", "reserved".
const char* DataStatusName(DataStatus status);

// "1M", "2M", "Coded"; "none" for 0 (no secondary PHY); "reserved" otherwise.
const char* PhyName(uint8_t phy);

// "public", "random", "public-id", "random-id" (identities resolved from a
// private address), "random-unresolved" (0xFE, direct addresses only),
// "anonymous" (0xFF, extended reports only), "reserved" otherwise.
const char* AddressTypeName(uint8_t type);

}  // namespace ble
