// SPDX-License-Identifier: Apache-2.0
#include "report_ring.h"

namespace simhub {

TimedReport* ReportRing::Read(ReportStream& stream) {
  if (reports_.capacity() < slots_) reports_.reserve(slots_);
  if (next_ == reports_.size()) reports_.push_back(TimedReport{0, {}, {}});
  TimedReport& slot = reports_[next_];
  // A failed read leaves the slot to the next one.
  if (!stream.Next(slot)) return nullptr;
  last_ = next_;
  next_ = (next_ + 1) % slots_;
  return &slot;
}

void ReportRing::Clear() {
  reports_ = {};
  next_ = 0;
  last_ = 0;
}

}  // namespace simhub
