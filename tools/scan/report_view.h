// SPDX-License-Identifier: Apache-2.0
#pragma once

// What ssc-ble-scan prints of the reports it takes: a line per advertising
// report (the default), a line per device when it is new or changes
// (--devices), or a JSON object per report (--json); a progress line on a
// terminal, and a summary per device at the end. Depends on the BLE codecs
// only, so the tool on the phone prints exactly what the workstation's does.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ad_data.h"
#include "device_table.h"
#include "report_page.h"

namespace scantool {

enum class ViewMode { kLines, kDevices, kJson };

// The decoded AD fields of a report line: flags, TX power level, UUID
// lists, service data and manufacturer data (names are printed apart,
// escaped).
std::string DescribeAd(const ble::AdvertisingData& ad);

// "1 report", "2 reports".
std::string Counted(uint64_t count, const char* noun);

// Where a replay is, for the progress line; length 0 when the scan is no
// replay of a timeline.
struct Progress {
  double elapsedSeconds = 0;
  double replaySeconds = 0;
  double replayLengthSeconds = 0;
};

// Not thread-safe: the caller serialises the calls.
class ReportView {
 public:
  // `terminal`: `out` is a terminal, where the progress line is kept at the
  // bottom. The JSON view keeps `out` for JSON alone: its summary goes to
  // standard error.
  ReportView(ViewMode mode, bool terminal, std::FILE* out = stdout)
      : mode_(mode), terminal_(terminal), out_(out) {}

  // Prints the report event `bytes`, `seconds` into the scan (or into the
  // capture it comes from, then with its `frame` number unless 0), and
  // counts it.
  // `frame`: the report's capture record, printed when not 0, and after it
  // `passed`, why the filters passed the report, when the source says.
  void Print(const std::vector<uint8_t>& bytes, double seconds, uint64_t frame = 0,
             const char* passed = nullptr);
  // Redraws the progress line; nothing unless on a terminal, or in JSON.
  void ShowProgress(const Progress& progress);
  // Each report printed from now on is charted by `recorder` too (null: none).
  void RecordInto(ReportPageRecorder* recorder) { recorder_ = recorder; }
  uint64_t Reports() const { return reports_; }
  const DeviceTable& Devices() const { return devices_; }
  void PrintSummary();

 private:
  void ClearProgress();

  ViewMode mode_;
  bool terminal_;
  std::FILE* out_;
  bool progressShown_ = false;
  uint64_t reports_ = 0;
  DeviceTable devices_;
  ReportPageRecorder* recorder_ = nullptr;
};

}  // namespace scantool
