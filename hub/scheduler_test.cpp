// SPDX-License-Identifier: Apache-2.0
// The timeline against the clock at extreme speeds and offsets, and the
// saturating time arithmetic under it.

#include "scheduler.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "sim_time.h"

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.
namespace {

using std::chrono::nanoseconds;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kMaxNs = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinNs = std::numeric_limits<int64_t>::min();

TEST(SaturatingDuration, ClampsToTheClockRange) {
  const struct {
    double seconds;
    int64_t nanoseconds;
  } kCases[] = {
      {0, 0},
      {1.5, 1500000000},
      {-2, -2000000000},
      {9.2e9, 9200000000000000000},  // Just inside: 292 years is the limit.
      {9.3e9, kMaxNs},
      {1e300, kMaxNs},
      {kInf, kMaxNs},
      {-1e300, kMinNs},
      {-kInf, kMinNs},
      {kNan, kMaxNs},  // NaN: never due.
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(SaturatingDuration(std::chrono::duration<double>(c.seconds)).count(), c.nanoseconds)
        << c.seconds << " s";
  }
  // Microseconds convert as well: 1e13 us is inside, 1e16 us is not.
  EXPECT_EQ(SaturatingDuration(std::chrono::duration<double, std::micro>(1e13)).count(),
            10000000000000000);
  EXPECT_EQ(SaturatingDuration(std::chrono::duration<double, std::micro>(1e16)).count(), kMaxNs);
  // 2^63 ns itself is one past the range.
  EXPECT_EQ(SaturatingDuration(std::chrono::duration<double, std::nano>(0x1p63)).count(), kMaxNs);
}

TEST(SaturatingAdd, ClampsAtBothEnds) {
  const struct {
    int64_t at, delta, sum;
  } kCases[] = {
      {5, 7, 12},
      {kMaxNs - 1, 1, kMaxNs},
      {kMaxNs - 1, 2, kMaxNs},
      {1, kMaxNs, kMaxNs},
      {-1, kMaxNs - 1, kMaxNs - 2},
      {kMinNs + 1, -1, kMinNs},
      {kMinNs + 1, -2, kMinNs},
      {1, kMinNs + 1, kMinNs + 2},
      // Saturated deltas stay unbounded whatever they are added to.
      {-1, kMaxNs, kMaxNs},
      {kMinNs, kMaxNs, kMaxNs},
      {1, kMinNs, kMinNs},
      {kMaxNs, kMinNs, kMinNs},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(SaturatingAdd(Clock::time_point(nanoseconds(c.at)), nanoseconds(c.delta))
                  .time_since_epoch()
                  .count(),
              c.sum)
        << c.at << " + " << c.delta;
  }
}

std::shared_ptr<const Scenario> Timeline(std::initializer_list<uint64_t> offsetsUs,
                                         uint64_t loopPeriodUs) {
  auto scenario = std::make_shared<Scenario>();
  for (const uint64_t offset : offsetsUs) scenario->reports.push_back({offset, {}, {}});
  scenario->loopPeriodUs = loopPeriodUs;
  return scenario;
}

// Reports taken while the clock runs from `start` to `start + span` in `steps` steps.
size_t Taken(AdvertisingScheduler& scheduler, Clock::time_point start, nanoseconds span,
             int steps = 100) {
  size_t taken = 0;
  for (int i = 1; i <= steps; ++i)
    taken += scheduler.TakeDue(start + span * i / steps, 1000).size();
  return taken;
}

TEST(Scheduler, TinySpeedKeepsLaterReportsInTheFuture) {
  // A 2 s loop at 1e-13: only the report at offset 0 is due within a second;
  // the next cycle lies 6 million years away, past the clock's range.
  const auto scenario = Timeline({0, 100000, 1900000}, 2000000);
  for (const double speed : {1e-13, 1e-300, 5e-324}) {
    AdvertisingScheduler scheduler;
    const Clock::time_point start(std::chrono::hours(1));
    scheduler.Start(scenario, speed, start);
    EXPECT_EQ(Taken(scheduler, start, std::chrono::seconds(1)), 1U) << speed;
    ASSERT_TRUE(scheduler.NextDue().has_value());
    EXPECT_GT(*scheduler.NextDue(), start + std::chrono::hours(24 * 365 * 100)) << speed;
  }
}

TEST(Scheduler, CenturiesApartIsNotAtOnce) {
  // Records 400 years apart: 1.26e16 us, beyond the clock's nanosecond range.
  constexpr uint64_t k400YearsUs = 400ULL * 365 * 24 * 3600 * 1000000;
  for (const uint64_t last : {k400YearsUs, std::numeric_limits<uint64_t>::max()}) {
    AdvertisingScheduler scheduler;
    const Clock::time_point start(std::chrono::hours(1));
    scheduler.Start(Timeline({0, last}, 0), 1.0, start);
    EXPECT_EQ(Taken(scheduler, start, std::chrono::hours(24 * 365)), 1U);
    EXPECT_TRUE(scheduler.Running());
    EXPECT_EQ(scheduler.NextDue(), Clock::time_point::max());
  }
}

TEST(Scheduler, OutOfRangeStaysOutOfReachFromAnyStart) {
  // An offset past the clock's range, at a start before the epoch: start +
  // 292 years would land inside the range and be due.
  constexpr uint64_t kFar = std::numeric_limits<uint64_t>::max();
  for (const double speed : {1.0, 5e-324}) {
    AdvertisingScheduler scheduler;
    const Clock::time_point start = Clock::time_point::min();
    scheduler.Start(Timeline({0, kFar}, 0), speed, start);
    EXPECT_EQ(scheduler.TakeDue(Clock::time_point(nanoseconds(-1)), 10).size(), 1U) << speed;
    EXPECT_EQ(scheduler.NextDue(), Clock::time_point::max()) << speed;
  }
}

TEST(Scheduler, StartNearTheEndOfTheClock) {
  // Due times past the clock's end saturate rather than wrap to the past.
  const Clock::time_point start = Clock::time_point::max() - std::chrono::seconds(1);
  AdvertisingScheduler scheduler;
  scheduler.Start(Timeline({0, 500000, 5000000}, 0), 1.0, start);
  EXPECT_EQ(scheduler.TakeDue(start + std::chrono::milliseconds(600), 10).size(), 2U);
  EXPECT_EQ(scheduler.NextDue(), Clock::time_point::max());
}

TEST(Scheduler, UnusableSpeedsPlayAtOne) {
  for (const double speed : {0.0, -3.0, kNan, -kInf}) {
    AdvertisingScheduler scheduler;
    const Clock::time_point start(std::chrono::hours(1));
    scheduler.Start(Timeline({0, 1000000}, 0), speed, start);
    EXPECT_EQ(scheduler.TakeDue(start + std::chrono::milliseconds(999), 10).size(), 1U) << speed;
    EXPECT_EQ(scheduler.TakeDue(start + std::chrono::seconds(1), 10).size(), 1U) << speed;
  }
}

TEST(Scheduler, InfiniteSpeedMakesEveryReportDueAtOnce) {
  AdvertisingScheduler scheduler;
  const Clock::time_point start(std::chrono::hours(1));
  scheduler.Start(Timeline({0, 1000000, 600000000}, 0), kInf, start);
  EXPECT_EQ(scheduler.TakeDue(start, 10).size(), 3U);
  EXPECT_FALSE(scheduler.Running());
}

TEST(Scheduler, TellsWhereEachReportLiesOnTheTimeline) {
  // A 2 s loop taken over three rounds: each round adds the period.
  AdvertisingScheduler scheduler;
  const Clock::time_point start(std::chrono::hours(1));
  scheduler.Start(Timeline({100, 1500000}, 2000000), 1.0, start);
  std::vector<uint64_t> timelineUs;
  scheduler.TakeDue(start + std::chrono::milliseconds(1999), 10, &timelineUs);
  scheduler.TakeDue(start + std::chrono::seconds(5), 10, &timelineUs);
  EXPECT_EQ(timelineUs, (std::vector<uint64_t>{100, 1500000, 2000100, 3500000, 4000100}));
}

}  // namespace
}  // namespace simhub
