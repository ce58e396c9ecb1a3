// SPDX-License-Identifier: Apache-2.0
#include "scan_length.h"

#include <algorithm>
#include <chrono>

namespace scantool {

simhub::Clock::duration ScanLength(const simhub::Scenario& scenario, double seconds) {
  using Seconds = std::chrono::duration<double>;
  // A positive duration below a tick still scans for one.
  if (seconds > 0) {
    return std::max(simhub::SaturatingDuration(Seconds(seconds)), simhub::Clock::duration(1));
  }
  if (scenario.loopPeriodUs != 0) return std::chrono::seconds(5);
  return simhub::Clock::duration::max();
}

}  // namespace scantool
