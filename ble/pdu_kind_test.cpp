// SPDX-License-Identifier: Apache-2.0
// Each advertising PDU kind decoded from a hand-written LE Advertising Report
// or LE Extended Advertising Report event: its name, its properties, the
// extended report's PHYs, SID, TX power, periodic interval and direct
// address, and the same bytes again when the decoded report is encoded.

#include "pdu_kind.h"

#include <gtest/gtest.h>

#include <string>

#include "hex_text.h"

namespace ble {
namespace {

std::string Properties(const PduKind& kind) {
  std::string out = kind.legacy ? "legacy" : "ext";
  if (kind.connectable) out += " conn";
  if (kind.scannable) out += " scan";
  if (kind.directed) out += " dir";
  if (kind.scanResponse) out += " rsp";
  return out + " " + DataStatusName(kind.dataStatus);
}

// The extended report's own fields; a legacy report has none of them.
std::string ExtendedFields(const AdvReport& r) {
  if (!r.extended) return "";
  return std::string("phy=") + PhyName(r.primaryPhy) + "/" + PhyName(r.secondaryPhy) +
         " sid=" + std::to_string(r.sid) + " tx=" + std::to_string(r.txPower) +
         " pi=" + std::to_string(r.periodicInterval) +
         " direct=" + AddressTypeName(r.directAddressType) + ":" + FormatAddress(r.directAddress);
}

struct PduCase {
  const char* label;
  const char* event;  // The whole H4 event, as hex.
  const char* name;
  const char* properties;
  const char* address;  // "type address rssi"
  const char* extended = "";
};

void PrintTo(const PduCase& c, std::ostream* os) { *os << c.label; }

class PduKindDecode : public testing::TestWithParam<PduCase> {};

TEST_P(PduKindDecode, NamesThePduAndKeepsEveryField) {
  const PduCase& c = GetParam();
  const Bytes event = ParseHex(c.event).value_or(Bytes());
  const std::vector<AdvReport> reports = ParseReportEvent(event.data(), event.size());
  ASSERT_EQ(reports.size(), 1U) << "not one well-formed report";
  const AdvReport& r = reports[0];
  EXPECT_EQ(PduKindName(r), c.name);
  EXPECT_EQ(Properties(DecodePduKind(r)), c.properties);
  EXPECT_EQ(std::string(AddressTypeName(r.addressType)) + " " + FormatAddress(r.address) + " " +
                std::to_string(r.rssi),
            c.address);
  EXPECT_EQ(ExtendedFields(r), c.extended);
  EXPECT_EQ(ToHex(EncodeReportEvent(r)), ToHex(event)) << "encoded as held";
}

// Legacy: type, address type, address, length, data, RSSI. Extended: type
// (2), address type, address, primary PHY, secondary PHY, SID, TX power,
// RSSI, periodic interval (2), direct address type, direct address, length,
// data.
INSTANTIATE_TEST_SUITE_P(
    Legacy, PduKindDecode,
    testing::Values(PduCase{"adv_ind", "043E0F 0201 00 00 665544332211 03 020106 C4", "ADV_IND",
                            "legacy conn scan complete", "public 11:22:33:44:55:66 -60"},
                    PduCase{"adv_direct_ind", "043E0C 0201 01 01 554433221101 00 B0",
                            "ADV_DIRECT_IND", "legacy conn dir complete",
                            "random 01:11:22:33:44:55 -80"},
                    PduCase{"adv_scan_ind", "043E0F 0201 02 01 5544332211C0 03 020104 BA",
                            "ADV_SCAN_IND", "legacy scan complete", "random C0:11:22:33:44:55 -70"},
                    PduCase{"adv_nonconn_ind", "043E0F 0201 03 03 554433221140 03 FF4C00 A6",
                            "ADV_NONCONN_IND", "legacy complete",
                            "random-id 40:11:22:33:44:55 -90"},
                    PduCase{"scan_rsp", "043E0F 0201 04 00 665544332211 03 020941 C4", "SCAN_RSP",
                            "legacy scan rsp complete", "public 11:22:33:44:55:66 -60"},
                    PduCase{"reserved_type", "043E0C 0201 05 00 665544332211 00 C4",
                            "RESERVED(0x05)", "legacy complete", "public 11:22:33:44:55:66 -60"}),
    [](const testing::TestParamInfo<PduCase>& p) { return std::string(p.param.label); });

INSTANTIATE_TEST_SUITE_P(
    LegacyInExtended, PduKindDecode,
    testing::Values(
        PduCase{"adv_ind",
                "043E1D 0D01 1300 00 665544332211 01 00 FF 7F C4 0000 00 000000000000 03 020106",
                "ADV_IND", "legacy conn scan complete", "public 11:22:33:44:55:66 -60",
                "phy=1M/none sid=255 tx=127 pi=0 direct=public:00:00:00:00:00:00"},
        PduCase{"adv_direct_ind",
                "043E1A 0D01 1500 01 554433221101 01 00 FF 7F B0 0000 01 AABBCCDDEEC0 00",
                "ADV_DIRECT_IND", "legacy conn dir complete", "random 01:11:22:33:44:55 -80",
                "phy=1M/none sid=255 tx=127 pi=0 direct=random:C0:EE:DD:CC:BB:AA"},
        PduCase{"adv_scan_ind",
                "043E1A 0D01 1200 01 5544332211C0 01 00 FF 7F BA 0000 00 000000000000 00",
                "ADV_SCAN_IND", "legacy scan complete", "random C0:11:22:33:44:55 -70",
                "phy=1M/none sid=255 tx=127 pi=0 direct=public:00:00:00:00:00:00"},
        PduCase{"adv_nonconn_ind",
                "043E1A 0D01 1000 02 665544332211 01 00 FF 7F A6 0000 00 000000000000 00",
                "ADV_NONCONN_IND", "legacy complete", "public-id 11:22:33:44:55:66 -90",
                "phy=1M/none sid=255 tx=127 pi=0 direct=public:00:00:00:00:00:00"},
        PduCase{"scan_rsp_to_adv_ind",
                "043E1D 0D01 1B00 00 665544332211 01 00 FF 7F C4 0000 00 000000000000 03 020941",
                "SCAN_RSP", "legacy conn scan rsp complete", "public 11:22:33:44:55:66 -60",
                "phy=1M/none sid=255 tx=127 pi=0 direct=public:00:00:00:00:00:00"},
        PduCase{"scan_rsp_to_adv_scan_ind",
                "043E1A 0D01 1A00 00 665544332211 01 00 FF 7F C4 0000 00 000000000000 00",
                "SCAN_RSP", "legacy scan rsp complete", "public 11:22:33:44:55:66 -60",
                "phy=1M/none sid=255 tx=127 pi=0 direct=public:00:00:00:00:00:00"},
        // Reserved bit 15 set, as in the shared capture: ignored.
        PduCase{"reserved_bits_ignored",
                "043E1A 0D01 1B80 00 665544332211 01 00 FF 7F C4 0000 00 000000000000 00",
                "SCAN_RSP", "legacy conn scan rsp complete", "public 11:22:33:44:55:66 -60",
                "phy=1M/none sid=255 tx=127 pi=0 direct=public:00:00:00:00:00:00"},
        // Connectable alone is no legacy PDU.
        PduCase{"no_such_legacy_pdu",
                "043E1A 0D01 1100 00 665544332211 01 00 FF 7F C4 0000 00 000000000000 00",
                "RESERVED(0x0011)", "legacy conn complete", "public 11:22:33:44:55:66 -60",
                "phy=1M/none sid=255 tx=127 pi=0 direct=public:00:00:00:00:00:00"}),
    [](const testing::TestParamInfo<PduCase>& p) { return std::string(p.param.label); });

INSTANTIATE_TEST_SUITE_P(
    Extended, PduKindDecode,
    testing::Values(
        PduCase{"connectable",
                "043E1D 0D01 0100 01 5544332211C0 01 02 03 F8 C4 0000 00 000000000000 03 020106",
                "EXT_ADV:conn", "ext conn complete", "random C0:11:22:33:44:55 -60",
                "phy=1M/2M sid=3 tx=-8 pi=0 direct=public:00:00:00:00:00:00"},
        PduCase{"periodic_on_coded",
                "043E1D 0D01 0000 00 665544332211 03 03 0F 04 B5 5000 00 000000000000 03 FF0600",
                "EXT_ADV", "ext complete", "public 11:22:33:44:55:66 -75",
                "phy=Coded/Coded sid=15 tx=4 pi=80 direct=public:00:00:00:00:00:00"},
        PduCase{"scannable",
                "043E1A 0D01 0200 01 5544332211C0 01 01 00 7F C4 0000 00 000000000000 00",
                "EXT_ADV:scan", "ext scan complete", "random C0:11:22:33:44:55 -60",
                "phy=1M/1M sid=0 tx=127 pi=0 direct=public:00:00:00:00:00:00"},
        PduCase{
            "scan_response",
            "043E1F 0D01 0A00 01 5544332211C0 01 02 07 7F C4 0000 00 000000000000 05 0409414243",
            "EXT_SCAN_RSP:scan", "ext scan rsp complete", "random C0:11:22:33:44:55 -60",
            "phy=1M/2M sid=7 tx=127 pi=0 direct=public:00:00:00:00:00:00"},
        PduCase{"directed_to_unresolved",
                "043E1A 0D01 0500 FF 000000000000 01 01 01 7F C4 0000 FE 112233445566 00",
                "EXT_ADV:conn:dir", "ext conn dir complete", "anonymous 00:00:00:00:00:00 -60",
                "phy=1M/1M sid=1 tx=127 pi=0 direct=random-unresolved:66:55:44:33:22:11"},
        PduCase{"more_to_come",
                "043E1A 0D01 2000 00 665544332211 01 01 02 7F C4 0000 00 000000000000 00",
                "EXT_ADV:more", "ext incomplete", "public 11:22:33:44:55:66 -60",
                "phy=1M/1M sid=2 tx=127 pi=0 direct=public:00:00:00:00:00:00"},
        PduCase{"truncated",
                "043E1A 0D01 4000 00 665544332211 01 01 02 7F C4 0000 00 000000000000 00",
                "EXT_ADV:truncated", "ext truncated", "public 11:22:33:44:55:66 -60",
                "phy=1M/1M sid=2 tx=127 pi=0 direct=public:00:00:00:00:00:00"},
        PduCase{"reserved_data_status",
                "043E1A 0D01 6000 00 665544332211 01 01 02 7F C4 0000 00 000000000000 00",
                "RESERVED(0x0060)", "ext reserved", "public 11:22:33:44:55:66 -60",
                "phy=1M/1M sid=2 tx=127 pi=0 direct=public:00:00:00:00:00:00"}),
    [](const testing::TestParamInfo<PduCase>& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace ble
