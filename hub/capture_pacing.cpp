// SPDX-License-Identifier: Apache-2.0
#include "capture_pacing.h"

#include <utility>

namespace simhub {

void CapturePacing::Expect(TimedCommand command) { waiting_.push_back(std::move(command)); }

bool CapturePacing::TakeSent(const ble::Bytes& raw) {
  if (sent_ == waiting_.size() || waiting_[sent_].command != raw) return false;
  ++sent_;
  return true;
}

uint64_t CapturePacing::HeldFromFrame() const {
  return waiting_.empty() ? UINT64_MAX : waiting_.front().frame;
}

const ble::Bytes* CapturePacing::NextToApply(uint64_t nextReportFrame) const {
  if (sent_ == 0 || waiting_.front().frame >= nextReportFrame) return nullptr;
  return &waiting_.front().command;
}

void CapturePacing::Applied() {
  if (sent_ == 0) return;
  waiting_.pop_front();
  --sent_;
}

}  // namespace simhub
