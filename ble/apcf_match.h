// SPDX-License-Identifier: Apache-2.0
#pragma once

// How an APCF condition compares with an advertising report: the matching
// rule of the controller's filter engine, written once for the simulated hub
// and for the tools that explain why a filter matched nothing.
//
// A condition compares its pattern with the report's content through its
// mask, bit by bit: a mask bit of 1 means "compare this bit", so a zero mask
// byte makes that byte a wildcard.
//   - Service UUID / solicitation UUID: the pattern is one UUID of 2, 4 or 16
//     bytes; it matches when some UUID of the same size in the report's
//     service (complete or incomplete) or solicitation lists agrees with it
//     under the mask. UUIDs of other sizes are never compared.
//   - Local name: the pattern matches when it is a prefix of the complete or
//     the shortened name. An empty pattern matches any report with a name.
//   - Service data, manufacturer data, AD type: the pattern and mask cover
//     the content of a structure of that type (the service data types, 0xFF,
//     the entry's type) from its first byte: UUID first for service data (so
//     a scan client's 16-bit service UUID and data pattern form one pattern),
//     company id first for manufacturer data. It matches when some such
//     structure is at least as long as the pattern and agrees with it under
//     the mask. An empty pattern matches any report with such a structure.
//   - Broadcaster address: never here; the address is not in the advertising
//     data (the hub's engine compares it with the report's address).
// The conditions of one filter index must all match (AllConditionsMatch).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ad_data.h"
#include "apcf_command.h"

namespace ble {

// The piece of a report a condition is compared with.
enum class ComparedField : uint8_t {
  kService16,
  kService32,
  kService128,
  kSolicited16,
  kSolicited32,
  kSolicited128,
  kCompleteName,
  kShortName,
  kServiceData,
  kManufacturerData,
  kAdStructure,  // Of the entry's AD type.
};

// "16-bit service UUID", "complete name", "service data", ...
const char* ComparedFieldName(ComparedField field);

enum class CompareOutcome : uint8_t {
  kMatch,
  kDiffers,   // A byte differs under the mask, at `at`.
  kTooShort,  // The content agrees as far as it goes, and ends at `at`.
};

struct Comparison {
  ComparedField field = ComparedField::kService16;
  Bytes content;  // The report's bytes: a UUID as sent, a name, service data UUID first.
  CompareOutcome outcome = CompareOutcome::kMatch;
  size_t at = 0;        // The first byte of the pattern that the content fails; 0 on a match.
  size_t uuidSize = 0;  // Service data: the size of the UUID that leads `content`.
};

// The rule above, for one condition.
bool ConditionMatches(const ApcfCondition& condition, const AdvertisingData& ad);

// True when every condition matches: how the conditions of one filter index
// decide together.
bool AllConditionsMatch(const std::vector<ApcfCondition>& conditions, const AdvertisingData& ad);

// Every piece of the report the condition is compared with, in the rule's
// order, and how each compares; empty when the report has nothing of the
// kind (no UUID of the pattern's size, no name, no service data).
// ConditionMatches is true exactly when one of them is kMatch.
std::vector<Comparison> CompareCondition(const ApcfCondition& condition, const AdvertisingData& ad);

}  // namespace ble
