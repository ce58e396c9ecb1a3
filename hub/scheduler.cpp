// SPDX-License-Identifier: Apache-2.0
#include "scheduler.h"

#include <cmath>
#include <utility>

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

// Plays a scenario's reports in order against a clock. Start must come first and puts the position
// on the first report; TakeDue then hands out what is due and moves on, wrapping to a new cycle if
// the scenario loops. Reports come from the scenario's own list by index, or from a stream that is
// read one report ahead into recent_.
void AdvertisingScheduler::Start(std::shared_ptr<const Scenario> scenario, double speed,
                                 Clock::time_point now) {
  scenario_ = std::move(scenario);
  // Zero, negative and NaN speeds become 1.0, since DueAt divides by the speed.
  speed_ = speed > 0 && !std::isnan(speed) ? speed : 1.0;
  start_ = now;
  cycle_ = 0;
  index_ = 0;
  stream_.reset();
  recent_.Clear();
  finished_ = scenario_ == nullptr || ReportCount(*scenario_) == 0;
  if (!finished_ && scenario_->stream) finished_ = !ReadNext();
}

void AdvertisingScheduler::Stop() { finished_ = true; }

bool AdvertisingScheduler::ReadNext() {
  if (stream_ == nullptr) stream_ = scenario_->stream->open();
  return recent_.Read(*stream_) != nullptr;
}

const TimedReport& AdvertisingScheduler::Current() const {
  return scenario_->stream ? recent_.Last() : scenario_->reports[index_];
}

bool AdvertisingScheduler::Advance() {
  if (!scenario_->stream) {
    if (++index_ < scenario_->reports.size()) return true;
    index_ = 0;
    ++cycle_;
    return scenario_->loopPeriodUs != 0;
  }
  if (ReadNext()) return true;
  if (scenario_->loopPeriodUs == 0) return false;
  stream_.reset();
  ++cycle_;
  return ReadNext();
}

// With a period of 1000000, cycle 2, offset 500000 and speed 2, the report is due 1.25 s after the
// start.
Clock::time_point AdvertisingScheduler::DueAt(uint64_t cycle, const TimedReport& report) const {
  const double offsetUs =
      static_cast<double>(cycle) * static_cast<double>(scenario_->loopPeriodUs) +
      static_cast<double>(report.offsetUs);
  return SaturatingAdd(
      start_, SaturatingDuration(std::chrono::duration<double, std::micro>(offsetUs / speed_)));
}

std::optional<Clock::time_point> AdvertisingScheduler::NextDue() const {
  if (!Running()) return std::nullopt;
  return DueAt(cycle_, Current());
}

const TimedReport* AdvertisingScheduler::Next() const { return Running() ? &Current() : nullptr; }

std::vector<const TimedReport*> AdvertisingScheduler::TakeDue(Clock::time_point now, size_t max,
                                                              std::vector<uint64_t>* timelineUs,
                                                              uint64_t holdFromFrame) {
  std::vector<const TimedReport*> due;
  while (Running() && due.size() < max) {
    const TimedReport& report = Current();
    // Stops at the first report that must wait instead of skipping it, which keeps the order.
    if (report.frame >= holdFromFrame || DueAt(cycle_, report) > now) break;
    // The pointers lead into the scenario or recent_, so they must be used before the next Start
    // clears it.
    due.push_back(&report);
    if (timelineUs != nullptr)
      timelineUs->push_back(cycle_ * scenario_->loopPeriodUs + report.offsetUs);
    finished_ = !Advance();
  }
  return due;
}

}  // namespace simhub
