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
  const size_t at = out.size();
  out.resize(at + 2 * size);
  WriteHex(&out[at], data, size);
}

char* WriteHex(char* out, const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < size; ++i) {
    *out++ = kDigits[data[i] >> 4];
    *out++ = kDigits[data[i] & 0x0F];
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

std::string FormatUuid(const uint8_t* littleEndian, size_t size) {
  std::string out;
  AppendUuid(out, littleEndian, size);
  return out;
}

void AppendUuid(std::string& out, const uint8_t* littleEndian, size_t size) {
  const size_t at = out.size();
  out.resize(at + UuidTextSize(size));
  WriteUuid(&out[at], littleEndian, size);
}

char* WriteUuid(char* out, const uint8_t* littleEndian, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  // A 128-bit UUID is written 8-4-4-4-12 digits.
  const bool dashed = size == 16;
  for (size_t i = 0; i < size; ++i) {
    if (dashed && (i == 4 || i == 6 || i == 8 || i == 10)) *out++ = '-';
    const uint8_t byte = littleEndian[size - 1 - i];
    *out++ = kDigits[byte >> 4];
    *out++ = kDigits[byte & 0x0F];
  }
  return out;
}

std::string Printable(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  AppendPrintable(out, bytes);
  return out;
}

namespace {

void AppendEscaped(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

bool PlainAscii(unsigned char byte) {
  return byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '"';
}

// The length of the well-formed UTF-8 sequence at `at` whose character a
// terminal shows as itself; 0 for none (a malformed or overlong sequence, a
// surrogate, a C1 control, a line separator or a bidirectional control,
// which would reorder the rest of the line).
size_t ShownUtf8(const std::string& bytes, size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || at + length > bytes.size()) return 0;
  uint32_t code = lead & (0x7FU >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3FU);
  }
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code <= 0x9F || code == 0x2028 || code == 0x2029 || (code >= 0x200E && code <= 0x200F) ||
      (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069)) {
    return 0;
  }
  return length;
}

}  // namespace

void AppendPrintable(std::string& out, const std::string& bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (PlainAscii(byte)) {
      out += c;
    } else {
      AppendEscaped(out, byte);
    }
  }
}

void AppendPrintableUtf8(std::string& out, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (PlainAscii(byte)) {
      out += bytes[at++];
    } else if (const size_t length = byte >= 0x80 ? ShownUtf8(bytes, at) : 0; length != 0) {
      out.append(bytes, at, length);
      at += length;
    } else {
      AppendEscaped(out, byte);
      ++at;
    }
  }
}

std::string PrintableUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  AppendPrintableUtf8(out, bytes);
  return out;
}

std::string AsciiOnly(const std::string& printable) {
  std::string out;
  out.reserve(printable.size());
  for (const char c : printable) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      AppendEscaped(out, byte);
    }
  }
  return out;
}

}  // namespace ble
