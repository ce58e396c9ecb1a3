// SPDX-License-Identifier: Apache-2.0
// Beacons as their publishers lay them out: iBeacons on the phones' own
// captures, each against the bytes of its AD structure; Eddystone frames,
// which none of the captures holds in a documented frame type, built by the
// layout, and the captures' undocumented ones left undecoded.

#include "beacons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "adv_report.h"
#include "btsnoop.h"
#include "hex_text.h"

namespace ble {
namespace {

// The test capture, or a phone's beside it in testdata/.
std::string CapturePath(const std::string& phone) {
  std::string capture = SSC_TEST_CAPTURE;
  if (phone.empty()) return capture;
  return capture.substr(0, capture.rfind("/captures/")) + "/phones/" + phone + ".btsnoop";
}

std::vector<AdvReport> Reports(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const CaptureContents capture = ParseBtsnoop(file.data(), file.size());
  EXPECT_EQ(capture.error, "") << path;
  std::vector<AdvReport> reports;
  for (const CapturedReport& event : capture.reports) {
    for (AdvReport& report : ParseReportEvent(event.event.data(), event.event.size())) {
      reports.push_back(std::move(report));
    }
  }
  return reports;
}

// An iBeacon's whole AD structure as it leads its bytes: length 26,
// manufacturer data, Apple's company id, type 2, 21 bytes.
bool HoldsIBeaconStructure(const Bytes& data) {
  static const Bytes kLead = {0x1A, 0xFF, 0x4C, 0x00, 0x02, 0x15};
  for (size_t at = 0; at + 27 <= data.size(); at += size_t{data[at]} + 1) {
    if (data[at] == 0) break;
    if (std::equal(kLead.begin(), kLead.end(), data.begin() + static_cast<std::ptrdiff_t>(at))) {
      return true;
    }
  }
  return false;
}

struct IBeaconRow {
  const char* phone;  // Empty: the test capture.
  const char* address;
  const char* uuid;
  uint16_t major, minor;
  int measuredPower;
};

// One row per advertiser: every report of the capture that holds an
// iBeacon's structure decodes, and decodes to its advertiser's row.
TEST(Beacons, IBeaconsOfThePhonesCaptures) {
  const IBeaconRow kRows[] = {
      {"", "F4:60:77:B5:8B:C0", "74278BDA-B644-4520-8F0C-720EAF059935", 0, 11266, -59},
      {"phone-05", "18:26:00:00:00:B4", "FDA50693-A4E2-4FB1-AFCF-C6EB07647825", 10240, 180, -64},
      {"phone-05", "AC:23:3F:5C:22:0E", "FDA50693-A4E2-4FB1-AFCF-C6EB07647825", 100, 19641, -59},
      {"phone-13", "74:B8:39:DF:CE:4A", "74278BDA-B644-4520-8F0C-720EAF059935", 0, 970, -59},
      {"phone-16", "08:6B:D7:17:07:BE", "AF050A95-AC11-40B3-A588-781F89EA0DB1", 1, 38566, -50},
      {"phone-16", "5B:ED:D8:58:FE:14", "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0", 0, 0, -59},
  };
  std::map<std::string, std::vector<const IBeaconRow*>> byCapture;
  for (const IBeaconRow& row : kRows) byCapture[row.phone].push_back(&row);
  for (const auto& [phone, rows] : byCapture) {
    SCOPED_TRACE(phone.empty() ? "test capture" : phone);
    size_t held = 0;
    size_t decoded = 0;
    std::map<std::string, size_t> seen;
    for (const AdvReport& report : Reports(CapturePath(phone))) {
      const std::optional<Beacon> beacon =
          DecodeBeacon(ParseAdvertisingData(report.data.data(), report.data.size()));
      if (HoldsIBeaconStructure(report.data)) ++held;
      if (!beacon) continue;
      ASSERT_EQ(beacon->kind, BeaconKind::kIBeacon);
      ++decoded;
      const std::string address = FormatAddress(report.address);
      for (const IBeaconRow* row : rows) {
        if (address != row->address) continue;
        ++seen[address];
        EXPECT_EQ(FormatBeaconUuid(*beacon), row->uuid) << address;
        EXPECT_EQ(beacon->major, row->major) << address;
        EXPECT_EQ(beacon->minor, row->minor) << address;
        EXPECT_EQ(beacon->measuredPower, row->measuredPower) << address;
      }
    }
    EXPECT_GT(held, 0u);
    EXPECT_EQ(decoded, held);
    for (const IBeaconRow* row : rows) EXPECT_GT(seen[row->address], 0u) << row->address;
  }
}

// The test capture's Eddystone service data is of frame type 0x40, which
// the published frames do not define: none is decoded.
TEST(Beacons, UndocumentedEddystoneFramesOfTheCaptureLeftAlone) {
  size_t frames = 0;
  for (const AdvReport& report : Reports(CapturePath(""))) {
    const AdvertisingData ad = ParseAdvertisingData(report.data.data(), report.data.size());
    for (const ServiceData& sd : ad.serviceData) {
      if (FormatUuid(sd.uuid.data(), sd.uuid.size()) == "FEAA") ++frames;
    }
    const std::optional<Beacon> beacon = DecodeBeacon(ad);
    EXPECT_TRUE(!beacon || beacon->kind == BeaconKind::kIBeacon);
  }
  EXPECT_GT(frames, 100u);
}

AdvertisingData Eddystone(const std::string& hex, Bytes& bytes) {
  bytes.clear();
  Bytes content = {0xAA, 0xFE};
  const Bytes frame = *ParseHex(hex);
  content.insert(content.end(), frame.begin(), frame.end());
  AppendAdStructure(bytes, kAdServiceData16, content);
  return ParseAdvertisingData(bytes.data(), bytes.size());
}

TEST(Beacons, EddystoneFramesByTheirLayout) {
  Bytes bytes;
  // UID: tx power, 10-byte namespace, 6-byte instance, two reserved bytes or none.
  for (const char* hex :
       {"00ec00112233445566778899aabbccddeeff", "00ec00112233445566778899aabbccddeeff0000"}) {
    const std::optional<Beacon> uid = DecodeBeacon(Eddystone(hex, bytes));
    ASSERT_TRUE(uid) << hex;
    EXPECT_EQ(uid->kind, BeaconKind::kEddystoneUid);
    EXPECT_EQ(uid->txPower0m, -20);
    EXPECT_EQ(ToHex(uid->eddystoneNamespace.data(), 10), "00112233445566778899");
    EXPECT_EQ(ToHex(uid->instance.data(), 6), "aabbccddeeff");
  }
  const struct {
    const char* hex;
    const char* url;
  } kUrls[] = {
      {"10f4036578616d706c6507", "https://example.com"},
      {"10f4006578616d706c650061", "http://www.example.com/a"},
      {"10f402676f6f676c650d", "http://google.gov"},
      // A byte of no expansion is kept: the caller escapes it.
      {"10f4036101", "https://a.org/"},
      {"10f40361ff", "https://a\xff"},
  };
  for (const auto& c : kUrls) {
    const std::optional<Beacon> url = DecodeBeacon(Eddystone(c.hex, bytes));
    ASSERT_TRUE(url) << c.hex;
    EXPECT_EQ(url->kind, BeaconKind::kEddystoneUrl);
    EXPECT_EQ(url->txPower0m, -12);
    EXPECT_EQ(url->url, c.url);
  }
  // TLM: 3000 mV, 23.5 C (8.8 fixed point), 4660 PDUs, 10.0 s; then the
  // values that say "not measured", and a negative temperature.
  const std::optional<Beacon> tlm = DecodeBeacon(Eddystone("20000bb817800000123400000064", bytes));
  ASSERT_TRUE(tlm);
  EXPECT_EQ(tlm->kind, BeaconKind::kEddystoneTlm);
  EXPECT_EQ(tlm->batteryMv, 3000);
  EXPECT_EQ(tlm->temperatureC, 23.5);
  EXPECT_EQ(tlm->advertisingCount, 0x1234u);
  EXPECT_EQ(tlm->uptimeTenths, 100u);
  const std::optional<Beacon> bare = DecodeBeacon(Eddystone("2000000080000000000100000001", bytes));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->batteryMv);
  EXPECT_FALSE(bare->temperatureC);
  const std::optional<Beacon> cold = DecodeBeacon(Eddystone("20000bb8ff800000000100000001", bytes));
  ASSERT_TRUE(cold);
  EXPECT_EQ(cold->temperatureC, -0.5);
  const std::optional<Beacon> encrypted =
      DecodeBeacon(Eddystone("2001000102030405060708090a0b0c0d0e0f", bytes));
  ASSERT_TRUE(encrypted);
  EXPECT_EQ(encrypted->tlmVersion, 1);
  const std::optional<Beacon> eid = DecodeBeacon(Eddystone("30f80102030405060708", bytes));
  ASSERT_TRUE(eid);
  EXPECT_EQ(eid->kind, BeaconKind::kEddystoneEid);
  EXPECT_EQ(eid->txPower0m, -8);
  EXPECT_EQ(ToHex(eid->eid.data(), 8), "0102030405060708");
}

// A frame its layout does not allow is no beacon, rather than one read
// from bytes past its end or from a reserved scheme.
TEST(Beacons, FramesOfTheWrongLengthOrSchemeRefused) {
  Bytes bytes;
  for (const char* hex :
       {"00ec00112233445566778899aabbccddee", "00ec00112233445566778899aabbccddeeff00",
        "10f404616263", "10f4", "10f4036162636465666768696a6b6c6d6e6f707172", "200000",
        "20000bb8178000001234000000", "30f801020304050607", "40c2022a", "00"}) {
    EXPECT_FALSE(DecodeBeacon(Eddystone(hex, bytes))) << hex;
  }
  // An iBeacon one byte short, and another company's data of the same layout.
  for (const char* hex : {"4c00021574278bdab64445208f0c720eaf05993500002c02",
                          "4d00021574278bdab64445208f0c720eaf05993500002c02c5"}) {
    bytes.clear();
    AppendAdStructure(bytes, kAdManufacturer, *ParseHex(hex));
    EXPECT_FALSE(DecodeBeacon(ParseAdvertisingData(bytes.data(), bytes.size()))) << hex;
  }
}

}  // namespace
}  // namespace ble
