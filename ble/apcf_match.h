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
//   - Broadcaster address: not in the advertising data, so never by
//     ConditionMatches; AddressMatches compares it with the report's address.
// What each feature is compared with is its row's (ApcfFeature::compare).
// The entries of one filter index decide together by its filtering
// parameters (SelectedFeaturesMatch); an index without parameters requires
// them all (ImpliedParameters, AllConditionsMatch).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ad_data.h"
#include "apcf_command.h"
#include "apcf_features.h"
#include "apcf_names.h"

namespace ble {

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

// The rule above, for one condition; false for a kind without a row.
bool ConditionMatches(const ApcfCondition& condition, const AdvertisingData& ad);
// The same, `feature` being the condition's row.
bool ConditionMatches(const ApcfFeature& feature, const ApcfCondition& condition,
                      const AdvertisingData& ad);

// True when every condition matches: how the conditions of one filter index
// decide together.
bool AllConditionsMatch(const std::vector<ApcfCondition>& conditions, const AdvertisingData& ad);

// Every piece of the report the condition is compared with, in the rule's
// order, and how each compares; empty when the report has nothing of the
// kind (no UUID of the pattern's size, no name, no service data).
// ConditionMatches is true exactly when one of them is kMatch.
std::vector<Comparison> CompareCondition(const ApcfCondition& condition, const AdvertisingData& ad);

// A broadcaster address condition and a report from `address` (as sent) of
// `addressType` (its low bit: public or random): the same address, of the
// condition's type unless it takes either (2).
bool AddressMatches(const ApcfCondition& condition, const std::array<uint8_t, 6>& address,
                    uint8_t addressType);

// The parameters an index holding entries but no filtering parameters works
// by: the features of its entries, every entry required, no RSSI threshold.
// The hub sets up the scan start's filters so.
ApcfFilterParameters ImpliedParameters(const std::vector<ApcfCondition>& conditions);

// How the selected features of one filter index decide, given whether each
// of its entries matches (`entryMatches(condition)`): a selected feature
// matches when any of its entries does (list logic bit 0) or all do (bit 1),
// and never without entries; the features whose rows say so (broadcaster
// address, service UUID) must each match, the other pattern features
// combine by the filter logic (OR, AND).
// Service data change is the caller's, to AND in; RSSI and delivery too.
// True when no pattern feature is selected.
template <typename EntryMatches>
bool SelectedFeaturesMatch(const ApcfFilterParameters& parameters,
                           const std::vector<ApcfCondition>& conditions,
                           EntryMatches&& entryMatches) {
  // By feature bit, over the entries of the selected features: one walk
  // over the entries, whatever the number of features.
  uint16_t held = 0;       // Some entry of the feature is held,
  uint16_t someMatch = 0;  // some matches,
  uint16_t someFail = 0;   // some does not.
  for (const ApcfCondition& condition : conditions) {
    const uint16_t bit = FeatureBit(condition.kind) & parameters.features;
    if (bit == 0) continue;
    held |= bit;
    if (entryMatches(condition)) {
      someMatch |= bit;
    } else {
      someFail |= bit;
    }
  }
  const uint16_t allMatch = held & static_cast<uint16_t>(~someFail);
  const auto matched = static_cast<uint16_t>((parameters.listLogic & allMatch) |
                                             (~parameters.listLogic & someMatch));
  const uint16_t selected = parameters.features & kApcfPatternBits;
  const uint16_t required = selected & kApcfAlwaysAndBits;
  const uint16_t byLogic = selected & static_cast<uint16_t>(~kApcfAlwaysAndBits);
  if ((required & ~matched) != 0) return false;
  if (byLogic == 0) return true;
  return parameters.filterLogic == ApcfLogic::kAnd ? (byLogic & ~matched) == 0
                                                   : (byLogic & matched) != 0;
}

}  // namespace ble
