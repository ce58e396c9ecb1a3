// SPDX-License-Identifier: Apache-2.0
// LE Advertising Report events decoded from hand-written bytes, each field in
// its place for legacy and extended reports; the key of an advertiser.

#include "adv_report.h"

#include <gtest/gtest.h>

namespace ble {
namespace {

// One advertiser, one key: a random and a public address of the same bytes
// are two advertisers, as are addresses a byte apart.
TEST(AdvertiserKey, TellsAddressesAndTheirKindApart) {
  const std::array<uint8_t, 6> address = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  std::array<uint8_t, 6> other = address;
  other[5] = 0x07;
  EXPECT_EQ(AdvertiserKey(address, 0), AdvertiserKey(address, 2));  // A public identity: public.
  EXPECT_NE(AdvertiserKey(address, 0), AdvertiserKey(address, 1));
  EXPECT_NE(AdvertiserKey(address, 1), AdvertiserKey(other, 1));
  EXPECT_EQ(AdvertiserKey(address, 1), AdvertiserKey(address, 3));  // A random identity: random.
}

TEST(AdvReportDecode, LegacyReportFieldsInPlace) {
  // ADV_SCAN_IND (2), random address, 3 bytes of data, RSSI -70.
  const Bytes event = {0x04, 0x3E, 0x0F, 0x02, 0x01, 0x02, 0x01, 0x55, 0x44,
                       0x33, 0x22, 0x11, 0xC0, 0x03, 0x02, 0x01, 0x06, 0xBA};
  const std::vector<AdvReport> reports = ParseReportEvent(event.data(), event.size());
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_FALSE(reports[0].extended);
  EXPECT_EQ(reports[0].eventType, 2);
  EXPECT_EQ(reports[0].addressType, 1);
  EXPECT_EQ(FormatAddress(reports[0].address), "C0:11:22:33:44:55");
  EXPECT_EQ(reports[0].rssi, -70);
  EXPECT_EQ(reports[0].data, (Bytes{0x02, 0x01, 0x06}));
}

TEST(AdvReportDecode, ExtendedReportFieldsInPlace) {
  // Event type 0x0013 (legacy ADV_IND as an extended report), public
  // address, PHYs 1/0, SID 0xFF, TX power 0x7F, RSSI -60, no periodic
  // interval, no direct address, 2 bytes of data.
  const Bytes event = {0x04, 0x3E, 0x1C, 0x0D, 0x01,                    //
                       0x13, 0x00, 0x00, 0x66, 0x55, 0x44, 0x33, 0x22,  //
                       0x11, 0x01, 0x00, 0xFF, 0x7F, 0xC4, 0x00, 0x00,  //
                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,  //
                       0xAB, 0xCD};
  const std::vector<AdvReport> reports = ParseReportEvent(event.data(), event.size());
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_TRUE(reports[0].extended);
  EXPECT_EQ(reports[0].eventType, 0x0013);
  EXPECT_EQ(reports[0].addressType, 0) << "read from its own byte, not the event type's";
  EXPECT_EQ(FormatAddress(reports[0].address), "11:22:33:44:55:66");
  EXPECT_EQ(reports[0].rssi, -60);
  EXPECT_EQ(reports[0].data, (Bytes{0xAB, 0xCD}));
}

}  // namespace
}  // namespace ble
