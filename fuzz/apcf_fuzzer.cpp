// SPDX-License-Identifier: Apache-2.0
// APCF command packets into the simulated hub's parser, and the condition
// parsed from one matched against advertising data from the same input.
//
// Input: a length byte and that many bytes of command packet; the rest is
// advertising data (AD structures).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ad_data.h"
#include "apcf_command.h"
#include "apcf_match.h"
#include "filter_set.h"
#include "fuzz_input.h"
#include "fuzz_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const std::vector<uint8_t> command = in.ShortBytes();
  const std::vector<uint8_t> adData = in.Bytes(size);

  const std::optional<ble::ApcfCondition> condition =
      ble::ParseApcfCommand(command.data(), command.size());
  if (!condition) return 0;
  FUZZ_CHECK(ble::IsApcfCommand(command.data(), command.size()));
  FUZZ_CHECK(condition->pattern.size() == condition->mask.size());

  const ble::AdvertisingData ad = ble::ParseAdvertisingData(adData.data(), adData.size());
  const bool matches = ble::ConditionMatches(*condition, ad);
  // The explained comparison agrees with the rule it explains.
  const std::vector<ble::Comparison> compared = ble::CompareCondition(*condition, ad);
  FUZZ_CHECK(matches == std::any_of(compared.begin(), compared.end(), [](const ble::Comparison& c) {
               return c.outcome == ble::CompareOutcome::kMatch;
             }));
  simhub::FilterSet filters;
  filters.Add(*condition);
  // One condition alone under its index: the set decides as the condition does.
  FUZZ_CHECK(filters.Matches(ad) == matches);
  return 0;
}
