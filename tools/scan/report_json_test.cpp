// SPDX-License-Identifier: Apache-2.0
// The --json view on names no capture at hand holds: UTF-8 beyond ASCII and
// bytes that are no UTF-8 at all. Each line stays pure ASCII.

#include "report_json.h"

#include <gtest/gtest.h>

#include <string>

namespace scantool {
namespace {

TEST(ReportJson, NamesBeyondAsciiAreEscaped) {
  const struct {
    const char* label;
    std::string name;
    std::string json;  // The "name" member as written.
  } kCases[] = {
      {"utf8", "Caf\xC3\xA9 \xE2\x82\xAC", R"("name":"Caf\u00e9 \u20ac")"},
      {"beyond_the_basic_plane", "\xF0\x9F\x92\xA1", R"("name":"\ud83d\udca1")"},
      {"invalid_bytes", std::string("A\xFF\xC3", 3) + "B", R"("name":"A\ufffd\ufffdB")"},
      {"controls", std::string("\x1B[2J\0", 5), R"("name":"\u001b[2J\u0000")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    ble::AdvReport report;
    ble::AdvertisingData ad;
    ad.completeName = c.name;
    const std::string line = ReportJson(report, ad, 0);
    EXPECT_NE(line.find(c.json), std::string::npos) << line;
    for (const char byte : line) {
      const auto value = static_cast<unsigned char>(byte);
      EXPECT_TRUE(value >= 0x20 && value < 0x7F) << int{value};
    }
  }
}

}  // namespace
}  // namespace scantool
