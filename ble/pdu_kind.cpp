// SPDX-License-Identifier: Apache-2.0
#include "pdu_kind.h"

#include <cstdio>

namespace ble {

namespace {

// The event type's bits in an extended report.
constexpr uint16_t kConnectable = 1U << 0;
constexpr uint16_t kScannable = 1U << 1;
constexpr uint16_t kDirected = 1U << 2;
constexpr uint16_t kScanResponse = 1U << 3;
constexpr uint16_t kLegacy = 1U << 4;
constexpr unsigned kDataStatusShift = 5;
// Reserved bits are ignored in decoding, as a receiver must.
constexpr uint16_t kDefinedBits = static_cast<uint16_t>(~kReservedEventTypeBits);

// The legacy PDUs and their properties as an extended report's event type
// carries them (the legacy bit set); a legacy report numbers them 0 to 4.
struct LegacyPdu {
  const char* name;
  uint16_t extendedType;
};
constexpr LegacyPdu kLegacyPdus[] = {
    {"ADV_IND", kLegacy | kScannable | kConnectable},
    {"ADV_DIRECT_IND", kLegacy | kDirected | kConnectable},
    {"ADV_SCAN_IND", kLegacy | kScannable},
    {"ADV_NONCONN_IND", kLegacy},
    // To an ADV_IND or an ADV_SCAN_IND: an extended report says which, a
    // legacy one does not (taken as the latter: scannable, nothing more).
    {"SCAN_RSP", kLegacy | kScanResponse | kScannable},
    {"SCAN_RSP", kLegacy | kScanResponse | kScannable | kConnectable},
};

PduKind FromBits(uint16_t bits) {
  PduKind kind;
  kind.legacy = (bits & kLegacy) != 0;
  kind.connectable = (bits & kConnectable) != 0;
  kind.scannable = (bits & kScannable) != 0;
  kind.directed = (bits & kDirected) != 0;
  kind.scanResponse = (bits & kScanResponse) != 0;
  kind.dataStatus = static_cast<DataStatus>((bits >> kDataStatusShift) & 0x3);
  return kind;
}

const char* LegacyName(const AdvReport& report) {
  if (!report.extended) {
    return report.eventType < 5 ? kLegacyPdus[report.eventType].name : nullptr;
  }
  for (const LegacyPdu& pdu : kLegacyPdus) {
    if (pdu.extendedType == (report.eventType & kDefinedBits)) return pdu.name;
  }
  return nullptr;
}

}  // namespace

PduKind DecodePduKind(const AdvReport& report) {
  PduKind kind;
  if (!report.extended) {
    kind = report.eventType < 5 ? FromBits(kLegacyPdus[report.eventType].extendedType) : PduKind{};
    kind.legacy = true;
    kind.valid = report.eventType < 5;
    return kind;
  }
  kind = FromBits(report.eventType);
  kind.extendedReport = true;
  // A legacy PDU's data is always complete, so its data status bits are 0
  // and the whole event type is one of the legacy PDUs'.
  kind.valid =
      kind.legacy ? LegacyName(report) != nullptr : kind.dataStatus != DataStatus::kReserved;
  return kind;
}

std::string PduKindName(const AdvReport& report) {
  const PduKind kind = DecodePduKind(report);
  if (!kind.valid) {
    char text[24];
    std::snprintf(text, sizeof(text), report.extended ? "RESERVED(0x%04X)" : "RESERVED(0x%02X)",
                  static_cast<unsigned>(report.eventType));
    return text;
  }
  if (kind.legacy) return LegacyName(report);
  std::string name = kind.scanResponse ? "EXT_SCAN_RSP" : "EXT_ADV";
  if (kind.connectable) name += ":conn";
  if (kind.scannable) name += ":scan";
  if (kind.directed) name += ":dir";
  if (kind.dataStatus == DataStatus::kMoreToCome) name += ":more";
  if (kind.dataStatus == DataStatus::kTruncated) name += ":truncated";
  return name;
}

const char* DataStatusName(DataStatus status) {
  switch (status) {
    case DataStatus::kComplete:
      return "complete";
    case DataStatus::kMoreToCome:
      return "incomplete";
    case DataStatus::kTruncated:
      return "truncated";
    case DataStatus::kReserved:
      break;
  }
  return "reserved";
}

const char* PhyName(uint8_t phy) {
  switch (phy) {
    case kPhyNone:
      return "none";
    case kPhy1M:
      return "1M";
    case kPhy2M:
      return "2M";
    case kPhyCoded:
      return "Coded";
    default:
      return "reserved";
  }
}

const char* AddressTypeName(uint8_t type) {
  switch (type) {
    case 0x00:
      return "public";
    case 0x01:
      return "random";
    case 0x02:
      return "public-id";
    case 0x03:
      return "random-id";
    case 0xFE:
      return "random-unresolved";
    case 0xFF:
      return "anonymous";
    default:
      return "reserved";
  }
}

}  // namespace ble
