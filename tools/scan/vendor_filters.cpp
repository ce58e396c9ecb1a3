// SPDX-License-Identifier: Apache-2.0
#include "vendor_filters.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "bytes.h"
#include "filter_conditions.h"
#include "hex_text.h"
#include "scan_numbers.h"
#include "scan_options.h"

namespace scantool {

using ble::ApcfCondition;
using ble::ApcfKind;
using ble::Bytes;

namespace {

// What a manufacturer data structure can carry after the company id.
constexpr size_t kMaxManufacturerData = ble::kApcfMaxPattern - 2;

// A company id led by 0 without 0x reads as hex to some and as decimal to
// others: refused, with both readings.
std::string AmbiguousCompany(const std::string& text) {
  if (text.size() < 2 || text[0] != '0' || text[1] == 'x' || text[1] == 'X') return {};
  const std::optional<uint64_t> decimal = ParseWhole(text, 0, 0xFFFF);
  const std::optional<uint64_t> hex = ParseWhole("0x" + text, 0, 0xFFFF);
  if (!hex) return {};
  char hexReading[8];
  std::snprintf(hexReading, sizeof(hexReading), "0x%04X", static_cast<unsigned>(*hex));
  std::string message = "company id '" + text + "' has a leading zero and no 0x: write " +
                        hexReading + " for the hex reading (" + std::to_string(*hex) + ")";
  if (decimal) {
    char decimalHex[8];
    std::snprintf(decimalHex, sizeof(decimalHex), "0x%04X", static_cast<unsigned>(*decimal));
    message += ", or " + std::to_string(*decimal) + " for the decimal one (" + decimalHex + ")";
  }
  return message;
}

std::string FillManufacturer(const std::string& value, ApcfCondition& condition) {
  const size_t first = value.find(':');
  const std::string companyText = value.substr(0, first);
  std::string ambiguous = AmbiguousCompany(companyText);
  if (!ambiguous.empty()) return ambiguous;
  const std::optional<uint64_t> company = ParseWhole(companyText, 0, 0xFFFF);
  if (!company) return "expected a company id from 0 to 65535 (0x hex allowed)";
  Bytes data;
  Bytes mask;
  if (first != std::string::npos) {
    std::string error = ParseDataAndMask(value.substr(first + 1), "manufacturer data", data, mask);
    if (!error.empty()) return error;
  }
  if (data.size() > kMaxManufacturerData) {
    return "manufacturer data pattern holds at most " + std::to_string(kMaxManufacturerData) +
           " bytes after the company id";
  }
  condition.kind = ApcfKind::kManufacturerData;
  // The company id leads the structure's content, least significant byte first.
  condition.pattern.clear();
  ble::AppendLe16(condition.pattern, static_cast<uint16_t>(*company));
  condition.pattern.insert(condition.pattern.end(), data.begin(), data.end());
  condition.mask = {0xFF, 0xFF};
  condition.mask.insert(condition.mask.end(), mask.begin(), mask.end());
  return {};
}

std::string FillAddress(const std::string& value, ApcfCondition& condition) {
  const size_t comma = value.find(',');
  const std::string address = value.substr(0, comma);
  condition.kind = ApcfKind::kBroadcasterAddress;
  condition.addressType = 2;  // Either type.
  if (comma != std::string::npos) {
    const std::string type = value.substr(comma + 1);
    if (type == "public") {
      condition.addressType = 0;
    } else if (type == "random") {
      condition.addressType = 1;
    } else {
      return "address type '" + ble::Printable(type) + "': expected public or random";
    }
  }
  constexpr const char* kExpected = "expected an address AA:BB:CC:DD:EE:FF";
  if (address.size() != 17) return kExpected;
  Bytes bytes;
  for (size_t i = 0; i < 17; i += 3) {
    if (i + 2 < 17 && address[i + 2] != ':') return kExpected;
    const std::optional<Bytes> byte = ble::ParseHex(address.substr(i, 2));
    if (!byte || byte->size() != 1) return kExpected;
    bytes.push_back((*byte)[0]);
  }
  // Written most significant byte first, sent least significant first.
  condition.pattern.assign(bytes.rbegin(), bytes.rend());
  condition.mask.assign(6, 0xFF);
  return {};
}

}  // namespace

std::string ParseVendorFilter(VendorOption kind, const std::string& text, uint8_t ordinal,
                              ApcfCondition& condition) {
  condition = ApcfCondition{};
  condition.filterIndex = ordinal;
  std::string value = text;
  const size_t at = value.rfind('@');
  if (at != std::string::npos) {
    const std::string indexText = value.substr(at + 1);
    const size_t comma = indexText.find(',');
    if (kind == VendorOption::kAddress && comma != std::string::npos) {
      return "the address type goes before the index: write " +
             ble::Printable(value.substr(0, at) + indexText.substr(comma) + "@" +
                            indexText.substr(0, comma));
    }
    const std::optional<uint64_t> index = ParseWhole(indexText, 0, 255);
    if (!index) return "filter index after '@' must be 0..255";
    condition.filterIndex = static_cast<uint8_t>(*index);
    value.erase(at);
  }
  return kind == VendorOption::kManufacturer ? FillManufacturer(value, condition)
                                             : FillAddress(value, condition);
}

ble::ApcfFilterParameters IndexParameters(uint16_t features) {
  ble::ApcfFilterParameters parameters;
  parameters.features = features;
  parameters.listLogic = features;
  parameters.filterLogic = ble::ApcfLogic::kAnd;
  parameters.rssiHigh = -128;
  parameters.rssiLow = -128;
  parameters.delivery = ble::ApcfDelivery::kImmediate;
  parameters.trackingEntries = 0;
  return parameters;
}

std::vector<std::vector<uint8_t>> VendorFilterCommands(
    const std::vector<ApcfCondition>& vendor, const std::vector<ZyntarScanClient>& clients) {
  std::vector<std::vector<uint8_t>> commands;
  std::vector<uint8_t> indexes;
  for (const ApcfCondition& condition : vendor) {
    commands.push_back(ble::EncodeApcfAdd(condition));
    if (std::find(indexes.begin(), indexes.end(), condition.filterIndex) == indexes.end()) {
      indexes.push_back(condition.filterIndex);
    }
  }
  for (const uint8_t index : indexes) {
    uint16_t features = 0;
    for (const ApcfCondition& condition : vendor) {
      if (condition.filterIndex == index) features |= ble::FeatureBit(condition.kind);
    }
    for (const ZyntarScanClient& client : clients) {
      const std::optional<ApcfCondition> condition = ClientCondition(client);
      if (condition && condition->filterIndex == index)
        features |= ble::FeatureBit(condition->kind);
    }
    commands.push_back(ble::EncodeApcfFilterParameters(index, IndexParameters(features)));
  }
  return commands;
}

}  // namespace scantool
