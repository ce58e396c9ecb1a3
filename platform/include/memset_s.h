// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>

// Bounds-checked fill: writes `count` bytes of `ch` into `dest`, which holds
// `destsz` bytes. Returns non-zero, and writes nothing past `destsz`, when the
// arguments are invalid.
extern "C" int memset_s(void* dest, size_t destsz, int ch, size_t count);
