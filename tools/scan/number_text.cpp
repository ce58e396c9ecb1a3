// SPDX-License-Identifier: Apache-2.0
#include "number_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace scantool {

void AppendPadded(std::string& out, std::string_view text, size_t width, bool left) {
  const size_t pad = text.size() < width ? width - text.size() : 0;
  if (!left) out.append(pad, ' ');
  out.append(text);
  if (left) out.append(pad, ' ');
}

// to_chars is bound to print what printf prints.
void AppendFixed(std::string& out, double value, int decimals, size_t width) {
  char text[64];
  size_t size = 0;
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  const std::to_chars_result end =
      std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, decimals);
  if (end.ec == std::errc()) size = static_cast<size_t>(end.ptr - text);
#endif
  if (size == 0) {
    // No floating-point to_chars in this library, or a value too long for
    // the buffer: printf's, cut at the buffer's end.
    const int written = std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    size = std::min(static_cast<size_t>(std::max(written, 0)), sizeof(text) - 1);
  }
  AppendPadded(out, std::string_view(text, size), width, false);
}

std::string Fixed(double value, int decimals) {
  std::string out;
  AppendFixed(out, value, decimals);
  return out;
}

}  // namespace scantool
