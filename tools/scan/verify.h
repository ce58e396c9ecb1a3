// SPDX-License-Identifier: Apache-2.0
#pragma once

// --verify: every report the hub delivers is checked against the filters the
// tool sent it, by the controller's matching rule (ble/apcf_match.h), so that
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
// What is not followed: RSSI-dependent on-found state (an on-found index
// explains a report at or above the lower of its thresholds) and service
// data change (taken as changed).

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "SscBleClient.h"
#include "ad_data.h"
#include "adv_report.h"
#include "apcf_command.h"

namespace scantool {

// The hub's wait for a scan response, in the reports' own time.
constexpr uint64_t kVerifyResponseWaitUs = 10000;
constexpr size_t kVerifyMaxAdvertisers = 1024;

// The filter table the tool sent: entries and filtering parameters per
// index, and whether filtering is on.
class SentFilters {
 public:
  // Every scan client's condition (under its index) and every --manufacturer
  // or --address filter with the parameters the tool sends for its index.
  SentFilters(const std::vector<ZyntarScanClient>& clients,
              const std::vector<ble::ApcfCondition>& vendor);
  // A raw command sent before or after the scan start: APCF adds of entries
  // and filtering parameters, and enable, are followed; returns an error
  // message for an APCF command that is not (a delete or a clear), empty
  // otherwise. Other HCI commands are ignored.
  std::string Apply(const std::vector<uint8_t>& rawCommand);

  struct Index {
    uint8_t index = 0;
    std::optional<ble::ApcfFilterParameters> parameters;
    std::vector<ble::ApcfCondition> conditions;
  };
  const std::vector<Index>& Indexes() const { return indexes_; }
  bool Enabled() const { return enabled_; }

 private:
  Index& At(uint8_t index);

  std::vector<Index> indexes_;
  bool enabled_ = true;
};

class ReportVerifier {
 public:
  explicit ReportVerifier(SentFilters filters, std::FILE* out = stderr)
      : filters_(std::move(filters)), out_(out) {}

  // Checks each report of the H4 report event `bytes`; `seconds` is its
  // time on the source's timeline, `frame` its capture record (0: none).
  void Check(const std::vector<uint8_t>& bytes, double seconds, uint64_t frame);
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

  bool Explained(const Heard& heard, const ble::AdvertisingData* other) const;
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
};

}  // namespace scantool
