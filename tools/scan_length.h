#pragma once

// How long ssc-ble-scan scans the simulated hub's scenario, computed without
// overflow for any value the number parsers accept.

#include "scenario.h"
#include "sim_time.h"

namespace scantool {

// `seconds` when above 0; otherwise to the end of a one-shot timeline at
// `speed` plus a second, or 5 s for a loop. Saturates at the clock's range.
simhub::Clock::duration ScanLength(const simhub::Scenario& scenario, double speed, double seconds);

}  // namespace scantool
