// SPDX-License-Identifier: Apache-2.0
#include "alloc_counter.h"

namespace alloc_count {

bool Enabled() { return false; }
size_t Total() { return 0; }
size_t LiveBytes() { return 0; }

}  // namespace alloc_count
