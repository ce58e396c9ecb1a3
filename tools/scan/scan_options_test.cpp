// SPDX-License-Identifier: Apache-2.0
// Filter options into scan-client records, their numbers, and the escaping
// of radio bytes for the terminal.

#include "scan_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace scantool {
namespace {

TEST(Printable, EscapesEveryByteATerminalCouldActOn) {
  const struct {
    std::string in, out;
  } kCases[] = {
      {"HRM-Pulse 42", "HRM-Pulse 42"},
      {"\x1b]0;owned\a\x1b[2J\x1b[31mX", R"(\x1B]0;owned\x07\x1B[2J\x1B[31mX)"},
      {std::string("A\0B", 3), "A\\x00B"},  // A NUL no longer cuts the line.
      {"\r\n\t\x7f", R"(\x0D\x0A\x09\x7F)"},
      {"\xc2\x9b"
       "1m",
       "\\xC2\\x9B1m"},                // UTF-8 for the C1 control CSI.
      {"a\\x41\"", "a\\x5Cx41\\x22"},  // Escapes read back unambiguously.
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(Printable(c.in), c.out) << c.out;
}

TEST(FilterSuffixes, DecimalOrHexNeverOctal) {
  const struct {
    const char* text;
    int index, client;  // -1: rejected.
  } kCases[] = {
      {"A@010", 10, 1},    {"A@0x10", 16, 1}, {"A@8#010", 8, 10},
      {"A@255#0", 255, 0}, {"A@256", -1, -1}, {"A@-1", -1, -1},
      {"A@1e2", -1, -1},   {"A# 1", -1, -1},  {"A@", -1, -1},
  };
  for (const auto& c : kCases) {
    ZyntarScanClient client;
    const std::string error = ParseFilterOption(FilterOption::kName, c.text, 1, client);
    if (c.index < 0) {
      EXPECT_NE(error, "") << c.text;
      continue;
    }
    EXPECT_EQ(error, "") << c.text;
    EXPECT_EQ(client.filterIndex, c.index) << c.text;
    EXPECT_EQ(client.clientId, c.client) << c.text;
  }
  uint16_t mode = 0;
  EXPECT_TRUE(ParseScanMode("010", mode));
  EXPECT_EQ(mode, 10);
  EXPECT_FALSE(ParseScanMode("65536", mode));
  EXPECT_FALSE(ParseScanMode("-1", mode));
}

// The modes the library maps parse silently; any other number is sent, with
// a warning that the library turns it into scan mode 0.
TEST(ScanMode, NamesAndMappedNumbersQuietOthersWarned) {
  const struct {
    const char* text;
    uint16_t mode;
    bool warned;
  } kCases[] = {
      {"balanced", 0x0402, false},
      {"low-latency", 0x0403, false},
      {"default", 0, false},
      {"1026", 0x0402, false},
      {"0x0403", 0x0403, false},
      {"0", 0, false},
      {"7", 7, true},
      {"1025", 1025, true},
      {"1028", 1028, true},
      {"65535", 65535, true},
  };
  for (const auto& c : kCases) {
    uint16_t mode = 1;
    ASSERT_TRUE(ParseScanMode(c.text, mode)) << c.text;
    EXPECT_EQ(mode, c.mode) << c.text;
    const std::string warning = ScanModeWarning(mode);
    EXPECT_EQ(!warning.empty(), c.warned) << c.text;
    if (c.warned) {
      EXPECT_NE(warning.find("--scan-mode " + std::to_string(c.mode) + ":"), std::string::npos)
          << warning;
      EXPECT_NE(warning.find("sends scan mode 0"), std::string::npos) << warning;
    }
  }
}

// The record a client should come out as; fields not named stay zero.
struct Expected {
  uint8_t filterType, uuidLen = 0;
  uint16_t uuid16 = 0, uuidMask16 = 0;
  uint32_t uuid32 = 0, uuidMask32 = 0;
  std::vector<uint8_t> uuid128{}, uuidMask128{};  // Over-the-air order; empty: zeros.
  uint8_t uuidMaskAbsent = 0;
  std::string localName{};
  uint16_t serviceUuid16 = 0, serviceUuidMask16 = 0;
  std::vector<uint8_t> serviceData{}, serviceDataMask{};
  uint8_t filterIndex = 3, clientId = 3;  // The ordinal, 3, unless given.
};

std::vector<uint8_t> Array16(const uint8_t (&bytes)[16]) { return {bytes, bytes + 16}; }

TEST(FilterOptions, GoodInputGivesTheExactRecord) {
  using V = std::vector<uint8_t>;
  // 6E400001-B5A3-F393-E0A9-E50E24DCCA9E, least significant byte first.
  const V uart = {0x9E, 0xCA, 0xDC, 0x24, 0x0E, 0xE5, 0xA9, 0xE0,
                  0x93, 0xF3, 0xA3, 0xB5, 0x01, 0x00, 0x40, 0x6E};
  const V allOnes(16, 0xFF);
  V topHalf(16, 0x00);
  std::fill(topHalf.begin() + 8, topHalf.end(), 0xFF);
  const struct {
    FilterOption kind;
    std::string text;
    Expected want;
  } kCases[] = {
      // Integers are host values: "180D" is 0x180D, not the bytes as written.
      {FilterOption::kUuid, "180D", {2, 2, 0x180D, 0xFFFF, 0, 0, {}, {}, 1}},
      // A mask in writing order too: FF00 keeps the high byte.
      {FilterOption::kUuid, "180D/FF00", {2, 2, 0x180D, 0xFF00}},
      {FilterOption::kUuid, "180d/00f0", {2, 2, 0x180D, 0x00F0}},
      {FilterOption::kUuid, "0x180D/0xFF00", {2, 2, 0x180D, 0xFF00}},
      {FilterOption::kSolicit,
       "1812@7#9",
       {3, 2, 0x1812, 0xFFFF, 0, 0, {}, {}, 1, "", 0, 0, {}, {}, 7, 9}},
      {FilterOption::kUuid, "0000FEE7", {2, 4, 0, 0, 0x0000FEE7, 0xFFFFFFFF, {}, {}, 1}},
      {FilterOption::kUuid, "1234ABCD/FFFF0000", {2, 4, 0, 0, 0x1234ABCD, 0xFFFF0000}},
      {FilterOption::kUuid,
       "6E400001-B5A3-F393-E0A9-E50E24DCCA9E",
       {2, 16, 0, 0, 0, 0, uart, allOnes, 1}},
      {FilterOption::kSolicit,
       "6E400001B5A3F393E0A9E50E24DCCA9E/FFFFFFFF-FFFF-FFFF-0000-000000000000@0#255",
       {3, 16, 0, 0, 0, 0, uart, topHalf, 0, "", 0, 0, {}, {}, 0, 255}},
      {FilterOption::kName,
       "Therm@0x10",
       {4, 0, 0, 0, 0, 0, {}, {}, 0, "Therm", 0, 0, {}, {}, 16, 3}},
      {FilterOption::kName, "A#B#7", {4, 0, 0, 0, 0, 0, {}, {}, 0, "A#B", 0, 0, {}, {}, 3, 7}},
      {FilterOption::kServiceData, "FEAA", {5, 0, 0, 0, 0, 0, {}, {}, 0, "", 0xFEAA, 0xFFFF}},
      {FilterOption::kServiceData,
       "FEAA:1020:FFF0@3#4",
       {5, 0, 0, 0, 0, 0, {}, {}, 0, "", 0xFEAA, 0xFFFF, {0x10, 0x20}, {0xFF, 0xF0}, 3, 4}},
      {FilterOption::kServiceData,
       "fe2c:00",
       {5, 0, 0, 0, 0, 0, {}, {}, 0, "", 0xFE2C, 0xFFFF, {0x00}, {0xFF}}},
      // The longest pattern the command holds.
      {FilterOption::kServiceData,
       "FEAA:" + std::string(54, 'A'),
       {5, 0, 0, 0, 0, 0, {}, {}, 0, "", 0xFEAA, 0xFFFF, V(27, 0xAA), V(27, 0xFF)}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ZyntarScanClient client;
    ASSERT_EQ(ParseFilterOption(c.kind, c.text, 3, client), "");
    const FilterData& f = client.filterData;
    const Expected& w = c.want;
    EXPECT_EQ(f.filterType, w.filterType);
    EXPECT_EQ(f.uuidLen, w.uuidLen);
    EXPECT_EQ(f.uuid16, w.uuid16);
    EXPECT_EQ(f.uuidMask16, w.uuidMask16);
    EXPECT_EQ(f.uuid32, w.uuid32);
    EXPECT_EQ(f.uuidMask32, w.uuidMask32);
    EXPECT_EQ(Array16(f.uuid128), w.uuid128.empty() ? V(16, 0) : w.uuid128);
    EXPECT_EQ(Array16(f.uuidMask128), w.uuidMask128.empty() ? V(16, 0) : w.uuidMask128);
    EXPECT_EQ(f.uuidMaskAbsent, w.uuidMaskAbsent);
    EXPECT_EQ(std::string(f.localName.begin(), f.localName.end()), w.localName);
    EXPECT_EQ(f.serviceUuid16, w.serviceUuid16);
    EXPECT_EQ(f.serviceUuidMask16, w.serviceUuidMask16);
    EXPECT_EQ(f.serviceData, w.serviceData);
    EXPECT_EQ(f.serviceDataMask, w.serviceDataMask);
    EXPECT_EQ(client.filterIndex, w.filterIndex);
    EXPECT_EQ(client.clientId, w.clientId);
  }
}

TEST(FilterOptions, RefusesWhatTheCommandCannotCarry) {
  const struct {
    FilterOption kind;
    std::string text;
    const char* error;
  } kCases[] = {
      {FilterOption::kServiceData, "FEAA:" + std::string(56, 'A'), "at most 27 bytes"},
      {FilterOption::kServiceData, "FEAA:1020:FF", "the pattern's size"},
      {FilterOption::kServiceData, "FEAAAA", "16-bit service UUID"},
      {FilterOption::kUuid, "180D@256", "0..255"},
      {FilterOption::kServiceData, "FEAA@256", "0..255"},
      {FilterOption::kSolicit, "180D#256", "0..255"},
      {FilterOption::kUuid, "180D/FFFFFFFF", "the UUID's size"},
      {FilterOption::kUuid, "18", "4, 8 or 32 hex digits (2 given)"},
      {FilterOption::kUuid, "180DF", "4, 8 or 32 hex digits (5 given)"},
      {FilterOption::kUuid, "18OD", "4, 8 or 32 hex digits ('O' is not a hex digit)"},
      {FilterOption::kUuid, "180D/FF", "the UUID's size, 4 hex digits (2 given)"},
      {FilterOption::kServiceData, "FEA:10", "4 hex digits (3 given)"},
      {FilterOption::kServiceData, "FEAA:102", "odd number of hex digits: 3"},
      {FilterOption::kServiceData, "FEAA::", "nothing after ':'"},
      {FilterOption::kServiceData, "FEAA:10:", "nothing after the second ':'"},
      {FilterOption::kUuid, "0x6E400001-B5A3-F393-E0A9-E50E24DCCA9E", "without 0x"},
      {FilterOption::kServiceData, "FEAA:0x1020", "hex without 0x"},
      {FilterOption::kServiceData, "FEAA:1020:0xFFFF", "hex without 0x"},
      {FilterOption::kName, std::string(30, 'N'), "1 to 29 bytes"},
  };
  for (const auto& c : kCases) {
    ZyntarScanClient client;
    EXPECT_NE(ParseFilterOption(c.kind, c.text, 1, client).find(c.error), std::string::npos)
        << c.text;
  }
}

}  // namespace
}  // namespace scantool
