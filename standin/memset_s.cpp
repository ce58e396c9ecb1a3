// SPDX-License-Identifier: Apache-2.0
// memset_s of the platform: bounded by the destination's size, and never
// optimised away, since the call crosses a library boundary.

#include "memset_s.h"

#include <cstring>

extern "C" int memset_s(void* dest, size_t destsz, int ch, size_t count) {
  if (dest == nullptr) return 1;
  const bool tooLong = count > destsz;
  std::memset(dest, ch, tooLong ? destsz : count);
  return tooLong ? 1 : 0;
}
