// SPDX-License-Identifier: Apache-2.0
// Scenario JSON into the simulated hub's loader.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_platform.h"
#include "scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const simhub::ScenarioLoad load =
      simhub::LoadScenarioJson(std::string(reinterpret_cast<const char*>(data), size));
  // Either a scenario or the reason there is none.
  FUZZ_CHECK((load.scenario == nullptr) != load.error.empty());
  if (load.scenario == nullptr) return 0;
  const auto& reports = load.scenario->reports;
  for (size_t i = 1; i < reports.size(); ++i) {
    FUZZ_CHECK(reports[i - 1].offsetUs <= reports[i].offsetUs);
  }
  return 0;
}
