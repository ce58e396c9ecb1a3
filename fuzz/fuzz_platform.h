// SPDX-License-Identifier: Apache-2.0
#pragma once

// A minimal sensor-hub platform for the fuzzers: the lookup answers inline,
// the connection keeps the bound event callback and the requests of the
// current input, and logging formats every line into a stack buffer and
// drops it, so a bad format or argument still shows under the sanitizers.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qsh_interface.h"
#include "sensor_uid.h"

namespace fuzzplat {

constexpr sensor_uid kSuid = {0x1122334455667788ULL, 0x99aabbccddeeff00ULL};

// The event callback the library bound at open; empty before.
qsh_interface::event_cb BoundEvent();

// Requests sent since the last ClearRequests(), encoded envelopes.
const std::vector<std::string>& Requests();
void ClearRequests();

// Opens the link through the library, with `callback` as its report callback,
// and aborts when it did not bind an event callback.
void OpenOrDie(std::function<void(const std::vector<uint8_t>&)> callback);

}  // namespace fuzzplat

// An oracle failure is a finding like a crash: report it and abort.
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)
