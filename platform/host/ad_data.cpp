#include "ad_data.h"

#include <algorithm>

namespace simhub {

namespace {

void AddUuids(std::vector<Bytes>& out, const uint8_t* content, size_t size, size_t width) {
  // A trailing partial UUID is dropped rather than guessed at.
  for (size_t i = 0; i + width <= size; i += width)
    out.emplace_back(content + i, content + i + width);
}

void AddServiceData(AdvertisingData& ad, const uint8_t* content, size_t size, size_t width) {
  if (size < width) return;
  ad.serviceData.push_back(
      {Bytes(content, content + width), Bytes(content + width, content + size)});
}

void ApplyStructure(AdvertisingData& ad, uint8_t type, const uint8_t* content, size_t size) {
  const char* text = reinterpret_cast<const char*>(content);
  switch (type) {
    case kAdIncomplete16:
    case kAdComplete16:
      return AddUuids(ad.services16, content, size, 2);
    case kAdIncomplete32:
    case kAdComplete32:
      return AddUuids(ad.services32, content, size, 4);
    case kAdIncomplete128:
    case kAdComplete128:
      return AddUuids(ad.services128, content, size, 16);
    case kAdSolicit16:
      return AddUuids(ad.solicited16, content, size, 2);
    case kAdSolicit32:
      return AddUuids(ad.solicited32, content, size, 4);
    case kAdSolicit128:
      return AddUuids(ad.solicited128, content, size, 16);
    case kAdShortName:
      ad.shortName = std::string(text, size);
      return;
    case kAdCompleteName:
      ad.completeName = std::string(text, size);
      return;
    case kAdServiceData16:
      return AddServiceData(ad, content, size, 2);
    case kAdServiceData32:
      return AddServiceData(ad, content, size, 4);
    case kAdServiceData128:
      return AddServiceData(ad, content, size, 16);
    case kAdTxPower:
      if (size >= 1) ad.txPower = static_cast<int8_t>(content[0]);
      return;
    case kAdManufacturer:
      if (size >= 2) {
        ad.manufacturerId = static_cast<uint16_t>(content[0] | (content[1] << 8));
        ad.manufacturerData.assign(content + 2, content + size);
      }
      return;
    default:
      return;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

AdvertisingData ParseAdvertisingData(const uint8_t* data, size_t size) {
  AdvertisingData ad;
  if (data == nullptr) return ad;
  size_t offset = 0;
  while (offset < size) {
    const size_t length = data[offset];
    if (length == 0) break;  // Padding to the end.
    if (offset + 1 + length > size) {
      ad.wellFormed = false;
      break;
    }
    ApplyStructure(ad, data[offset + 1], data + offset + 2, length - 1);
    offset += 1 + length;
  }
  return ad;
}

void AppendAdStructure(Bytes& out, uint8_t type, const Bytes& content) {
  const size_t size = std::min<size_t>(content.size(), 254);
  out.push_back(static_cast<uint8_t>(size + 1));
  out.push_back(type);
  out.insert(out.end(), content.begin(), content.begin() + static_cast<std::ptrdiff_t>(size));
}

std::optional<Bytes> ParseHex(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-') continue;  // Common separators.
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  Bytes out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int high = HexDigit(digits[i]);
    const int low = HexDigit(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return out;
}

std::string ToHex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}

std::optional<Bytes> ParseUuid(const std::string& text) {
  std::optional<Bytes> bytes = ParseHex(text);
  if (!bytes || (bytes->size() != 2 && bytes->size() != 4 && bytes->size() != 16)) {
    return std::nullopt;
  }
  std::reverse(bytes->begin(), bytes->end());
  return bytes;
}

std::string FormatUuid(const Bytes& littleEndian) {
  Bytes bigEndian(littleEndian.rbegin(), littleEndian.rend());
  std::string hex = ToHex(bigEndian);
  std::transform(hex.begin(), hex.end(), hex.begin(),
                 [](char c) { return static_cast<char>(c >= 'a' && c <= 'f' ? c - 32 : c); });
  if (bigEndian.size() == 16) {
    for (size_t pos : {size_t{8}, size_t{13}, size_t{18}, size_t{23}}) hex.insert(pos, "-");
  }
  return hex;
}

}  // namespace simhub
