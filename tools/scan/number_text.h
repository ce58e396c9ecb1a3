// SPDX-License-Identifier: Apache-2.0
#pragma once

// Numbers and padding as printf writes them, at a fraction of its cost: the
// views write a few per report, the report page a few per point.

#include <cstddef>
#include <string>
#include <string_view>

namespace scantool {

// Text padded with spaces to `width`, as printf's %-*s (`left`) or %*s pad
// it: never cut.
void AppendPadded(std::string& out, std::string_view text, size_t width, bool left);

// `value` with `decimals` after the point, at least `width` wide (right
// aligned), as printf's "%*.*f" writes it.
void AppendFixed(std::string& out, double value, int decimals, size_t width = 0);
std::string Fixed(double value, int decimals);

// The same digits, unpadded, written into `text` (valid while it is): for
// writers that place text themselves.
using FixedBuffer = char[64];
std::string_view FixedChars(FixedBuffer& text, double value, int decimals);

}  // namespace scantool
