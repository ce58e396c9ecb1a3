// SPDX-License-Identifier: Apache-2.0
#pragma once

// ssc-ble-scan --report FILE.html: one self-contained page at the end of a
// scan: what was scanned, the device table (sortable), each device's RSSI
// over time, what each filter index passed over time, and the findings of
// --explain and --verify. Charts are inline SVG written here: no library, no
// network, nothing beside the file. Every text from the radio or a file is
// escaped for HTML, and the page's one script (the table sort) is pinned by
// its hash in the page's Content-Security-Policy, so no other script runs.
//
// Memory stays bounded at any capture size: each chart keeps at most
// kMaxPointsPerSeries points, merging neighbours into min/max time buckets
// (doubling the bucket width) when a series outgrows it, and at most
// kMaxChartedDevices devices are charted (the busiest; the table lists all).

#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scantool {

class DeviceTable;

constexpr size_t kMaxPointsPerSeries = 1500;
constexpr size_t kMaxChartedDevices = 200;
// RSSI 127 is "not available": such reports are counted, not charted.
constexpr int kRssiNotAvailable = 127;

// The strip of the reports no filter index passed (delivered with no filter in force).
constexpr int kIndexNone = -1;

// One report as the page sees it.
struct PageReport {
  std::string address;
  double seconds = 0;  // On the source's timeline, as the views print it.
  int rssi = 0;
  bool scanResponse = false;
  // The filter indices that passed it; null when the source does not say
  // (a phone's hub). A report passed by several counts in each one's strip.
  const std::bitset<256>* filters = nullptr;
  uint64_t frame = 0;  // Its capture record; 0: none.
};

// Reports merged into one point: their time span and RSSI range.
struct TimeBucket {
  double first = 0;
  double last = 0;
  int minRssi = 0;
  int maxRssi = 0;
  uint64_t count = 0;
};

// A series of buckets that never holds more than kMaxPointsPerSeries: while
// it fits, one bucket per report; then buckets of a width that doubles as
// the series grows.
class BucketSeries {
 public:
  void Add(double seconds, int rssi);
  const std::vector<TimeBucket>& Buckets() const { return buckets_; }
  uint64_t Count() const { return count_; }
  bool Decimated() const { return width_ > 0; }

 private:
  void Coarsen();
  double width_ = 0;  // 0: one bucket per report.
  uint64_t count_ = 0;
  std::vector<TimeBucket> buckets_;
};

// What the page charts, collected report by report during the scan.
class ReportPageRecorder {
 public:
  void Add(const PageReport& report);

  struct DeviceSeries {
    BucketSeries adverts;
    BucketSeries scanResponses;
    uint64_t reports = 0;
    uint64_t rssiNotAvailable = 0;
  };
  const std::map<std::string, DeviceSeries>& Devices() const { return devices_; }
  // Per filter index (kIndexNone for "no index"), the reports it passed.
  const std::map<int, BucketSeries>& Filters() const { return filters_; }
  uint64_t NotCharted() const { return notCharted_; }  // Reports of devices past the cap.
  // The capture records the reports came from, first and last; 0: none.
  uint64_t FirstFrame() const { return firstFrame_; }
  uint64_t LastFrame() const { return lastFrame_; }
  double First() const { return first_; }
  double Last() const { return last_; }
  uint64_t Reports() const { return reports_; }

 private:
  std::map<std::string, DeviceSeries> devices_;
  std::map<int, BucketSeries> filters_;
  uint64_t notCharted_ = 0;
  uint64_t reports_ = 0;
  uint64_t firstFrame_ = 0;
  uint64_t lastFrame_ = 0;
  double first_ = 0;
  double last_ = 0;
};

// A row of the device table, as the summary prints it.
struct PageDeviceRow {
  std::string address;
  std::string addressType;
  std::string name;  // As heard: escaped for HTML here.
  uint64_t reports = 0;
  std::optional<int> minRssi, maxRssi;  // Empty: no report with an RSSI.
  std::optional<double> avgRssi;
  double firstSeen = 0;
  double lastSeen = 0;
  std::optional<double> intervalMs;  // Median gap of its advertising PDUs.
};

struct ReportPageData {
  std::string title = "ssc-ble-scan report";
  // Label and value pairs of the header, in order ("scanned", "span", ...).
  std::vector<std::pair<std::string, std::string>> header;
  std::vector<std::string> filtersTyped;  // The filter options as given.
  std::vector<std::string> filtersSent;   // The commands sent for them (hex), where known.
  // The filter indices in force, each with what it holds: every one gets its
  // strip, one that passed nothing included.
  std::map<int, std::string> filterLabels;
  std::vector<PageDeviceRow> devices;
  // Titled text blocks: the --explain and --verify findings.
  std::vector<std::pair<std::string, std::string>> findings;
};

// What a scan keeps for its page: filled while it runs (RunScan), written by
// the tool's main once the checks that follow the scan have run.
struct ScanRecord {
  ReportPageRecorder recorder;
  std::vector<PageDeviceRow> devices;
  std::string untabled;  // The summary's line on the devices past the table's cap; empty: none.
  std::chrono::system_clock::time_point started, ended;
  std::string verifyFindings;  // With --verify: what it printed.
  std::string source;          // What was scanned.
};

// The device table's rows, as the summary prints them.
std::vector<PageDeviceRow> PageDeviceRows(const DeviceTable& table);

// "2026-12-24 19:37:45 UTC".
std::string UtcText(std::chrono::system_clock::time_point when);

// The page's header and table for a scan that ended with `status`.
ReportPageData ScanPageData(const ScanRecord& record, std::vector<std::string> filtersTyped,
                            int status);

// Writes the page into `out` and closes it. Returns the exit status: `status`,
// or 1 (with an error line naming `path`) when a write failed after a clean scan.
int WriteReportPage(std::FILE* out, const std::string& path, const ReportPageData& data,
                    const ReportPageRecorder& recorder, int status);

// Text for HTML: &, <, >, " and ' as entities, control bytes but newline and
// tab as \xNN. Radio bytes reach here escaped already (\xNN).
std::string HtmlEscape(const std::string& text);

// The whole page.
std::string RenderReportPage(const ReportPageData& data, const ReportPageRecorder& recorder);

// The inline script's text, whose SHA-256 the page's policy names (a test
// recomputes it).
const char* ReportPageScript();

}  // namespace scantool
