// SPDX-License-Identifier: Apache-2.0
#include "capture_pacing.h"

#include <utility>

namespace simhub {

namespace {

void Read(CommandReader& reader, std::optional<TimedCommand>& command) {
  if (!command) command.emplace();
  if (!reader.Next(*command)) command.reset();
}

}  // namespace

uint64_t CapturePacing::EffectFrame() const {
  const TimedCommand& next = *firstNotApplied_;
  return fromSent_ && next.sentFrame != 0 ? next.sentFrame : next.frame;
}

void CapturePacing::Follow(const Scenario& scenario, bool fromSent) {
  fromSent_ = fromSent;
  toApply_ = std::make_unique<CommandReader>(scenario);
  toSend_ = std::make_unique<CommandReader>(scenario);
  sent_ = 0;
  Read(*toApply_, firstNotApplied_);
  Read(*toSend_, firstNotSent_);
}

bool CapturePacing::TakeSent(const ble::Bytes& raw) {
  if (!firstNotSent_ || firstNotSent_->command != raw) return false;
  ++sent_;
  Read(*toSend_, firstNotSent_);
  return true;
}

uint64_t CapturePacing::HeldFromFrame() const {
  return firstNotApplied_ ? EffectFrame() : UINT64_MAX;
}

const ble::Bytes* CapturePacing::NextToApply(uint64_t nextReportFrame) const {
  if (sent_ == 0 || EffectFrame() >= nextReportFrame) return nullptr;
  return &firstNotApplied_->command;
}

void CapturePacing::Applied() {
  if (sent_ == 0) return;
  Read(*toApply_, firstNotApplied_);
  --sent_;
}

}  // namespace simhub
