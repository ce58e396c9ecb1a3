// SPDX-License-Identifier: Apache-2.0
#pragma once

// A capture's own APCF commands, sent back over the link as they come
// (ssc-ble-scan --capture-filters), keep their place among its reports at
// any speed: one sent early waits for the reports before it, and the
// reports after one wait for it. The pacing reads the commands in capture
// order as they are needed and knows what was sent; the hub applies them
// when told.

#include <cstdint>
#include <memory>
#include <optional>

#include "scenario.h"

namespace simhub {

class CapturePacing {
 public:
  // Paces `scenario`'s commands (frames rising), which outlives the pacing:
  // each takes effect at its answer's frame, or with `fromSent` at its own
  // (the reports between then see the filters before and after it).
  void Follow(const Scenario& scenario, bool fromSent = false);
  // The next command to apply's answer frame, and its own; 0 when none is left.
  uint64_t NextAnswerFrame() const { return firstNotApplied_ ? firstNotApplied_->frame : 0; }
  uint64_t NextSentFrame() const { return firstNotApplied_ ? firstNotApplied_->sentFrame : 0; }

  // Whether `raw` is the next command expected and not yet sent (counted as
  // sent if so).
  bool TakeSent(const ble::Bytes& raw);
  // The frame from which the capture's reports wait: that of the first
  // command not yet applied; UINT64_MAX when none is left.
  uint64_t HeldFromFrame() const;
  // The first command sent and not applied whose frame comes before
  // `nextReportFrame`; null when there is none. The caller applies it, then
  // calls Applied.
  const ble::Bytes* NextToApply(uint64_t nextReportFrame) const;
  void Applied();
  // A command sent waits to be applied.
  bool SentWaiting() const { return sent_ > 0; }
  // The next command to send; null when all were sent.
  const TimedCommand* NextToSend() const { return firstNotSent_ ? &*firstNotSent_ : nullptr; }

 private:
  // Two reads of the commands: where they are applied and where sent. What
  // lies between is counted, not held: a capture of any size paces in the
  // same memory.
  std::unique_ptr<CommandReader> toApply_, toSend_;
  std::optional<TimedCommand> firstNotApplied_, firstNotSent_;
  size_t sent_ = 0;  // Sent and not applied.
  bool fromSent_ = false;
  uint64_t EffectFrame() const;
};

}  // namespace simhub
