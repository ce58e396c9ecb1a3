// SPDX-License-Identifier: Apache-2.0
#include "hex_text.h"

#include <algorithm>

namespace ble {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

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

size_t HexDigitCount(const std::string& text) {
  size_t count = 0;
  for (char c : text) {
    if (c != ' ' && c != ':' && c != '-') ++count;
  }
  return count;
}

std::string HexError(const std::string& text) {
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-' || HexDigit(c) >= 0) continue;
    return "'" + Printable(std::string(1, c)) + "' is not a hex digit";
  }
  const size_t digits = HexDigitCount(text);
  if (digits % 2 != 0) return "odd number of hex digits: " + std::to_string(digits);
  return {};
}

std::string ToHex(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve(2 * size);
  AppendHex(out, data, size);
  return out;
}

void AppendHex(std::string& out, const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const size_t at = out.size();
  out.resize(at + 2 * size);
  char* text = &out[at];
  for (size_t i = 0; i < size; ++i) {
    text[2 * i] = kDigits[data[i] >> 4];
    text[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
}

std::optional<Bytes> ParseUuid(const std::string& text) {
  std::optional<Bytes> bytes = ParseHex(text);
  if (!bytes || (bytes->size() != 2 && bytes->size() != 4 && bytes->size() != 16)) {
    return std::nullopt;
  }
  std::reverse(bytes->begin(), bytes->end());
  return bytes;
}

std::string FormatUuid(const uint8_t* littleEndian, size_t size) {
  std::string out;
  AppendUuid(out, littleEndian, size);
  return out;
}

void AppendUuid(std::string& out, const uint8_t* littleEndian, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  // A 128-bit UUID is written 8-4-4-4-12 digits.
  const bool dashed = size == 16;
  const size_t at = out.size();
  out.resize(at + 2 * size + (dashed ? 4 : 0));
  char* text = &out[at];
  for (size_t i = 0; i < size; ++i) {
    if (dashed && (i == 4 || i == 6 || i == 8 || i == 10)) *text++ = '-';
    const uint8_t byte = littleEndian[size - 1 - i];
    *text++ = kDigits[byte >> 4];
    *text++ = kDigits[byte & 0x0F];
  }
}

std::string Printable(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  AppendPrintable(out, bytes);
  return out;
}

void AppendPrintable(std::string& out, const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '"') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
}

}  // namespace ble
