// SPDX-License-Identifier: Apache-2.0
#pragma once

// A capture's APCF commands paired with the Command Completes that answer
// them. A controller answers in the order it was sent, but a log may begin
// after a command was sent (its answer has no command before it) or lose an
// answer: an answer pairs with the oldest waiting command of its
// sub-command, those older left unanswered, and an answer no waiting
// command fits is skipped, named by its frame.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "btsnoop.h"
#include "scenario.h"

namespace simhub {

// Commands waiting for their answers, at most: a capture whose controller
// stopped answering is paired in bounded memory.
constexpr size_t kMaxWaitingCommands = 256;

class AnswerPairing {
 public:
  // Each command, in capture order, once its answer came (null: none came),
  // its frame already that of its answer, its sent frame its own.
  using Resolved = std::function<void(TimedCommand&&, const ble::CapturedAnswer*)>;
  explicit AnswerPairing(Resolved resolved) : resolved_(std::move(resolved)) {}

  // An APCF command the host sent, its frame its own.
  void Command(TimedCommand&& command);
  // An APCF Command Complete (return parameters, status first).
  void Answer(const ble::CapturedAnswer& answer);
  // The commands no answer came for.
  void Finish();

  // Answers no command fitted: how many, and the first one's frame.
  size_t Orphans() const { return orphans_; }
  uint64_t FirstOrphanFrame() const { return firstOrphanFrame_; }

 private:
  void Resolve(const ble::CapturedAnswer* answer);

  Resolved resolved_;
  std::deque<TimedCommand> waiting_;
  size_t orphans_ = 0;
  uint64_t firstOrphanFrame_ = 0;
};

}  // namespace simhub
