// SPDX-License-Identifier: Apache-2.0
#pragma once

// Counts heap allocations made through the global operator new, for tests
// and benchmarks that hold a path to "no allocation". alloc_counter.cpp
// replaces every global allocation function for the whole program, the
// libraries it loads included. The benchmarks' timed build links
// bench/no_alloc_counter.cpp instead, which leaves operator new alone and
// counts nothing: a replaced operator new is reached directly from the
// program but through the PLT from the library, which would tilt the ratio.
//
// Counting is not atomic across threads: count on one thread at a time.

#include <cstddef>

namespace alloc_count {

bool Enabled();
size_t Total();
// Bytes in blocks allocated through operator new and not yet deleted.
size_t LiveBytes();

}  // namespace alloc_count
