// SPDX-License-Identifier: Apache-2.0
// A scenario's scan length: --duration when given, else the end of a one-shot
// timeline or 5 s of a loop; positive for any accepted input.

#include "scan_length.h"

#include <gtest/gtest.h>

#include <limits>

#include "scan_numbers.h"

namespace scantool {
namespace {

TEST(ScanLength, PositiveAndSaturatedForAnyAcceptedInput) {
  simhub::Scenario once;
  once.reports.push_back({0, {}, {}});
  once.reports.push_back({std::numeric_limits<uint64_t>::max(), {}, {}});  // Centuries away.
  simhub::Scenario loop = once;
  loop.loopPeriodUs = 2000000;
  for (const double seconds : {0.0, 1e-13, 1e-9, 3.0, kMaxDurationSeconds}) {
    for (const simhub::Scenario* scenario : {&once, &loop}) {
      const simhub::Clock::duration length = ScanLength(*scenario, seconds);
      EXPECT_GT(length.count(), 0) << seconds;
      if (seconds >= 1e-9 && seconds < 1e9) {
        EXPECT_NEAR(std::chrono::duration<double>(length).count(), seconds, 1e-9);
      }
    }
  }
  // A one-shot timeline scans until the hub says it is played, not a guess.
  EXPECT_EQ(ScanLength(once, 0), simhub::Clock::duration::max());
  EXPECT_EQ(ScanLength(loop, 0), std::chrono::seconds(5));
  EXPECT_EQ(ScanLength(once, 1e12), simhub::Clock::duration::max());
}

}  // namespace
}  // namespace scantool
