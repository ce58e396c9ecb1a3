// SPDX-License-Identifier: Apache-2.0
// LE Get Vendor Capabilities answers: each version's layout read and
// written back byte for byte.

#include "vendor_capabilities.h"

#include <gtest/gtest.h>

#include "hex_text.h"

namespace ble {
namespace {

TEST(VendorCapabilities, EachVersionsAnswerReadsAndWritesBack) {
  struct Case {
    const char* label;
    const char* hex;
    uint8_t maxFilter;
    uint16_t version;
    uint16_t trackable;
    uint32_t dynamicAudioBuffer;
    size_t later;
  };
  const Case kCases[] = {
      // A phone's controller (the test capture, frame 62): v1.00 and two octets after.
      {"phone", "000101002800013901050114000101002300000001230000000001", 0x39, 0x0105, 20, 0x23,
       2},
      {"v0.95", "000401e8031001100195000a000101", 0x10, 0x0095, 10, 0, 0},
      {"v0.98", "000401001000012001980000010101000200000001", 0x20, 0x0098, 0x0100, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::optional<Bytes> bytes = ParseHex(c.hex);
    ASSERT_TRUE(bytes);
    const std::optional<VendorCapabilities> parsed = ParseVendorCapabilities(*bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->maxFilter, c.maxFilter);
    EXPECT_EQ(parsed->version, c.version);
    EXPECT_EQ(parsed->trackableAdvertisers, c.trackable);
    EXPECT_EQ(parsed->dynamicAudioBuffer, c.dynamicAudioBuffer);
    EXPECT_EQ(parsed->later.size(), c.later);
    EXPECT_EQ(ToHex(EncodeVendorCapabilities(*parsed)), c.hex);
  }
  // A failed answer, or one too short for the first version, has no capabilities.
  EXPECT_FALSE(ParseVendorCapabilities(*ParseHex("0c0101002800013901050114000101")));
  EXPECT_FALSE(ParseVendorCapabilities(*ParseHex("0001010028000139010501140001")));
}

}  // namespace
}  // namespace ble
