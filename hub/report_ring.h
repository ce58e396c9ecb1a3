// SPDX-License-Identifier: Apache-2.0
#pragma once

// The last reports read from a stream, each in a slot of a fixed ring
// reused in place: once every slot has been used, a report read allocates
// nothing beyond what its data outgrows, and a report stays where it is until
// as many more have been read as the ring has slots.

#include <cstddef>
#include <vector>

#include "scenario.h"

namespace simhub {

class ReportRing {
 public:
  // At least one slot.
  explicit ReportRing(size_t slots) : slots_(slots > 0 ? slots : 1) {}

  // Reads the stream's next report into the oldest slot (an unused one
  // while there is any), its storage reused; null after the stream's last.
  TimedReport* Read(ReportStream& stream);
  // The report the last successful Read gave; one must have.
  const TimedReport& Last() const { return reports_[last_]; }
  // Forgets every report and frees their storage.
  void Clear();

 private:
  size_t slots_;
  // Reserved whole at the first read, never grown past: no report moves.
  std::vector<TimedReport> reports_;
  size_t next_ = 0;  // The slot the next read goes to.
  size_t last_ = 0;
};

}  // namespace simhub
