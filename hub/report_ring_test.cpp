// SPDX-License-Identifier: Apache-2.0
// The ring of a stream's last reports: each stays where it is, intact, until
// as many more have been read as the ring has slots, then its slot is reused;
// and what the scheduler and a report reader promise on it.

#include "report_ring.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "scenario.h"
#include "scheduler.h"
#include "sim_time.h"

namespace simhub {
namespace {

// `count` reports, the i-th (from 0) at offset i in frame i + 1.
class CountingStream final : public ReportStream {
 public:
  explicit CountingStream(size_t count) : count_(count) {}
  bool Next(TimedReport& report) override {
    if (next_ == count_) return false;
    report.offsetUs = next_;
    report.frame = ++next_;
    return true;
  }

 private:
  size_t count_;
  size_t next_ = 0;
};

TEST(ReportRing, KeepsEachReportInPlaceForAsManyReadsAsItHasSlots) {
  constexpr size_t kSlots = 3;
  ReportRing ring(kSlots);
  CountingStream stream(10);
  std::vector<const TimedReport*> read;
  while (const TimedReport* report = ring.Read(stream)) {
    read.push_back(report);
    EXPECT_EQ(&ring.Last(), report);
    const size_t n = read.size();
    for (size_t i = n > kSlots ? n - kSlots : 0; i < n; ++i) {
      EXPECT_EQ(read[i]->frame, i + 1) << "read " << i << " after " << n;
    }
    // Its slot is the one of the report kSlots before: reused, not reallocated.
    if (n > kSlots) {
      EXPECT_EQ(report, read[n - 1 - kSlots]);
    }
  }
  ASSERT_EQ(read.size(), 10U);
  // The stream's end takes no slot: a stream read after it (a loop's next
  // round) reuses the oldest first.
  EXPECT_EQ(ring.Last().frame, 10U);
  CountingStream round(2);
  ASSERT_NE(ring.Read(round), nullptr);
  ASSERT_NE(ring.Read(round), nullptr);
  EXPECT_EQ(read[9]->frame, 10U);
  EXPECT_EQ(ring.Last().frame, 2U);
  ring.Clear();
  CountingStream again(1);
  ASSERT_NE(ring.Read(again), nullptr);
  EXPECT_EQ(ring.Last().frame, 1U);
}

// A ring cleared with its cursor mid-way fills its slots from the first
// again, each report in a slot of its own.
TEST(ReportRing, ClearedMidWayStartsAgainAtItsFirstSlot) {
  constexpr size_t kSlots = 3;
  for (size_t before = 1; before < kSlots; ++before) {
    SCOPED_TRACE(before);
    ReportRing ring(kSlots);
    CountingStream first(before);
    while (ring.Read(first) != nullptr) {
    }
    ring.Clear();
    CountingStream stream(kSlots);
    std::vector<const TimedReport*> read;
    while (const TimedReport* report = ring.Read(stream)) read.push_back(report);
    ASSERT_EQ(read.size(), kSlots);
    for (size_t i = 0; i < kSlots; ++i) {
      EXPECT_EQ(read[i], read[0] + i) << "read " << i;
      EXPECT_EQ(read[i]->frame, i + 1) << "read " << i;
    }
  }
}

// A scenario streaming a CountingStream, looping with `loopPeriodUs` when not 0.
std::shared_ptr<const Scenario> Streamed(size_t count, uint64_t loopPeriodUs) {
  auto scenario = std::make_shared<Scenario>();
  auto stream = std::make_shared<StreamedReports>();
  stream->count = count;
  stream->open = [count] { return std::unique_ptr<ReportStream>(new CountingStream(count)); };
  scenario->stream = stream;
  scenario->loopPeriodUs = loopPeriodUs;
  return scenario;
}

TEST(ReportRing, AReaderOfAStreamedScenarioKeepsItsLastReports) {
  constexpr size_t kCount = 2 * kKeptStreamedReports + 7;
  const auto scenario = Streamed(kCount, 0);
  ReportReader reader(*scenario);
  std::vector<const TimedReport*> read;
  while (const TimedReport* report = reader.Next()) read.push_back(report);
  ASSERT_EQ(read.size(), kCount);
  for (size_t i = kCount - kKeptStreamedReports; i < kCount; ++i) {
    ASSERT_EQ(read[i]->frame, i + 1) << "read " << i;
  }
}

TEST(Scheduler, AStreamedReportTakenStaysUntilTheKeptNumberMoreAreTaken) {
  // Two rounds of a looping stream, taken a few at a time: every one of the
  // last kKeptStreamedReports taken is still where it was, intact.
  constexpr size_t kCount = 2 * kKeptStreamedReports + 3;
  const auto scenario = Streamed(kCount, kCount);
  AdvertisingScheduler scheduler;
  const Clock::time_point start(std::chrono::hours(1));
  scheduler.Start(scenario, std::numeric_limits<double>::infinity(), start);
  std::vector<const TimedReport*> taken;
  while (taken.size() < 2 * kCount) {
    const std::vector<const TimedReport*> due = scheduler.TakeDue(start, 7);
    ASSERT_FALSE(due.empty());
    taken.insert(taken.end(), due.begin(), due.end());
    const size_t n = taken.size();
    for (size_t i = n > kKeptStreamedReports ? n - kKeptStreamedReports : 0; i < n; ++i) {
      ASSERT_EQ(taken[i]->frame, i % kCount + 1) << "taken " << i << " of " << n;
    }
  }
}

}  // namespace
}  // namespace simhub
