// SPDX-License-Identifier: Apache-2.0
#include "advertiser_pairing.h"

#include <algorithm>
#include <utility>

#include "adv_report.h"

namespace simhub {

void AdvertiserPairing::JudgeOne(const TimedReport& report, const ble::AdvertisingData* other,
                                 FilterSet& filters, JudgedReport& judged) const {
  ReportView view{report.ad, &report.address, report.addressType, report.rssi};
  if (other != nullptr) view.other = other;
  judged.reason = filters.Judge(view, &judged.filters, &judged.remembered);
  // The other PDU is told only where a report's judgement hangs on it: one
  // passed with it, or one dropped that the leak fault may deliver. A copy
  // per report would cost every replay.
  judged.withOther =
      other != nullptr && (judged.reason == PassReason::kOtherPdu ||
                           (judged.reason == PassReason::kDropped && leakShare_ > 0));
  if (judged.withOther) {
    judged.otherData.assign(other->bytes.begin(), other->bytes.end());
  } else {
    judged.otherData.clear();
  }
}

AdvertiserPairing::Advertiser& AdvertiserPairing::AdvertiserOf(const TimedReport& report,
                                                               uint64_t timelineUs) {
  const uint64_t key = ble::AdvertiserKey(report.address, report.addressType);
  auto found = advertisers_.find(key);
  if (found == advertisers_.end()) {
    if (advertisers_.size() >= kMaxPairedAdvertisers) {
      // Forget the advertiser heard least recently; its waiting PDU, if any,
      // is judged alone when its wait ends. Of those heard as long ago, the
      // lowest key: the choice does not hang on the table's order.
      advertisers_.erase(std::min_element(advertisers_.begin(), advertisers_.end(),
                                          [](const auto& a, const auto& b) {
                                            return std::make_pair(a.second.heardUs, a.first) <
                                                   std::make_pair(b.second.heardUs, b.first);
                                          }));
    }
    found = advertisers_.try_emplace(key).first;
  }
  Advertiser& advertiser = found->second;
  advertiser.heardUs = timelineUs;
  return advertiser;
}

void AdvertiserPairing::JudgeWaiting(uint64_t sequence, const ble::AdvertisingData* other,
                                     FilterSet& filters) {
  for (Held& held : held_) {
    if (held.sequence != sequence || !held.waiting) continue;
    JudgeOne(*held.judged.report, other, filters, held.judged);
    held.waiting = false;
    return;
  }
}

void AdvertiserPairing::Take(const TimedReport& report, uint64_t timelineUs, FilterSet& filters,
                             std::vector<JudgedReport>& delivered) {
  // Waits that are over: the advertiser did not answer the scan in time.
  for (Held& held : held_) {
    if (held.waiting && timelineUs - held.judged.timelineUs > kScanResponseWaitUs) {
      JudgeOne(*held.judged.report, nullptr, filters, held.judged);
      held.waiting = false;
    }
  }
  Held entry{
      {&report, timelineUs, PassReason::kDropped, {}, false, {}, {}}, false, nextSequence_++};
  if (!filters.Enabled() || filters.IndexesInUse() == 0) {
    JudgeOne(report, nullptr, filters, entry.judged);
  } else if (report.scanResponse) {
    Advertiser& advertiser = AdvertiserOf(report, timelineUs);
    if (advertiser.waitingSequence != 0) {
      JudgeWaiting(advertiser.waitingSequence, &report.ad, filters);
      advertiser.waitingSequence = 0;
    }
    // Paired inside the window only: an advertising PDU heard long before
    // answered another scan.
    const bool recent = timelineUs - advertiser.lastUs <= kScanResponseWaitUs;
    JudgeOne(report, recent ? advertiser.LastAdvertising() : nullptr, filters, entry.judged);
  } else {
    Advertiser& advertiser = AdvertiserOf(report, timelineUs);
    if (advertiser.waitingSequence != 0) {
      JudgeWaiting(advertiser.waitingSequence, nullptr, filters);
      advertiser.waitingSequence = 0;
    }
    advertiser.last = &report.ad;
    advertiser.lastSequence = entry.sequence;
    advertiser.lastUs = timelineUs;
    advertiser.copied = false;
    if (report.scannable) {
      entry.waiting = true;
      advertiser.waitingSequence = entry.sequence;
    } else {
      JudgeOne(report, nullptr, filters, entry.judged);
    }
  }
  const uint64_t sequence = entry.sequence;
  held_.push_back(std::move(entry));
  if (held_.size() > kMaxHeldReports) {
    for (Held& held : held_) {
      if (!held.waiting) continue;
      JudgeOne(*held.judged.report, nullptr, filters, held.judged);
      held.waiting = false;
      break;
    }
  }
  if (sequence % kCopyAfterReports == 0) KeepCopiesBefore(sequence + 1 - kCopyAfterReports);
  Release(delivered);
}

void AdvertiserPairing::Advertiser::Keep() {
  if (copied || last == nullptr) return;
  kept = *last;
  copied = true;
}

void AdvertiserPairing::KeepCopiesBefore(uint64_t sequence) {
  for (auto& [key, advertiser] : advertisers_) {
    if (advertiser.lastSequence < sequence) advertiser.Keep();
  }
}

void AdvertiserPairing::KeepCopies() {
  for (auto& [key, advertiser] : advertisers_) advertiser.Keep();
}

void AdvertiserPairing::Release(std::vector<JudgedReport>& delivered) {
  while (!held_.empty() && !held_.front().waiting) {
    // Moved out: its judgement's lists go with it, uncopied.
    JudgedReport& judged = held_.front().judged;
    if (judged.reason != PassReason::kDropped) {
      delivered.push_back(std::move(judged));
    } else if (Leaks()) {
      delivered.push_back(std::move(judged));
      delivered.back().reason = PassReason::kLeaked;
      ++leaked_;
    }
    held_.pop_front();
  }
}

void AdvertiserPairing::Settle(FilterSet& filters) {
  for (Held& held : held_) {
    if (!held.waiting) continue;
    JudgeOne(*held.judged.report, nullptr, filters, held.judged);
    held.waiting = false;
  }
  for (auto& [key, advertiser] : advertisers_) advertiser.waitingSequence = 0;
}

void AdvertiserPairing::Flush(FilterSet& filters, std::vector<JudgedReport>& delivered) {
  Settle(filters);
  Release(delivered);
}

void AdvertiserPairing::SetLeak(double share, uint64_t seed) {
  leakShare_ = share;
  leakSeed_ = seed;
}

bool AdvertiserPairing::Leaks() {
  if (leakShare_ <= 0) return false;
  // splitmix64 of the seed and the dropped report's number: a fixed draw each.
  uint64_t z = leakSeed_ + 0x9E3779B97F4A7C15ULL * ++droppedSeen_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-53 < leakShare_;
}

void AdvertiserPairing::Reset() {
  held_.clear();
  advertisers_.clear();
}

}  // namespace simhub
