// SPDX-License-Identifier: Apache-2.0
#pragma once

// An advertiser's advertising PDU and its scan response, judged as one by
// the controller's filters: when either PDU, with the other, passes, both
// are delivered, each in its place on the timeline.
//
// A scan response is judged with the advertiser's last advertising PDU when
// that came at most kScanResponseWaitUs of timeline before it, else alone. A
// scannable advertising PDU waits for its scan response: it is judged when
// the response comes, when the advertiser sends its next advertising PDU
// (it did not answer the scan), or when a report comes more than
// kScanResponseWaitUs of timeline after it, whichever is first; then alone.
// Reports after a waiting PDU wait behind it, already judged, so delivery
// keeps the timeline's order. What is held is bounded: at most
// kMaxHeldReports reports wait (past that the oldest waiting PDU is judged
// alone), and at most kMaxPairedAdvertisers advertisers are remembered (the
// one heard least recently is forgotten first).
//
// A report taken stays where the scenario keeps it until kKeptStreamedReports
// more have been taken (a held scenario's, longer), or until the timeline
// restarts. An advertiser's last advertising PDU is read there, and its data
// is copied only once that PDU has been the advertiser's last for a quarter
// of that span (at most half), or before a restart (KeepCopies): most
// advertisers send again well before, so most reports are never copied.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "filter_set.h"
#include "scenario.h"

namespace simhub {

// Scan responses in phones' logs follow their advertising PDU within a few
// milliseconds (the scan request and response take well under one), a busy
// host logging a few of them up to 20 ms later, the phone pairing them still.
constexpr uint64_t kScanResponseWaitUs = 20000;
constexpr size_t kMaxHeldReports = 1024;
constexpr size_t kMaxPairedAdvertisers = 1024;
// Every this many reports taken, the advertising PDUs that have been their
// advertiser's last since the previous time are copied: a PDU is copied
// before it is kKeptStreamedReports / 2 reports old.
constexpr uint64_t kCopyAfterReports = kKeptStreamedReports / 4;

// A report judged, with where it lies on the timeline.
struct JudgedReport {
  const TimedReport* report = nullptr;  // The scenario's: valid while it is held.
  uint64_t timelineUs = 0;
  PassReason reason = PassReason::kDropped;
  std::bitset<256> filters;  // The filter indices that passed it; none: unfiltered.
  // Judged as one with its advertiser's other PDU where that decided it
  // (passed with it, or dropped under the leak fault), whose data this
  // copies (it may be gone by delivery); else as good as alone.
  bool withOther = false;
  ble::Bytes otherData;
  // What the filter indices that remember devices held of its advertiser
  // before they judged it.
  std::vector<ble::IndexMemory> remembered;
};
// What waits is among the reports last taken, which a streamed scenario keeps.
static_assert(kMaxHeldReports < kKeptStreamedReports / 2, "held reports outlive their stream");

class AdvertiserPairing {
 public:
  // Takes the timeline's next report, judged by `filters`, and appends to
  // `delivered` the reports now judged to pass, in timeline order.
  void Take(const TimedReport& report, uint64_t timelineUs, FilterSet& filters,
            std::vector<JudgedReport>& delivered);
  // The timeline ended, or a command is about to change the filters: the
  // waiting PDUs are judged alone, under the filters they came under, and
  // everything held is delivered as judged.
  void Flush(FilterSet& filters, std::vector<JudgedReport>& delivered);
  // The same, keeping what passes held for the next Take or Flush.
  void Settle(FilterSet& filters);
  // The scan stopped: what is held is dropped, the advertisers forgotten.
  void Reset();
  // The reports taken are about to move (the timeline restarts): each
  // advertiser's last advertising PDU is copied.
  void KeepCopies();
  // A fault: this share (0 to 1) of the reports the filters drop is
  // delivered all the same, as kLeaked; which ones follows from `seed` and
  // their order, so a replay leaks the same reports every time.
  void SetLeak(double share, uint64_t seed);
  uint64_t Leaked() const { return leaked_; }  // Over every scan.
  bool Holding() const { return !held_.empty(); }
  size_t HeldCount() const { return held_.size(); }
  size_t AdvertisersKnown() const { return advertisers_.size(); }

 private:
  struct Held {
    JudgedReport judged;
    bool waiting = false;  // A scannable advertising PDU not judged yet.
    uint64_t sequence = 0;
  };
  struct Advertiser {
    // Its last advertising PDU's data: the report's, taken as `sequence`,
    // or once copied, `kept`. Null: none yet.
    const ble::AdvertisingData* last = nullptr;
    uint64_t lastSequence = 0;
    uint64_t lastUs = 0;  // When its last advertising PDU was heard.
    bool copied = false;
    ble::AdvertisingData kept;  // Assigned in place: a copy reuses the last one's storage.
    uint64_t heardUs = 0;
    uint64_t waitingSequence = 0;  // Of its waiting PDU in held_; 0: none.
    const ble::AdvertisingData* LastAdvertising() const { return copied ? &kept : last; }
    void Keep();
  };

  // Sets `judged`'s reason and filter indices.
  void JudgeOne(const TimedReport& report, const ble::AdvertisingData* other, FilterSet& filters,
                JudgedReport& judged) const;
  Advertiser& AdvertiserOf(const TimedReport& report, uint64_t timelineUs);
  // Judges the waiting PDU with `sequence`, with `other` (null: alone).
  void JudgeWaiting(uint64_t sequence, const ble::AdvertisingData* other, FilterSet& filters);
  void Release(std::vector<JudgedReport>& delivered);
  // Copies the last advertising PDUs taken before `sequence`.
  void KeepCopiesBefore(uint64_t sequence);

  bool Leaks();

  std::deque<Held> held_;
  double leakShare_ = 0;
  uint64_t leakSeed_ = 0;
  uint64_t droppedSeen_ = 0;
  uint64_t leaked_ = 0;
  uint64_t nextSequence_ = 1;
  std::unordered_map<uint64_t, Advertiser> advertisers_;
};

}  // namespace simhub
