// SPDX-License-Identifier: Apache-2.0
// The --json view on names no capture at hand holds: UTF-8 beyond ASCII and
// bytes that are no UTF-8 at all. Each line stays pure ASCII.

#include "report_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex_text.h"
#include "report_view.h"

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

// A beacon as -v lines and JSON show it, from the same decoding; a report
// of none has a null "beacon".
TEST(ReportJson, BeaconsInTheirOwnTerms) {
  const struct {
    const char* ad;  // Hex of the AD structures.
    const char* text;
    const char* json;
  } kCases[] = {
      {"1aff4c00021574278bdab64445208f0c720eaf05993500002c02c5",
       " beacon=ibeacon uuid=74278BDA-B644-4520-8F0C-720EAF059935 major=0 minor=11266 "
       "power1m=-59dBm",
       R"("beacon":{"type":"ibeacon","uuid":"74278BDA-B644-4520-8F0C-720EAF059935","major":0,)"
       R"("minor":11266,"measured_power":-59})"},
      {"0e16aafe10f4036578616d706c6507",
       R"( beacon=eddystone-url url="https://example.com" tx0m=-12dBm)",
       R"("beacon":{"type":"eddystone-url","tx_power_0m":-12,"url":"https://example.com"})"},
      // A URL's bytes are the advertiser's: escaped in both.
      {"0816aafe10f4031b5b", R"( beacon=eddystone-url url="https://\x1B[" tx0m=-12dBm)",
       R"("url":"https://\u001b[")"},
      {"1116aafe20000bb817800000123400000064",
       " beacon=eddystone-tlm battery=3000mV temp=23.50C adv=4660 uptime=10.0s",
       R"("beacon":{"type":"eddystone-tlm","version":0,"encrypted":false,"battery_mv":3000,)"
       R"("temperature_c":23.5,"advertising_count":4660,"uptime_s":10.0})"},
      {"1516aafe00ec00112233445566778899aabbccddeeff",
       " beacon=eddystone-uid namespace=00112233445566778899 instance=aabbccddeeff tx0m=-20dBm",
       R"("namespace":"00112233445566778899","instance":"aabbccddeeff")"},
      {"0303aafe", "", R"("beacon":null)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.ad);
    ble::AdvReport report;
    report.data = *ble::ParseHex(c.ad);
    const ble::AdvertisingData ad =
        ble::ParseAdvertisingData(report.data.data(), report.data.size());
    std::string text;
    if (const std::optional<ble::Beacon> beacon = ble::DecodeBeacon(ad))
      AppendBeacon(text, *beacon);
    EXPECT_EQ(text, c.text);
    const std::string line = ReportJson(report, ad, 0);
    EXPECT_NE(line.find(c.json), std::string::npos) << line;
  }
}

// A line is written over storage kept from the line before: one longer than
// all before it (an extended report's kilobytes of data, a name of escapes)
// grows it whole, and a short one after it is only itself.
TEST(ReportJson, ALineLongerThanTheStorageGrowsItAndTheNextReusesIt) {
  ble::AdvReport big;
  big.extended = true;
  for (int i = 0; i < 12; ++i) {
    ble::AppendAdStructure(big.data, ble::kAdCompleteName, std::vector<uint8_t>(200, 0x01));
  }
  const ble::AdvertisingData bigAd = ble::ParseAdvertisingData(big.data.data(), big.data.size());
  ble::AdvReport small;
  ble::AppendAdStructure(small.data, ble::kAdCompleteName, {'A'});
  const ble::AdvertisingData smallAd =
      ble::ParseAdvertisingData(small.data.data(), small.data.size());
  ReportJsonWriter writer;
  const auto write = [&writer](const ble::AdvReport& report, const ble::AdvertisingData& ad) {
    return std::string(writer.Line(report, ad, {}));
  };
  const std::string first = write(small, smallAd);
  EXPECT_EQ(first, ReportJson(small, smallAd, 0) + "\n");
  const std::string grown = write(big, bigAd);
  EXPECT_GT(grown.size(), 6000U);
  EXPECT_EQ(grown.rfind("{\"time\":0", 0), 0U) << grown.substr(0, 80);
  EXPECT_NE(grown.find("\"data\":\"" + ble::ToHex(big.data) + "\""), std::string::npos);
  std::string escapes;
  for (int i = 0; i < 200; ++i) escapes += "\\u0001";
  EXPECT_NE(grown.find("\"name\":\"" + escapes + "\""), std::string::npos);
  EXPECT_EQ(grown.substr(grown.size() - 16), ",\"beacon\":null}\n");
  EXPECT_EQ(write(small, smallAd), first);
}

// One writer over a stream of event types, legacy and extended, more than
// it keeps and some again: each line as a writer of its own writes it.
TEST(ReportJson, AWritersLinesAreEachAsAFreshWriterWritesThem) {
  struct Type {
    bool extended;
    uint16_t eventType;
  };
  const Type kTypes[] = {{false, 0},   {true, 0},    {false, 4},   {true, 0x13},
                         {true, 0x1B}, {true, 0x20}, {true, 0x40}, {false, 2},
                         {true, 0x1A}, {false, 9},   {true, 0x13}, {false, 0},
                         {true, 0x25}, {true, 0x0C}, {false, 3},   {true, 0}};
  ReportJsonWriter writer;
  for (int round = 0; round < 3; ++round) {
    for (const Type& type : kTypes) {
      ble::AdvReport report;
      report.extended = type.extended;
      report.eventType = type.eventType;
      const ble::AdvertisingData ad;
      EXPECT_EQ(std::string(writer.Line(report, ad, {})), ReportJson(report, ad, 0) + "\n")
          << type.extended << " " << type.eventType;
    }
  }
}

}  // namespace
}  // namespace scantool
