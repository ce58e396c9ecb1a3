// SPDX-License-Identifier: Apache-2.0
#pragma once

// How long ssc-ble-scan scans the simulated hub's scenario, computed without
// overflow for any value the number parsers accept.

#include "scenario.h"
#include "sim_time.h"

namespace scantool {

// `seconds` when above 0 (saturated at the clock's range); otherwise 5 s for
// a loop, and duration::max() for a one-shot timeline, whose scan ends when
// the hub has delivered its last report, however fast it plays.
simhub::Clock::duration ScanLength(const simhub::Scenario& scenario, double seconds);

}  // namespace scantool
