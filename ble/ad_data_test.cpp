// SPDX-License-Identifier: Apache-2.0
// AD structures as a scanner reads them: each field from hand-written bytes.

#include "ad_data.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

#include "hex_text.h"

namespace ble {
namespace {

// The parsed fields a row checks, one line of text, so a table row reads
// like what it expects.
std::string Hex(const uint8_t* data, size_t size) {
  std::string hex = ToHex(data, size);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}
std::string Hex(const Bytes& bytes) { return Hex(bytes.data(), bytes.size()); }
std::string Hex(const AdBytes& bytes) { return Hex(bytes.data(), bytes.size()); }

std::string Summary(const AdvertisingData& ad) {
  std::string out;
  if (ad.flags) out += "flags=" + std::to_string(*ad.flags) + " ";
  const auto list = [&out](const char* label, const std::vector<AdBytes>& uuids) {
    for (const AdBytes& uuid : uuids) out += std::string(label) + "=" + Hex(uuid) + " ";
  };
  list("svc16", ad.services16);
  list("svc32", ad.services32);
  list("svc128", ad.services128);
  list("sol16", ad.solicited16);
  for (const ServiceData& sd : ad.serviceData) {
    out += "sd=" + Hex(sd.uuid) + ":" + Hex(sd.data) + " ";
  }
  if (ad.completeName) out += "name=" + *ad.completeName + " ";
  if (ad.shortName) out += "short=" + *ad.shortName + " ";
  if (ad.txPower) out += "tx=" + std::to_string(*ad.txPower) + " ";
  if (ad.manufacturerId) {
    char id[8];
    std::snprintf(id, sizeof(id), "%04X", *ad.manufacturerId);
    out += std::string("mfr=") + id + ":" + Hex(ad.manufacturerData) + " ";
  }
  out += ad.wellFormed ? "ok" : "cut";
  return out;
}

struct AdCase {
  const char* label;
  Bytes raw;
  std::string summary;
};

void PrintTo(const AdCase& c, std::ostream* os) { *os << c.label; }

class AdParse : public testing::TestWithParam<AdCase> {};

TEST_P(AdParse, ReadsEachField) {
  const AdCase& c = GetParam();
  EXPECT_EQ(Summary(ParseAdvertisingData(c.raw.data(), c.raw.size())), c.summary);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdParse,
    testing::Values(
        AdCase{"uuid_lists",
               {0x05, 0x03, 0x0D, 0x18, 0x0F, 0x18, 0x03, 0x14, 0x0A, 0x18},
               "svc16=0D18 svc16=0F18 sol16=0A18 ok"},
        AdCase{"uuid32_and_partial_uuid_dropped",
               {0x06, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05},
               "svc32=01020304 ok"},
        AdCase{"service_data_16", {0x05, 0x16, 0xAA, 0xFE, 0x10, 0x20}, "sd=AAFE:1020 ok"},
        AdCase{"service_data_of_its_uuid_only", {0x03, 0x16, 0x0D, 0x18}, "sd=0D18: ok"},
        AdCase{"service_data_32", {0x06, 0x20, 0x01, 0x02, 0x03, 0x04, 0x99}, "sd=01020304:99 ok"},
        AdCase{"manufacturer_id_little_endian",
               {0x05, 0xFF, 0x4C, 0x00, 0x02, 0x15},
               "mfr=004C:0215 ok"},
        AdCase{"manufacturer_id_only", {0x03, 0xFF, 0x06, 0x00}, "mfr=0006: ok"},
        AdCase{"names_and_tx_power",
               {0x03, 0x09, 'H', 'R', 0x02, 0x08, 'H', 0x02, 0x0A, 0xFC},
               "name=HR short=H tx=-4 ok"},
        AdCase{
            "padding_ends_the_data", {0x02, 0x01, 0x06, 0x00, 0x03, 0x09, 'X', 'Y'}, "flags=6 ok"},
        AdCase{"empty_flags_structure_is_no_flags", {0x01, 0x01, 0x02, 0x0A, 0x08}, "tx=8 ok"},
        AdCase{"structure_past_the_end", {0x03, 0x09, 'A', 'B', 0x05, 0x16, 0xAA}, "name=AB cut"}),
    [](const testing::TestParamInfo<AdCase>& p) { return std::string(p.param.label); });

// A stream's reports are parsed into the same object over and over: each
// reads as it would alone, whatever the one before held.
TEST(AdParse, IntoReusedDataReadsAsAlone) {
  const std::vector<Bytes> raws = {
      {0x05, 0x03, 0x0D, 0x18, 0x0F, 0x18, 0x03, 0x14, 0x0A, 0x18},
      {0x02, 0x01, 0x06},
      {0x05, 0x16, 0xAA, 0xFE, 0x10, 0x20, 0x06, 0x20, 0x01, 0x02, 0x03, 0x04, 0x99},
      {0x03, 0x09, 'H', 'R', 0x02, 0x08, 'H', 0x02, 0x0A, 0xFC, 0x05, 0xFF, 0x4C, 0x00, 0x02, 0x15},
      {},
      {0x03, 0x09, 'A', 'B', 0x05, 0x16, 0xAA},
  };
  AdvertisingData reused;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t k = 0; k < raws.size(); ++k) {
      const Bytes& raw = raws[pass == 0 ? k : raws.size() - 1 - k];
      const AdvertisingData alone = ParseAdvertisingData(raw.data(), raw.size());
      ParseAdvertisingDataInto(raw.data(), raw.size(), reused);
      EXPECT_EQ(Summary(reused), Summary(alone)) << ToHex(raw);
      ASSERT_EQ(reused.structures.size(), alone.structures.size()) << ToHex(raw);
      for (size_t i = 0; i < alone.structures.size(); ++i) {
        EXPECT_EQ(reused.structures[i].type, alone.structures[i].type);
        EXPECT_EQ(reused.structures[i].content, alone.structures[i].content);
      }
    }
  }
}

// A copy shows its own bytes: it reads the same after the original is
// parsed into again and gone.
TEST(AdParse, ACopyKeepsItsFieldsWhenTheOriginalChanges) {
  const Bytes raw = {0x05, 0x03, 0x0D, 0x18, 0x0F, 0x18, 0x05, 0x16, 0xAA, 0xFE,
                     0x10, 0x20, 0x03, 0x09, 'H',  'R',  0x02, 0x01, 0x06};
  const Bytes other = {0x05, 0x03, 0x11, 0x22, 0x33, 0x44, 0x05, 0x16, 0x55, 0x66,
                       0x77, 0x88, 0x03, 0x09, 'X',  'Y',  0x02, 0x01, 0x02};
  const std::string expected = Summary(ParseAdvertisingData(raw.data(), raw.size()));
  auto original = std::make_unique<AdvertisingData>(ParseAdvertisingData(raw.data(), raw.size()));
  const AdvertisingData copied(*original);
  AdvertisingData assigned;
  assigned = *original;
  ParseAdvertisingDataInto(other.data(), other.size(), *original);
  original.reset();
  const std::vector<const AdvertisingData*> copies = {&copied, &assigned};
  for (const AdvertisingData* ad : copies) {
    EXPECT_EQ(Summary(*ad), expected);
    ASSERT_EQ(ad->structures.size(), 4U);
    EXPECT_EQ(ad->structures[1].content, (Bytes{0xAA, 0xFE, 0x10, 0x20}));
  }
}

}  // namespace
}  // namespace ble
