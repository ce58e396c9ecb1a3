// SPDX-License-Identifier: Apache-2.0
#pragma once

// Time arithmetic that cannot overflow: a timeline offset divided by a tiny
// speed, or a capture whose records lie centuries apart, ends at the end of
// the clock's range instead of wrapping to the past.

#include <chrono>
#include <cmath>
#include <limits>

namespace simhub {

using Clock = std::chrono::steady_clock;

// A floating-point duration in the clock's ticks, clamped to the clock's
// range. NaN counts as unbounded: something due at NaN is never due.
template <class Period>
Clock::duration SaturatingDuration(std::chrono::duration<double, Period> value) {
  const double ticks = std::chrono::duration<double, Clock::period>(value).count();
  // 2^63 exactly: the first double past the largest tick count.
  constexpr double kLimit = 9223372036854775808.0;
  if (std::isnan(ticks) || ticks >= kLimit) return Clock::duration::max();
  if (ticks <= -kLimit) return Clock::duration::min();
  return Clock::duration(static_cast<Clock::rep>(ticks));
}

// `at + delta`, clamped to the clock's range. A saturated delta stays
// unbounded: at + duration::max() is time_point::max() even when `at` lies
// before the epoch, so what SaturatingDuration put out of reach stays there.
inline Clock::time_point SaturatingAdd(Clock::time_point at, Clock::duration delta) {
  if (delta == Clock::duration::max()) return Clock::time_point::max();
  if (delta == Clock::duration::min()) return Clock::time_point::min();
  const Clock::rep base = at.time_since_epoch().count();
  const Clock::rep step = delta.count();
  constexpr Clock::rep kMax = std::numeric_limits<Clock::rep>::max();
  constexpr Clock::rep kMin = std::numeric_limits<Clock::rep>::min();
  if (step > 0 && base > kMax - step) return Clock::time_point::max();
  if (step < 0 && base < kMin - step) return Clock::time_point::min();
  return at + delta;
}

}  // namespace simhub
