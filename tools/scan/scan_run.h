// SPDX-License-Identifier: Apache-2.0
#pragma once

// One scan through the library, as ssc-ble-scan runs it on the workstation
// and on the phone alike: open the link, send the raw commands and the scan
// start, print the reports until the scan's end, a report count or a
// signal, then stop the scan, close the link and print the summary.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SscBleClient.h"
#include "apcf_command.h"
#include "report_view.h"
#include "verify.h"

namespace scantool {

// A raw command sent `after` the scan start, or, paced, when the source
// awaits it (NoteCommandAwaited): a replay at full speed sends a capture's
// commands as its phone did, each once the timeline reaches it and the one
// before was taken.
struct TimedRaw {
  std::chrono::steady_clock::duration after;
  std::vector<uint8_t> bytes;
  bool paced = false;
};

struct ScanPlan {
  std::vector<ZyntarScanClient> clients;
  std::vector<std::vector<uint8_t>> raw;  // Sent before the scan start.
  // Filters the scan start has no type for (vendor_filters.h), and the raw
  // commands that set them up, sent right after it.
  std::vector<ble::ApcfCondition> vendorFilters;
  std::vector<std::vector<uint8_t>> afterStart;
  // Beside raw and afterStart: the option each was sent for, as typed
  // ("--raw 0157fd0112"), to name it when the controller refuses it.
  std::vector<std::string> rawTyped, afterStartTyped;
  // --verify: the filters sent, that every report is checked against.
  std::optional<SentFilters> verifyFilters;
  // Where the link tells which commands the controller applied and how it
  // answered them: --verify follows this record instead. Null: it does not.
  std::shared_ptr<const FilterRecord> answeredFilters;
  std::vector<TimedRaw> timed;  // In order of `after`; those due at once go first.
  // After `timed`, more in the same order, pulled one at a time as they fall
  // due; false after the last. Null: none.
  std::function<bool(TimedRaw&)> moreTimed;
  uint16_t scanMode = 0;
  uint64_t count = 0;  // Stop after this many reports; 0: no limit.
  // How long to scan; duration::max() scans until a count, a signal or the
  // source's end (NoteSourcePlayed) ends it.
  std::chrono::steady_clock::duration length = std::chrono::steady_clock::duration::max();
  std::string source;  // What is scanned, for the opening line.
  // The view; its CSV files are opened before the scan (TakeScanFiles) and
  // closed by RunScan.
  ViewOptions view;
  std::shared_ptr<std::FILE> reportsCsv, devicesCsv;
  std::string reportsCsvPath, devicesCsvPath;
  // A replay of a timeline this long (at speed 1), played at replaySpeed,
  // for the progress line; 0 when the scan replays none.
  double replayLengthSeconds = 0;
  double replaySpeed = 1;
  // Called from the report callback: the report's place on the source's
  // timeline. Null, or empty for a report: the time since the scan started.
  std::function<std::optional<ReportStamp>(const std::vector<uint8_t>&)> stamp;
  // --report: the scan charts its reports here and leaves its device table
  // and times; null: no page.
  std::shared_ptr<ScanRecord> record;
  // The source calls NoteScanStartStatus: without it within a few seconds
  // the scan start counts as unanswered. The phone's hub tells nothing.
  bool startStatusTold = false;
  // The source calls NoteScanStopStatus once the hub's last report after the
  // stop is delivered. Without it the link closes after a quiet spell.
  bool stopStatusTold = false;
  // After a link that did not open: where the library said why.
  std::string logHint = "see the log above";
};

// The first SIGINT, SIGTERM or SIGHUP, or a closed pipe on standard output
// (SIGPIPE), ends the scan cleanly; a second of the first three ends the
// process at once. SIGXFSZ is ignored: a write past a file-size limit fails.
void HandleSignals();

// Told by the source of the reports, from any thread, while RunScan runs:
// the hub's scan start and stop statuses, and that a one-shot timeline has
// delivered its last report.
void NoteScanStartStatus(uint32_t status);
void NoteScanStopStatus(uint32_t status);
void NoteSourcePlayed();
// The source awaits the next paced command: sent from the caller's thread
// when the scan has it. Call it without the link's lock.
void NoteCommandAwaited();

// Exit statuses.
constexpr int kExitScanned = 0;
constexpr int kExitFailed = 1;  // The link did not open, or the scan did not start.
constexpr int kExitUsage = 2;

// Returns the exit status: kExitScanned when the scan ran; kExitFailed when
// the link did not open, the scan start was refused or not answered, the
// controller refused a command sent for --raw, --manufacturer or --address
// (where the link tells its answers), or a write to an output (standard
// output too) failed; 128 plus the signal when
// one ended the scan (after a clean stop and close).
// With --verify, kExitFailed also when a report was not explained.
int RunScan(ScanPlan plan);

}  // namespace scantool
