// SPDX-License-Identifier: Apache-2.0
#pragma once

// Bytes as people write them: hex strings and UUIDs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"

namespace ble {

// "0A1b" <-> bytes.
std::optional<Bytes> ParseHex(const std::string& text);
// Why ParseHex refuses `text`, for a message: "odd number of hex digits: 3",
// "'g' is not a hex digit"; empty when it does not.
std::string HexError(const std::string& text);
// How many hex digits `text` holds, its separators not counted.
size_t HexDigitCount(const std::string& text);
std::string ToHex(const uint8_t* data, size_t size);
inline std::string ToHex(const Bytes& bytes) { return ToHex(bytes.data(), bytes.size()); }
// ToHex onto the end of `out`: a line built in one buffer, reused.
void AppendHex(std::string& out, const uint8_t* data, size_t size);
// ToHex into `out`, which has room for 2 * size characters; returns the end.
char* WriteHex(char* out, const uint8_t* data, size_t size);

// Bytes from the radio or from outside (a name, a path, an option's value,
// a file's key) made safe for a terminal: printable ASCII stays, every other
// byte (controls, NUL, DEL, bytes of 0x80 and above) becomes \xNN, and so do
// '\\' and '"' so that the result reads back unambiguously.
std::string Printable(const std::string& bytes);
void AppendPrintable(std::string& out, const std::string& bytes);
// The same, but a well-formed UTF-8 character stays itself, for a UTF-8
// terminal or file: only the characters that would act on a terminal (C1
// controls, line separators, bidirectional controls) and bytes of no
// well-formed character are escaped. AsciiOnly of it is Printable's text.
std::string PrintableUtf8(const std::string& bytes);
void AppendPrintableUtf8(std::string& out, const std::string& bytes);
// Text from PrintableUtf8 for a terminal that is not UTF-8: each byte of
// 0x80 and above as \xNN.
std::string AsciiOnly(const std::string& printable);

// A UUID as usually written: "180D", "12345678", or 128 bits with dashes,
// most significant byte first. Returns the little-endian bytes as sent.
std::optional<Bytes> ParseUuid(const std::string& text);
std::string FormatUuid(const uint8_t* littleEndian, size_t size);
inline std::string FormatUuid(const Bytes& littleEndian) {
  return FormatUuid(littleEndian.data(), littleEndian.size());
}
void AppendUuid(std::string& out, const uint8_t* littleEndian, size_t size);
// FormatUuid into `out`, which has room for UuidTextSize(size) characters;
// returns the end.
constexpr size_t UuidTextSize(size_t size) { return 2 * size + (size == 16 ? 4 : 0); }
char* WriteUuid(char* out, const uint8_t* littleEndian, size_t size);
inline void AppendUuid(std::string& out, const Bytes& littleEndian) {
  AppendUuid(out, littleEndian.data(), littleEndian.size());
}

}  // namespace ble
