// SPDX-License-Identifier: Apache-2.0
#pragma once

// Plays a scenario's timeline against the clock: which reports are due, and
// when the next one is. A speed factor compresses time so tests run fast.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "report_ring.h"
#include "scenario.h"
#include "sim_time.h"

namespace simhub {

class AdvertisingScheduler {
 public:
  // Starts the timeline at `now`. A speed of 2 plays twice as fast; an
  // infinite one makes every report due at once, as fast as they are taken;
  // values at or below 0 or NaN are taken as 1. Any speed and offset is
  // safe: a report due past the clock's range is never due.
  void Start(std::shared_ptr<const Scenario> scenario, double speed, Clock::time_point now);
  void Stop();
  bool Running() const { return scenario_ != nullptr && !finished_; }

  std::optional<Clock::time_point> NextDue() const;
  // The report the timeline holds next; null when it has none left.
  const TimedReport* Next() const;
  // The reports due at `now`, at most `max`, in timeline order, stopping
  // before the first whose frame is `holdFromFrame` or later. The pointers
  // stay valid while the scenario is held (until the next Start); a
  // streamed scenario's, until kKeptStreamedReports more have been taken. With
  // `timelineUs`, appends where each lies on the timeline (a loop's rounds
  // counted in).
  std::vector<const TimedReport*> TakeDue(Clock::time_point now, size_t max,
                                          std::vector<uint64_t>* timelineUs = nullptr,
                                          uint64_t holdFromFrame = UINT64_MAX);

 private:
  Clock::time_point DueAt(uint64_t cycle, const TimedReport& report) const;
  const TimedReport& Current() const;
  // Moves past the current report: false when the timeline has no other.
  bool Advance();
  // A streamed scenario's next report, read into recent_.
  bool ReadNext();

  std::shared_ptr<const Scenario> scenario_;
  std::unique_ptr<ReportStream> stream_;
  // A streamed scenario's current report (the last read) and those taken
  // before it: one slot more than the reports kept once taken.
  ReportRing recent_{kKeptStreamedReports + 1};
  double speed_ = 1.0;
  Clock::time_point start_{};
  uint64_t cycle_ = 0;
  size_t index_ = 0;
  bool finished_ = false;
};

}  // namespace simhub
