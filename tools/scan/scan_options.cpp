// SPDX-License-Identifier: Apache-2.0
#include "scan_options.h"

#include <optional>

#include "ad_data.h"
#include "hex_text.h"
#include "scan_numbers.h"

namespace scantool {

namespace {

bool HasHexPrefix(const std::string& text) {
  return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// "3 given", or what is not hex in it.
std::string DigitsGiven(const std::string& text) {
  const std::string digits = HasHexPrefix(text) ? text.substr(2) : text;
  std::string error = ble::HexError(digits);
  if (!error.empty() && error.find("odd number") == std::string::npos) return error;
  return std::to_string(ble::HexDigitCount(digits)) + " given";
}

std::string UuidError(const std::string& text) {
  return "expected a UUID of 4, 8 or 32 hex digits (" + DigitsGiven(text) + ")";
}

// A UUID or mask as written: a 16- or 32-bit one may be written as a number,
// 0x first; a 128-bit one never is.
std::optional<ble::Bytes> ParseUuidText(const std::string& text, std::string& error) {
  if (!HasHexPrefix(text)) return ble::ParseUuid(text);
  std::optional<ble::Bytes> uuid = ble::ParseUuid(text.substr(2));
  if (uuid && uuid->size() == 16) {
    error = "a 128-bit UUID is written without 0x";
    return std::nullopt;
  }
  return uuid;
}

// Takes "#CLIENT" and "@INDEX" off the end of `value`.
std::string TakeSuffixes(std::string& value, uint8_t& index, uint8_t& clientId) {
  const size_t hash = value.rfind('#');
  if (hash != std::string::npos) {
    const auto number = ParseWhole(value.substr(hash + 1), 0, 255);
    if (!number) return "client id after '#' must be 0..255";
    clientId = static_cast<uint8_t>(*number);
    value.erase(hash);
  }
  const size_t at = value.rfind('@');
  if (at != std::string::npos) {
    const auto number = ParseWhole(value.substr(at + 1), 0, 255);
    if (!number) return "filter index after '@' must be 0..255";
    index = static_cast<uint8_t>(*number);
    value.erase(at);
  }
  return {};
}

uint64_t LittleEndianValue(const ble::Bytes& bytes) {
  uint64_t value = 0;
  for (size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

std::string FillUuid(const std::string& value, FilterData& filter) {
  const size_t slash = value.find('/');
  std::string error;
  const std::string uuidText = value.substr(0, slash);
  const std::optional<ble::Bytes> uuid = ParseUuidText(uuidText, error);
  if (!uuid) return error.empty() ? UuidError(uuidText) : error;
  std::optional<ble::Bytes> mask;
  if (slash != std::string::npos) {
    const std::string maskText = value.substr(slash + 1);
    mask = ParseUuidText(maskText, error);
    if (!mask || mask->size() != uuid->size()) {
      return "the mask must have the UUID's size, " + std::to_string(uuid->size() * 2) +
             " hex digits (" + DigitsGiven(maskText) + ")";
    }
  }
  filter.uuidLen = static_cast<uint8_t>(uuid->size());
  filter.uuidMaskAbsent = mask ? 0 : 1;
  const ble::Bytes maskBytes = mask.value_or(ble::Bytes(uuid->size(), 0xFF));
  if (uuid->size() == 2) {
    filter.uuid16 = static_cast<uint16_t>(LittleEndianValue(*uuid));
    filter.uuidMask16 = static_cast<uint16_t>(LittleEndianValue(maskBytes));
  } else if (uuid->size() == 4) {
    filter.uuid32 = static_cast<uint32_t>(LittleEndianValue(*uuid));
    filter.uuidMask32 = static_cast<uint32_t>(LittleEndianValue(maskBytes));
  } else {
    // The library sends the arrays as stored: keep them in over-the-air order.
    std::copy(uuid->begin(), uuid->end(), filter.uuid128);
    std::copy(maskBytes.begin(), maskBytes.end(), filter.uuidMask128);
  }
  return {};
}

std::string FillServiceData(const std::string& value, FilterData& filter) {
  const size_t first = value.find(':');
  std::string error;
  const std::string uuidText = value.substr(0, first);
  const std::optional<ble::Bytes> uuid = ParseUuidText(uuidText, error);
  if (!uuid || uuid->size() != 2) {
    return "expected a 16-bit service UUID, 4 hex digits (" + DigitsGiven(uuidText) + ")";
  }
  filter.serviceUuid16 = static_cast<uint16_t>(LittleEndianValue(*uuid));
  filter.serviceUuidMask16 = 0xFFFF;
  if (first == std::string::npos) return {};
  ble::Bytes data;
  ble::Bytes mask;
  error = ParseDataAndMask(value.substr(first + 1), "service data", data, mask);
  if (!error.empty()) return error;
  if (data.size() > 27) return "service data pattern holds at most 27 bytes";
  filter.serviceData = data;
  filter.serviceDataMask = mask;
  return {};
}

}  // namespace

std::string ParseDataAndMask(const std::string& text, const std::string& what, ble::Bytes& data,
                             ble::Bytes& mask) {
  const size_t colon = text.find(':');
  const std::string dataText = text.substr(0, colon);
  // An empty part is a slip whichever it is: "0x4C::" and "0x4C:0215:" alike.
  if (dataText.empty()) return "nothing after ':': give the " + what + " pattern, or no ':'";
  const std::optional<ble::Bytes> given = ble::ParseHex(dataText);
  if (!given) {
    return HasHexPrefix(dataText) ? what + " pattern: write its bytes as hex without 0x"
                                  : what + " pattern: " + ble::HexError(dataText);
  }
  data = *given;
  mask.assign(data.size(), 0xFF);
  if (colon == std::string::npos) return {};
  const std::string maskText = text.substr(colon + 1);
  if (maskText.empty()) return "nothing after the second ':': give the mask, or no ':'";
  const std::optional<ble::Bytes> maskGiven = ble::ParseHex(maskText);
  if (!maskGiven) {
    return HasHexPrefix(maskText) ? what + " mask: write its bytes as hex without 0x"
                                  : what + " mask: " + ble::HexError(maskText);
  }
  if (maskGiven->size() != data.size()) {
    return "the mask must be hex of the pattern's size, " + std::to_string(data.size() * 2) +
           " digits (" + std::to_string(ble::HexDigitCount(maskText)) + " given)";
  }
  mask = *maskGiven;
  return {};
}

size_t SuffixStart(const std::string& text) {
  std::string value = text;
  uint8_t index = 0;
  uint8_t clientId = 0;
  // The same cut as the parser's; a suffix it refuses is no suffix here either.
  if (!TakeSuffixes(value, index, clientId).empty()) return text.size();
  return value.size();
}

std::string ParseFilterOption(FilterOption kind, const std::string& text, uint8_t ordinal,
                              ZyntarScanClient& client) {
  client = ZyntarScanClient{};
  client.clientId = ordinal;
  client.filterIndex = ordinal;
  std::string value = text;
  std::string error = TakeSuffixes(value, client.filterIndex, client.clientId);
  if (!error.empty()) return error;
  FilterData& filter = client.filterData;
  switch (kind) {
    case FilterOption::kUuid:
    case FilterOption::kSolicit:
      filter.filterType = kind == FilterOption::kUuid ? 2 : 3;
      return FillUuid(value, filter);
    case FilterOption::kName:
      filter.filterType = 4;
      if (value.empty() || value.size() > 29) return "a name prefix holds 1 to 29 bytes";
      filter.localName.assign(value.begin(), value.end());
      return {};
    case FilterOption::kServiceData:
      filter.filterType = 5;
      return FillServiceData(value, filter);
  }
  return "unknown filter";
}

bool ParseScanMode(const std::string& text, uint16_t& mode) {
  if (text == "balanced") {
    mode = 0x0402;
  } else if (text == "low-latency") {
    mode = 0x0403;
  } else if (text == "default") {
    mode = 0;
  } else {
    const auto number = ParseWhole(text, 0, 0xFFFF);
    if (!number) return false;
    mode = static_cast<uint16_t>(*number);
  }
  return true;
}

std::string ScanModeWarning(uint16_t mode) {
  if (mode == 0 || mode == 0x0402 || mode == 0x0403) return {};
  return "--scan-mode " + std::to_string(mode) +
         ": the library maps only 1026 (balanced) and 1027 (low-latency); it sends scan mode 0 "
         "for this one, as for default";
}

}  // namespace scantool
