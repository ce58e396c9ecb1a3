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

void CapturePacing::Follow(const Scenario& scenario) {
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
  return firstNotApplied_ ? firstNotApplied_->frame : UINT64_MAX;
}

const ble::Bytes* CapturePacing::NextToApply(uint64_t nextReportFrame) const {
  if (sent_ == 0 || firstNotApplied_->frame >= nextReportFrame) return nullptr;
  return &firstNotApplied_->command;
}

void CapturePacing::Applied() {
  if (sent_ == 0) return;
  Read(*toApply_, firstNotApplied_);
  --sent_;
}

}  // namespace simhub
