// SPDX-License-Identifier: Apache-2.0
#include "answer_pairing.h"

#include <algorithm>
#include <utility>

namespace simhub {

namespace {

// H4: indicator, opcode, length, then the sub-command.
constexpr size_t kSubCommandAt = 4;

}  // namespace

void AnswerPairing::Command(TimedCommand&& command) {
  if (waiting_.size() >= kMaxWaitingCommands) Resolve(nullptr);
  waiting_.push_back(std::move(command));
}

void AnswerPairing::Resolve(const ble::CapturedAnswer* answer) {
  TimedCommand command = std::move(waiting_.front());
  waiting_.pop_front();
  command.sentFrame = command.frame;
  if (answer != nullptr) command.frame = std::max(command.frame, answer->frame);
  resolved_(std::move(command), answer);
}

void AnswerPairing::Answer(const ble::CapturedAnswer& answer) {
  const ble::Bytes& r = answer.returnParameters;
  // An answer too short to name its sub-command answers the oldest.
  auto fits = waiting_.begin();
  if (r.size() >= 2) {
    fits = std::find_if(waiting_.begin(), waiting_.end(), [&r](const TimedCommand& command) {
      return command.command.size() > kSubCommandAt && command.command[kSubCommandAt] == r[1];
    });
  }
  if (fits == waiting_.end()) {
    if (orphans_++ == 0) firstOrphanFrame_ = answer.frame;
    return;
  }
  for (auto older = fits - waiting_.begin(); older > 0; --older) Resolve(nullptr);
  Resolve(&answer);
}

void AnswerPairing::Finish() {
  while (!waiting_.empty()) Resolve(nullptr);
}

}  // namespace simhub
