// SPDX-License-Identifier: Apache-2.0
#pragma once

// Fake of suid_lookup.h: answers as a test scripts it and records what was
// looked up. Process-wide, like the library's own state.

#include <chrono>
#include <string>
#include <vector>

#include "sensor_uid.h"

namespace fake {

constexpr sensor_uid kSuid = {0x0123456789abcdefULL, 0xfedcba9876543210ULL};

enum class LookupAnswer {
  kInline,  // Answered inside request_suid, before the caller waits.
  kThread,  // Answered on a thread of the lookup after `answerDelay`.
  kNever,   // Never answered.
  kThrow,   // request_suid throws std::runtime_error.
};

struct LookupScript {
  LookupAnswer answer = LookupAnswer::kInline;
  std::chrono::milliseconds answerDelay{0};
  std::vector<sensor_uid> suids = {kSuid};
  int answerCount = 1;  // How many times the lookup answers.
};

void SetLookupScript(const LookupScript& script);
std::vector<std::string> LookedUpDatatypes();
int LookupsAlive();

}  // namespace fake
