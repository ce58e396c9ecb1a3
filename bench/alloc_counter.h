#pragma once

// Counts heap allocations made through the global operator new.
// alloc_counter.cpp replaces operator new for the whole program, the
// libraries it loads included; no_alloc_counter.cpp leaves it alone and
// counts nothing. Timed comparisons use the latter: a replaced operator new
// is reached directly from the program but through the PLT from the library,
// which would tilt the ratio against the library.

#include <cstddef>

namespace bench {

bool CountsAllocations();
size_t AllocationCount();

}  // namespace bench
