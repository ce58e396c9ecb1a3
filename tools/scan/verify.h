// SPDX-License-Identifier: Apache-2.0
#pragma once

// --verify: every report the hub delivers is checked against the filters the
// tool sent it, by the controller's rule (ble/apcf_judge.h), so that
// a hub that lets through what its filters should drop is caught. Reports no
// filter explains are printed with the nearest filter index and the entry
// and byte that fail, and counted.
//
// An advertiser's advertising PDU and its scan response count as one, as
// the hub matches them: a report is explained by its own data, or with the
// other PDU of its advertiser. A scan response is judged with the
// advertiser's last advertising PDU delivered when that came at most
// kVerifyResponseWaitUs before it and no scan response came between them
// (else the PDU it answers was dropped), otherwise alone; a scannable advertising PDU
// that its own data does not explain waits for its scan response, until
// that comes, the advertiser's next advertising PDU comes, a report comes
// more than kVerifyResponseWaitUs after it, or the scan ends; then it is
// judged alone. At most kVerifyMaxAdvertisers advertisers are remembered
// (the one heard least recently is forgotten first), and as many PDUs wait.
//
// Each report is judged by the controller's rule (ble/apcf_judge.h),
// remembering, as the controller does, whether an on-found index found a
// device and the device's last service data, from the reports delivered.
// Where the source tells what it judged a report with (the workstation's
// hub does: the other PDU it paired the report with, and what its indices
// remembered of the device, which hangs on reports it dropped), the report
// is judged with that instead.
//
// The filters are the commands the tool sent, or where the link tells the
// controller's answers, the commands applied; a refused one is named as
// refused at the end, not judged as in force.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "SscBleClient.h"
#include "ad_data.h"
#include "adv_report.h"
#include "apcf_command.h"
#include "apcf_judge.h"

namespace scantool {

// The hub's wait for a scan response, in the reports' own time.
constexpr uint64_t kVerifyResponseWaitUs = 20000;
constexpr size_t kVerifyMaxAdvertisers = 1024;

// The filter table as the tool knows it: from the commands it sent, taken
// as accepted (the phone's hub tells no answer), or from the commands the
// controller applied with their answers (the link's own record), where a
// refused command changes nothing and is kept aside to be named.
class SentFilters {
 public:
  SentFilters() = default;
  // Every scan client's condition (under its index) and every --manufacturer
  // or --address filter with the parameters the tool sends for its index.
  SentFilters(const std::vector<ZyntarScanClient>& clients,
              const std::vector<ble::ApcfCondition>& vendor);
  // A raw command sent before or after the scan start: APCF adds of entries
  // and filtering parameters, and enable, are followed; returns an error
  // message for an APCF command that is not (a delete or a clear), empty
  // otherwise. Other HCI commands are ignored.
  std::string Apply(const std::vector<uint8_t>& rawCommand);
  // One APCF command the controller answered with `status` (0: success):
  // adds, deletes, clears and enable as the controller applies them. A scan
  // start's filters (at `startPosition` among them) replace the last
  // start's entries.
  void Answered(const ble::HciCommand& command, uint8_t status, bool fromScanStart = false,
                size_t startPosition = 0);

  struct Index {
    uint8_t index = 0;
    std::optional<ble::ApcfFilterParameters> parameters;
    std::vector<ble::ApcfCondition> conditions;
    std::vector<bool> fromScanStart;  // Beside conditions.
    // Beside conditions: how many times that entry was added. An entry added
    // again is held once, so a capture that adds one entry a million times
    // takes the memory of one.
    std::vector<uint32_t> copies;
    // The parameters, or those the entries imply.
    ble::ApcfFilterParameters Effective() const;
  };
  struct Refused {
    ble::HciCommand command;
    uint8_t status = 0;
  };
  const std::vector<Index>& Indexes() const { return indexes_; }
  bool Enabled() const { return enabled_; }
  // Commands the controller refused, in order: the first kMaxRefusedKept.
  static constexpr size_t kMaxRefusedKept = 64;
  const std::vector<Refused>& RefusedCommands() const { return refused_; }
  uint64_t RefusedNotKept() const { return refusedNotKept_; }
  // The last scan start's filters as applied, one per filter in the order
  // sent; none for a filter without a command.
  const std::vector<std::optional<ble::ApcfCondition>>& StartFilters() const {
    return startFilters_;
  }
  // The index's entry, or null.
  const Index* Find(uint8_t index) const;

 private:
  Index& At(uint8_t index);
  static void AddEntry(Index& index, const ble::ApcfCondition& condition, bool fromScanStart);
  static void EraseEntry(Index& index, size_t at);
  void DropEmpty();

  std::vector<Index> indexes_;
  bool enabled_ = true;
  std::vector<Refused> refused_;
  uint64_t refusedNotKept_ = 0;
  std::vector<std::optional<ble::ApcfCondition>> startFilters_;
  bool startOpen_ = false;  // The last command applied was a scan start's.
};

// "Service UUID add for filter index 3 (status 0x07)": a command refused, for a message.
std::string RefusedText(const SentFilters::Refused& refused);

// The link's record of the filters, shared between the thread that sends
// commands and the report callback's. Thread-safe.
class FilterRecord {
 public:
  void Answered(const ble::HciCommand& command, uint8_t status, bool fromScanStart,
                size_t startPosition);
  // Changes with every command answered.
  uint64_t Version() const;
  SentFilters Table() const;
  // The commands sent from the calling thread that were refused, and the
  // last of them: the link answers a command on the thread that sends it,
  // before the send returns, so its sender learns whether it was refused,
  // whatever another thread (a capture's paced commands) sends meanwhile.
  uint64_t RefusalsOfThisThread() const;
  SentFilters::Refused LastRefusedOfThisThread() const;

 private:
  mutable std::mutex mutex_;
  SentFilters table_;
  uint64_t version_ = 0;
  struct Refusals {
    uint64_t count = 0;
    SentFilters::Refused last;
  };
  std::map<std::thread::id, Refusals> refusedBy_;  // The threads that send: a few.
};

// What the source of a report judged it with, when it tells: the AD data of
// the advertiser's other PDU (null: the report alone), and what its filter
// indices remembered of the device, which hangs on reports it dropped and
// the verifier never sees (null: nothing).
struct ToldJudgement {
  const ble::Bytes* otherData = nullptr;
  const std::vector<ble::IndexMemory>* remembered = nullptr;
};

// Devices (per index) whose on-found state and service data are remembered,
// as many as the controller remembers.
constexpr size_t kVerifyMaxTrackedDevices = 1 << 12;

class ReportVerifier {
 public:
  explicit ReportVerifier(SentFilters filters, std::FILE* out = stderr)
      : filters_(std::move(filters)), out_(out) {}

  // Checks each report of the H4 report event `bytes`; `seconds` is its
  // time on the source's timeline, `frame` its capture record (0: none).
  // With `told`, the report is judged with what the source judged it with;
  // without, the verifier pairs the PDUs it is given and remembers devices
  // from them.
  void Check(const std::vector<uint8_t>& bytes, double seconds, uint64_t frame,
             const ToldJudgement* told = nullptr);
  // The same for one report already decoded (`ad` its data).
  void CheckReport(const ble::AdvReport& report, const ble::AdvertisingData& ad, double seconds,
                   uint64_t frame, const ToldJudgement* told = nullptr);
  // The filters changed (the link told of a command answered): reports
  // from now on are judged by these.
  void UseFilters(SentFilters filters);
  // The scan ended: waiting PDUs are judged alone. Prints the tally line.
  void Finish();

  uint64_t Checked() const { return checked_; }
  uint64_t Unexplained() const { return unexplained_; }
  // What it printed, for the report page: the first kMaxFindings bytes and
  // the tally line.
  const std::string& Findings() const { return findings_; }
  static constexpr size_t kMaxFindings = size_t{64} * 1024;

 private:
  // Prints one line to `out_` and keeps it for Findings().
  void Say(const char* format, ...) __attribute__((format(printf, 2, 3)));

  struct Heard {
    ble::AdvReport report;
    ble::AdvertisingData ad;
    uint64_t atUs = 0;
    uint64_t frame = 0;
  };
  struct Advertiser {
    std::optional<Heard> lastAdvertising;
    bool answered = false;         // A scan response came after lastAdvertising.
    std::optional<Heard> waiting;  // A scannable PDU its data alone did not explain.
    uint64_t waitingSequence = 0;
    std::list<uint64_t>::iterator recency;
  };

  // `remember`: what the indices remember of the device is updated, as
  // by a judgement; otherwise only looked at.
  bool Explained(const Heard& heard, const ble::AdvertisingData* other, bool remember);
  void Judge(const Heard& heard, const ble::AdvertisingData* other);
  void Report(const Heard& heard, const ble::AdvertisingData* other);
  Advertiser& AdvertiserOf(const Heard& heard);
  void EndWaits(uint64_t nowUs);
  void Take(Heard heard);

  SentFilters filters_;
  std::FILE* out_;
  std::string findings_;
  bool findingsCut_ = false;
  uint64_t checked_ = 0;
  uint64_t unexplained_ = 0;
  std::unordered_map<uint64_t, Advertiser> advertisers_;
  std::list<uint64_t> recency_;  // Least recently heard first.
  // Waiting PDUs in the order they came: advertiser key and sequence.
  std::deque<std::pair<uint64_t, uint64_t>> waits_;
  uint64_t nextSequence_ = 1;
  ble::DeviceMemories memories_{kVerifyMaxTrackedDevices};
  uint64_t judgements_ = 0;
  ble::AdvertisingData other_;  // A told judgement's other PDU, its storage reused.
  ble::AdvertisingData ad_;     // A report's data parsed by Check.
  const std::vector<ble::IndexMemory>* remembered_ = nullptr;  // Told, while checking.
};

}  // namespace scantool
