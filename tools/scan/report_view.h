// SPDX-License-Identifier: Apache-2.0
#pragma once

// What ssc-ble-scan prints of the reports it takes: a line per advertising
// report (the default), a line per device when it is new or changes
// (--devices), or a JSON object per report (--json); a progress line on a
// terminal, and a summary per device at the end. Each report is decoded
// once into a value (DeliveredReport) that every view, a sink, takes: the
// lines, the device table and its summary, the progress line, the faulty
// events' warnings, the CSV files, the report page's charts, and any the
// caller adds (--verify). Depends on the BLE codecs only, so the tool on
// the phone prints exactly what the workstation's does.

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ad_data.h"
#include "adv_report.h"
#include "apcf_judge.h"
#include "beacons.h"
#include "device_table.h"
#include "report_page.h"

namespace scantool {

enum class ViewMode { kLines, kDevices, kJson };

// The decoded AD fields of a report line: flags, TX power level, UUID
// lists, service data and manufacturer data (names are printed apart,
// escaped).
std::string DescribeAd(const ble::AdvertisingData& ad);
// DescribeAd onto the end of `out`.
void AppendAdFields(std::string& out, const ble::AdvertisingData& ad);

// " beacon=ibeacon uuid=... major=1 minor=2 power1m=-59dBm", and the like
// for each Eddystone frame, onto the end of `out`.
void AppendBeacon(std::string& out, const ble::Beacon& beacon);

// "1 report", "2 reports".
std::string Counted(uint64_t count, const char* noun);

// The summary's line on the devices past the table's cap, "12 more devices
// heard, not tabled (30 reports)"; empty when there were none.
std::string UntabledText(const DeviceTable& table);

// Where a replay is, for the progress line; length 0 when the scan is no
// replay of a timeline.
struct Progress {
  double elapsedSeconds = 0;
  double replaySeconds = 0;
  double replayLengthSeconds = 0;
};

// What is known of a report beyond its bytes. The workstation's source
// knows where it lies in a capture and which filter indices passed it; the
// phone's hub tells neither, and the views do without.
struct ReportStamp {
  double seconds = 0;  // A capture's time since its first frame, or the timeline's.
  uint64_t frame = 0;  // The capture's frame number; 0: none.
  // Why the source's filters passed it ("own-data", "other-pdu", "leaked",
  // "unfiltered"); null when the source does not say.
  const char* passed = nullptr;
  // The filter indices that passed it (none set: the hub filtered nothing);
  // empty when not known.
  std::optional<std::bitset<256>> filters;
  // Whether the source tells what its filters judged the report with: then
  // `otherData` is the AD data of the advertiser's other PDU it judged the
  // report with as one (null: alone), and `remembered` what its filter
  // indices held of the device before. Valid while the report is handled.
  bool judgementTold = false;
  const ble::Bytes* otherData = nullptr;
  const std::vector<ble::IndexMemory>* remembered = nullptr;
  // The frame of the capture's own APCF command (replayed) that the filters
  // judging it date from; 0: none, or not told.
  uint64_t commandFrame = 0;
};

// The indices set in `filters`, "1,3"; "" when none is.
std::string FilterList(const std::bitset<256>& filters);
void AppendFilterList(std::string& out, const std::bitset<256>& filters);

struct ViewOptions {
  ViewMode mode = ViewMode::kLines;
  // Reports below this RSSI, and those without one, are neither shown nor
  // counted.
  std::optional<int> minRssi;
  DeviceSort sort = DeviceSort::kAddress;  // Of the summary and the devices CSV.
  bool showOrigin = false;                 // Frame, filter indices and beacons on each line.
  // The output takes UTF-8: names' characters beyond ASCII shown as they
  // are; else as \xNN. The CSV files keep UTF-8 either way.
  bool utf8 = false;
  // Filters were in force: the summary says its intervals are those of the
  // reports delivered, which a filter may thin out.
  bool filtered = false;
  uint64_t maxReports = 0;  // Show no more than these; 0: no limit.
  // Each report event reaches the output as it comes, for a pipe that
  // watches a live scan. Off (a replay played at once), the output is
  // written in blocks, and what is left at the summary.
  bool flushEachEvent = true;
  // A row per report shown, and the summary's table; null: none. Owned by the caller.
  std::FILE* reportsCsv = nullptr;
  std::FILE* devicesCsv = nullptr;
};

// The CSV files' first rows: Wireshark's "Export Packet Dissections as
// CSV" shape, a header row and every field quoted.
extern const char kReportsCsvHeader[];
extern const char kDevicesCsvHeader[];

// The summary's line under its table when filters were in force: a device's
// interval is the median gap of what was delivered, not of all it sent.
extern const char kFilteredIntervalNote[];

// A CSV field: quoted, quotes doubled, as Wireshark writes them; a text
// cell a spreadsheet would read as a formula led by a quote mark.
std::string CsvField(const std::string& text);

// Every default but the mode.
inline ViewOptions OptionsOf(ViewMode mode) {
  ViewOptions options;
  options.mode = mode;
  return options;
}

// One delivered report, decoded once: the value every view takes.
struct DeliveredReport {
  const ble::AdvReport& report;
  const ble::AdvertisingData& ad;
  const ReportStamp& stamp;
  // Shown: within --min-rssi and the report limit. The fields below are
  // set for shown reports only.
  bool shown = false;
  const Sighting* sighting = nullptr;  // Its columns: address, type, PDU kind, name as printed.
  uint64_t number = 0;                 // Its place among the reports shown, from 1.
  // Its decoded fields as the line and the CSV write them, each led by a
  // space: written once for both. Empty unless one of them is a view.
  std::string_view fields = {};
};

// A view of the reports. A sink of every report takes those not shown
// too (checks of the source); the others only the shown ones, in order.
// Each call goes to the sinks in the order they were listed.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void Take(const DeliveredReport& delivered) = 0;
  // A report event that holds no advertising report (shown ones only).
  virtual void TakeNotAReport(const std::vector<uint8_t>& /*bytes*/, const ReportStamp& /*stamp*/) {
  }
  // Each report event, before its reports: `checked` says whether it has a
  // fault (its intact reports follow).
  virtual void TakeEvent(const ble::CheckedReports& /*checked*/, const ReportStamp& /*stamp*/) {}
  // Where the scan is, a few times a second.
  virtual void ShowProgress(const Progress& /*progress*/) {}
  // The scan is over: what a view says at the end.
  virtual void Finish() {}
};

class DeviceSummary;

// Not thread-safe: the caller serialises the calls.
class ReportView {
 public:
  // `terminal`: `out` is a terminal, where the progress line is kept at the
  // bottom. The JSON view keeps `out` for JSON alone: its summary and
  // warnings go to standard error, as every view's warnings do.
  ReportView(ViewMode mode, bool terminal, std::FILE* out = stdout)
      : ReportView(OptionsOf(mode), terminal, out) {}
  ReportView(const ViewOptions& options, bool terminal, std::FILE* out = stdout,
             std::FILE* warnings = stderr);
  ~ReportView();
  ReportView(const ReportView&) = delete;
  ReportView& operator=(const ReportView&) = delete;

  // Prints the report event `bytes` and counts what it showed of it: each
  // report (those --min-rssi lets through), or the event when it holds
  // none. A faulty event's intact reports are shown, with one warning.
  void Print(const std::vector<uint8_t>& bytes, const ReportStamp& stamp);
  // `seconds` into the scan (or into the capture it comes from, then with
  // its `frame` number unless 0).
  // `passed`: why the filters passed it, when the source says.
  void Print(const std::vector<uint8_t>& bytes, double seconds, uint64_t frame = 0,
             const char* passed = nullptr) {
    Print(bytes, ReportStamp{seconds, frame, passed, std::nullopt});
  }
  // Redraws the progress line; nothing unless on a terminal, or in JSON.
  void ShowProgress(const Progress& progress);
  // Each report printed from now on is charted into `record`'s page too,
  // which takes the device table at the end (null: none).
  void RecordInto(ScanRecord* record);
  // One more view, which the caller owns and keeps while the view takes
  // reports; `everyReport`: it takes the reports not shown too.
  void AddSink(ReportSink* sink, bool everyReport = false);
  uint64_t Reports() const { return reports_; }
  // The summary, the devices CSV's rows, and every view's last word.
  void PrintSummary();

 private:
  void PrintReport(const ble::AdvReport& report, const ReportStamp& stamp, bool shown);
  // Lists a sink of the shown reports, which the view owns.
  void Own(std::unique_ptr<ReportSink> sink);

  ViewOptions options_;
  std::FILE* out_;
  uint64_t reports_ = 0;
  std::vector<std::unique_ptr<ReportSink>> owned_;
  std::vector<ReportSink*> shownSinks_;
  std::vector<ReportSink*> everySinks_;
  const DeviceSummary* summary_ = nullptr;  // The device table the page takes.
  // Per report event and report, kept so that their storage is reused: the
  // event's reports, a report's decoded AD and its columns.
  ble::CheckedReports checked_;
  Sighting sighting_;
  // A payload decoded, with the text the views write of it: kept for the
  // payloads heard last, which a stream's advertisers repeat.
  struct DecodedAd {
    bool valid = false;
    ble::AdvertisingData ad;
    std::string name;  // Printable, as the views keep it.
    bool described = false;
    std::string fields;  // As AppendAdFields writes them.
  };
  static constexpr size_t kDecodedAds = 64;
  DecodedAd& Decoded(const ble::Bytes& data);
  std::vector<DecodedAd> decoded_ = std::vector<DecodedAd>(kDecodedAds);
  std::string fields_;
  bool wantFields_ = false;  // Whether a view writes the decoded fields.
};

}  // namespace scantool
