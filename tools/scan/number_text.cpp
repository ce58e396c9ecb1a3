// SPDX-License-Identifier: Apache-2.0
#include "number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace scantool {

namespace {

// Past this, value * 10^decimals is not known to 1e-4: its rounding is
// left to to_chars.
constexpr double kMaxScaled = 1e12;
// A scaled value this near a half may round either way: to_chars decides.
constexpr double kNearHalf = 1e-3;

using Text = FixedBuffer;

// printf's digits from integer arithmetic, for a value whose scaled form is
// far enough from a half that the product's own rounding cannot move it:
// the times of every line and row. 0 when the value is not such.
size_t QuickFixed(Text& text, double value, int decimals) {
  static const double kPowers[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  if (decimals < 0 || decimals > 9) return 0;
  const double scaled = std::fabs(value) * kPowers[decimals];
  if (!(scaled < kMaxScaled)) return 0;  // NaN too.
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;  // Exact: both below 2^53.
  if (std::fabs(fraction - 0.5) < kNearHalf) return 0;
  const auto units = static_cast<unsigned long long>(whole) + (fraction > 0.5 ? 1 : 0);
  char digits[24];
  const auto length =
      static_cast<size_t>(std::to_chars(digits, digits + sizeof(digits), units).ptr - digits);
  const auto places = static_cast<size_t>(decimals);
  char* at = text;
  if (std::signbit(value)) *at++ = '-';
  // At least one digit before the point: 0.005 is "0.005".
  const size_t lead = length > places ? length - places : 0;
  if (lead == 0) {
    *at++ = '0';
  } else {
    std::memcpy(at, digits, lead);
    at += lead;
  }
  if (places != 0) {
    *at++ = '.';
    const size_t zeros = places - (length - lead);
    std::memset(at, '0', zeros);
    at += zeros;
    std::memcpy(at, digits + lead, length - lead);
    at += length - lead;
  }
  return static_cast<size_t>(at - text);
}

size_t FixedText(Text& text, double value, int decimals) {
  if (const size_t size = QuickFixed(text, value, decimals)) return size;
    // to_chars is bound to print what printf prints.
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  const std::to_chars_result end =
      std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, decimals);
  if (end.ec == std::errc()) return static_cast<size_t>(end.ptr - text);
#endif
  // No floating-point to_chars in this library, or a value too long for
  // the buffer: printf's, cut at the buffer's end.
  const int written = std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return std::min(static_cast<size_t>(std::max(written, 0)), sizeof(text) - 1);
}

}  // namespace

void AppendPadded(std::string& out, std::string_view text, size_t width, bool left) {
  const size_t pad = text.size() < width ? width - text.size() : 0;
  if (!left) out.append(pad, ' ');
  out.append(text);
  if (left) out.append(pad, ' ');
}

void AppendFixed(std::string& out, double value, int decimals, size_t width) {
  Text text;
  AppendPadded(out, std::string_view(text, FixedText(text, value, decimals)), width, false);
}

std::string_view FixedChars(FixedBuffer& text, double value, int decimals) {
  return {text, FixedText(text, value, decimals)};
}

std::string Fixed(double value, int decimals) {
  std::string out;
  AppendFixed(out, value, decimals);
  return out;
}

}  // namespace scantool
