// SPDX-License-Identifier: Apache-2.0
#pragma once

// A model of the sensor hub's BLE sensor, as a virtual controller models a
// Bluetooth controller: it checks each request, changes state and answers
// with an event. While a scan runs it advertises the scenario's reports that
// pass the scan's APCF filters.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "advertiser_pairing.h"
#include "capture_pacing.h"
#include "filter_set.h"
#include "scenario.h"
#include "scheduler.h"

namespace simhub {

// Status values of the scan start event (1110).
enum ScanStartStatus : uint32_t {
  kStartOk = 0,
  kStartUndecodable = 1,    // The payload is not a scan start message.
  kStartNoSettings = 2,     // No scan settings.
  kStartCountMismatch = 3,  // filter_count differs from the filters sent.
  kStartBadFilter = 4,      // A filter's HCI command is not an APCF add the hub can read.
  kStartTableFull = 5,      // With the conditions sent before, the filters exceed the table.
};
// A filter the controller refuses otherwise (a delete of what it does not
// hold, a sub-command it lacks) is kStartBadFilter too.

// Error values of the HCI send error event (1109), whose send_event is 603.
enum HciSendError : int32_t {
  kHciUndecodable = 1,    // The payload is not an HCI send message, or carries no bytes.
  kHciBadApcf = 2,        // An APCF command whose length or layout is wrong.
  kHciTableFull = 3,      // An APCF add beyond the filter table's capacity (filter_set.h).
  kHciUnknownFilter = 4,  // A delete of filtering parameters or an entry the table does not hold.
  kHciUnknownSubCommand = 5,  // An APCF sub-command the controller does not offer.
};

// The H4 Command Complete event (04 0E ...) for `opcode` with these return
// parameters; ApcfCommandComplete for opcode 0xFD57.
ble::Bytes CommandComplete(uint16_t opcode, const ble::Bytes& returnParameters);
ble::Bytes ApcfCommandComplete(const ble::Bytes& returnParameters);

struct HubOptions {
  std::shared_ptr<const Scenario> scenario;  // Null: the default scenario.
  double speed = 1.0;                        // Timeline speed factor.
  size_t maxBatch = 8;                       // Reports per advertising-results event.
  // Each scan start is followed by a standard error (130) and an HCI send
  // error (1109), for testing how a caller copes with them.
  bool errorEventsOnStart = false;
  // The APCF filter tables; zero: the scenario's (a capture's controller's
  // when it shows them), else the default (filter_set.h).
  size_t filterIndexes = 0;
  size_t entriesPerFeature = 0;  // Of every feature table.
  // The controller's profile; none: the scenario's (named, or inferred
  // from a capture's answers), else the default.
  std::optional<ControllerProfile> controller = std::nullopt;
  // A capture's own commands, sent back over the link as they come
  // (ssc-ble-scan --capture-filters), keep their place among its reports at
  // any speed: one sent early waits for the reports before it, and the
  // reports after one wait for it.
  bool paceCaptureCommands = false;
  // A hub that filters badly: this share (0 to 1) of the reports its filters
  // drop is delivered anyway, the same ones for the same seed
  // (AdvertiserPairing::SetLeak).
  double leakShare = 0;
  uint64_t leakSeed = 1;
};

// One table of the controller: its size and where that came from.
struct TableSize {
  uint8_t subCommand =
      0;             // 0x01: filter indices; the features' otherwise; 0: the pool or each index's.
  std::string name;  // "filter indices", "service data", "shared pool", "each index"
  size_t size = 0;
  std::string source;  // "default", "the scenario", "the command line", "frame 142's answer", ...
};

// The sizes the controller takes for its tables, filter indices first,
// then each feature table: the options', else the scenario's, else the
// capture's controller's, else the defaults.
std::vector<TableSize> ControllerTableSizes(const HubOptions& options);

// The controller's profile and where it came from: "the command line", "the
// scenario", "the capture's answers", "default".
struct ChosenProfile {
  ControllerProfile profile;
  std::string source;
};
ChosenProfile ControllerProfileOf(const HubOptions& options);

// What the controller answers to LE Get Vendor Capabilities: the
// capture's controller's answer when the scenario holds one, with this
// controller's filter count; else its own.
ble::Bytes VendorCapabilitiesAnswer(const Scenario& scenario, size_t filterIndexes);

// Where a report of an advertising-results event comes from.
struct ReportOrigin {
  // Its bytes, a copy: the scenario's own move or go when a scan restarts,
  // while the link may still be delivering them on another thread.
  ble::Bytes event;
  uint64_t timelineUs = 0;  // Its place on the timeline (a loop's rounds counted in).
  uint64_t frame = 0;       // A capture's record number; 0 when not replayed.
  PassReason reason = PassReason::kUnfiltered;  // Why the filters passed it.
  std::bitset<256> filters;  // The filter indices that passed it; none: unfiltered.
  // Judged as one with the advertiser's other PDU, whose AD data this is; else alone.
  bool withOther = false;
  ble::Bytes otherData;
  // What the filter indices that remember devices held of its advertiser
  // before judging it: it hangs on reports the filters dropped.
  std::vector<ble::IndexMemory> remembered;
  // The capture's last own APCF command the controller took before judging
  // it, by the command's frame: the filters it was judged by date from
  // there. 0: none (or not pacing a capture's commands).
  uint64_t commandFrame = 0;
};

// An APCF command the controller applied to its filters, with the status
// of the Command Complete that answered it. A scan start's filters are told
// once the start is taken; a refused start tells only the filter refused.
struct AppliedCommand {
  ble::HciCommand command;
  uint8_t status = 0;
  bool fromScanStart = false;
  size_t startPosition = 0;  // A scan start's: the filter's place among the start's filters.
};

class SimulatedHub {
 public:
  explicit SimulatedHub(HubOptions options = {});

  // Decodes one request envelope (hub_envelope.h) and returns the event envelopes that
  // answer it, in order. Never throws. A scan stop, and a scan start while
  // scanning, answer first with what the scan's filters passed and the hub
  // still held; with `origins`, one list per answer, as Poll gives them.
  std::vector<std::string> HandleRequest(const std::string& envelope,
                                         std::vector<std::vector<ReportOrigin>>* origins = nullptr);

  // When the next spontaneous event (advertising) is due, if any.
  std::optional<Clock::time_point> NextDue() const;
  // Advertising-results events due at `now`, in timeline order; reports the
  // filters reject are consumed without a trace. With `origins`, appends one
  // list per event: where each of its reports comes from.
  std::vector<std::string> Poll(Clock::time_point now,
                                std::vector<std::vector<ReportOrigin>>* origins = nullptr);
  // A scan runs, its one-shot timeline has no report left to take and, when
  // pacing a capture's commands, every one of them has been applied.
  bool TimelinePlayed() const;
  // The capture command the timeline has reached and waits for, as a
  // controller with a free command credit would take it; null while the
  // timeline has reports to play first, or a command sent is still to apply.
  const TimedCommand* AwaitedCaptureCommand() const;

  bool Scanning() const { return scanning_; }
  // Reports judged but held for their advertiser's scan response.
  bool HoldingReports() const { return pairing_.Holding(); }
  // Reports the leak fault delivered though the filters dropped them.
  uint64_t LeakedReports() const { return pairing_.Leaked(); }
  int32_t ScanMode() const { return scanMode_; }
  // The conditions in force: those of the last scan start and those added by
  // HCI sends since.
  size_t ConditionCount() const { return filters_.Size(); }
  const FilterSet& Filters() const { return filters_; }
  // The last scan start's filters as decoded, one per filter in the order
  // sent; none for a filter sent without a command.
  const std::vector<std::optional<ble::ApcfCondition>>& StartFilters() const {
    return startFilters_;
  }
  bool Passes(const ble::AdvertisingData& ad) const { return filters_.Matches(ad); }
  // The HCI events the controller answered commands with since the last
  // call (Command Complete, in H4 framing), oldest first. The link has no
  // message for them: the stand-in writes them to its btsnoop trace.
  std::vector<ble::Bytes> TakeControllerEvents();
  // The APCF commands applied since the last call, in the order applied:
  // the link's record of what the filters are.
  std::vector<AppliedCommand> TakeAppliedCommands();

 private:
  std::vector<std::string> HandleScanStart(const std::string& payload,
                                           std::vector<std::vector<ReportOrigin>>* origins);
  // Advertising-results events of `delivered`, at most the batch size each,
  // appended to `events` (and their origins to `origins`, when given);
  // `delivered`'s lists are moved into the origins.
  void AppendResults(std::vector<JudgedReport>& delivered, std::vector<std::string>& events,
                     std::vector<std::vector<ReportOrigin>>* origins) const;
  std::vector<std::string> HandleScanStop(std::vector<std::vector<ReportOrigin>>* origins);
  std::vector<std::string> HandleHciSend(const std::string& payload);
  // Applies one APCF command to `table` and keeps its Command Complete.
  uint8_t ApplyCommand(FilterSet& table, const ble::HciCommand& command, bool fromScan);
  // Applies the capture's commands sent whose reports before them are
  // taken, at most `limit` of them, appending the error events they cause.
  void ApplySentCaptureCommands(std::vector<std::string>& events, size_t limit = SIZE_MAX);

  HubOptions options_;
  bool scanning_ = false;
  int32_t scanMode_ = 0;
  FilterSet filters_;
  std::vector<std::optional<ble::ApcfCondition>> startFilters_;
  std::vector<ble::Bytes> controllerEvents_;
  std::vector<AppliedCommand> appliedCommands_;
  AdvertisingScheduler scheduler_;
  bool scannedOnce_ = false;
  CapturePacing pacing_;
  uint64_t windowEndFrame_ = 0;  // A capture command's answer, while its window is open.
  uint64_t commandFrame_ = 0;    // ReportOrigin::commandFrame for the reports judged now.
  AdvertiserPairing pairing_;
};

}  // namespace simhub
