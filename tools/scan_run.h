#pragma once

// One scan through the library, as ssc-ble-scan runs it on the workstation
// and on the phone alike: open the link, send the raw commands and the scan
// start, print the reports until the scan's end, a report count or a
// signal, then stop the scan, close the link and print the summary.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "SscBleClient.h"

namespace scantool {

// A raw command sent `after` the scan start.
struct TimedRaw {
  std::chrono::steady_clock::duration after;
  std::vector<uint8_t> bytes;
};

struct ScanPlan {
  std::vector<ZyntarScanClient> clients;
  std::vector<std::vector<uint8_t>> raw;  // Sent before the scan start.
  std::vector<TimedRaw> timed;            // In order of `after`; those due at once go first.
  uint16_t scanMode = 0;
  uint64_t count = 0;  // Stop after this many reports; 0: no limit.
  // How long to scan; duration::max() scans until a count or a signal ends it.
  std::chrono::steady_clock::duration length = std::chrono::steady_clock::duration::max();
  std::string source;  // What is scanned, for the opening line.
};

// The first SIGINT or SIGTERM ends the scan cleanly; a second ends the
// process at once.
void HandleSignals();

// Returns the exit status: 0 when the scan ran, 1 when the link did not open.
int RunScan(ScanPlan plan);

}  // namespace scantool
