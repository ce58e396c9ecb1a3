// SPDX-License-Identifier: Apache-2.0
#include "scheduler.h"

#include <cmath>
#include <utility>

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

void AdvertisingScheduler::Start(std::shared_ptr<const Scenario> scenario, double speed,
                                 Clock::time_point now) {
  scenario_ = std::move(scenario);
  speed_ = speed > 0 && !std::isnan(speed) ? speed : 1.0;
  start_ = now;
  cycle_ = 0;
  index_ = 0;
  finished_ = scenario_ == nullptr || scenario_->reports.empty();
}

void AdvertisingScheduler::Stop() { finished_ = true; }

Clock::time_point AdvertisingScheduler::DueAt(uint64_t cycle, size_t index) const {
  const double offsetUs =
      static_cast<double>(cycle) * static_cast<double>(scenario_->loopPeriodUs) +
      static_cast<double>(scenario_->reports[index].offsetUs);
  return SaturatingAdd(
      start_, SaturatingDuration(std::chrono::duration<double, std::micro>(offsetUs / speed_)));
}

std::optional<Clock::time_point> AdvertisingScheduler::NextDue() const {
  if (!Running()) return std::nullopt;
  return DueAt(cycle_, index_);
}

const TimedReport* AdvertisingScheduler::Next() const {
  return Running() ? &scenario_->reports[index_] : nullptr;
}

std::vector<const TimedReport*> AdvertisingScheduler::TakeDue(Clock::time_point now, size_t max,
                                                              std::vector<uint64_t>* timelineUs,
                                                              uint64_t holdFromFrame) {
  std::vector<const TimedReport*> due;
  while (Running() && due.size() < max && scenario_->reports[index_].frame < holdFromFrame &&
         DueAt(cycle_, index_) <= now) {
    due.push_back(&scenario_->reports[index_]);
    if (timelineUs != nullptr) {
      timelineUs->push_back(cycle_ * scenario_->loopPeriodUs + scenario_->reports[index_].offsetUs);
    }
    if (++index_ == scenario_->reports.size()) {
      index_ = 0;
      ++cycle_;
      finished_ = scenario_->loopPeriodUs == 0;
    }
  }
  return due;
}

}  // namespace simhub
