#include "alloc_counter.h"

namespace bench {

bool CountsAllocations() { return false; }
size_t AllocationCount() { return 0; }

}  // namespace bench
