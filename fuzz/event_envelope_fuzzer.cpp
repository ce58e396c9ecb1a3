// SPDX-License-Identifier: Apache-2.0
// Arbitrary bytes as an event envelope from the hub.

#include <cstddef>
#include <cstdint>

#include "event_oracle.h"
#include "fuzz_platform.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzzplat::OpenOrDie(eventcheck::Record);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  eventcheck::DeliverAndCheck(data, size, 0);
  return 0;
}
