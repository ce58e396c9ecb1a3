// SPDX-License-Identifier: Apache-2.0
#include "scan_length.h"

#include <chrono>

#include "scan_numbers.h"

namespace scantool {

simhub::Clock::duration ScanLength(const simhub::Scenario& scenario, double seconds) {
  if (seconds > 0) return ScanDuration(seconds);
  if (scenario.loopPeriodUs != 0) return std::chrono::seconds(5);
  return simhub::Clock::duration::max();
}

}  // namespace scantool
