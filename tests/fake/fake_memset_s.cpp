// SPDX-License-Identifier: Apache-2.0
// Fake of memset_s.h: the bounds-checked fill, without state.

#include <cstring>

#include "memset_s.h"

extern "C" int memset_s(void* dest, size_t destsz, int ch, size_t count) {
  if (dest == nullptr) return 1;
  const bool tooLong = count > destsz;
  std::memset(dest, ch, tooLong ? destsz : count);
  return tooLong ? 1 : 0;
}
