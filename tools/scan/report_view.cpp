// SPDX-License-Identifier: Apache-2.0
#include "report_view.h"

#include <cstdio>

#include "adv_report.h"
#include "hex_text.h"
#include "pdu_kind.h"
#include "report_json.h"
#include "scan_options.h"

namespace scantool {

namespace {

// The fields of an extended PDU a legacy one does not have; a legacy PDU in
// an extended report has them at their fixed values, not worth a column.
std::string DescribeExtended(const ble::AdvReport& report) {
  if (!report.extended) return {};
  std::string out;
  if ((report.eventType & ble::kReservedEventTypeBits) != 0) {
    // Reserved bits set: the whole value, as btmon and tshark show it.
    char text[24];
    std::snprintf(text, sizeof(text), " evt=0x%04X", report.eventType);
    out += text;
  }
  if (!ble::DecodePduKind(report).legacy) {
    out += std::string(" phy=") + ble::PhyName(report.primaryPhy) + "/" +
           ble::PhyName(report.secondaryPhy);
    if (report.sid != ble::kNoSid) out += " sid=" + std::to_string(report.sid);
  }
  if (report.txPower != ble::kNoTxPower) out += " tx=" + std::to_string(report.txPower) + "dBm";
  if (report.periodicInterval != 0) {
    char text[32];
    std::snprintf(text, sizeof(text), " periodic=%.2fms", report.periodicInterval * 1.25);
    out += text;
  }
  return out;
}

// Time, address, address type, RSSI, PDU kind and name: the columns the
// lines of both text views share. A name never pads: it comes last but for
// the decoded fields after it.
// "   1.343s", and " #245   " after it when the capture's frame is known,
// then why the filters passed it ("own-data  ") when the source says.
std::string When(double seconds, uint64_t frame, const char* passed) {
  char text[64];
  if (frame != 0 && passed != nullptr) {
    std::snprintf(text, sizeof(text), "%8.3fs #%-6llu %-10s", seconds,
                  static_cast<unsigned long long>(frame), passed);
  } else if (frame != 0) {
    std::snprintf(text, sizeof(text), "%8.3fs #%-6llu", seconds,
                  static_cast<unsigned long long>(frame));
  } else {
    std::snprintf(text, sizeof(text), "%8.3fs", seconds);
  }
  return text;
}

// "-60", or "n/a" when the controller had no RSSI.
std::string RssiText(int rssi) { return rssi == ble::kNoRssi ? "n/a" : std::to_string(rssi); }

std::string Head(const std::string& when, const char* tag, const std::string& address,
                 const ble::AdvReport& report, const std::string& kind, const std::string& name) {
  char text[160];
  std::snprintf(text, sizeof(text), "%s  %s%s %-6s %4s dBm  %-15s ", when.c_str(), tag,
                address.c_str(), ble::AddressTypeName(report.addressType),
                RssiText(report.rssi).c_str(), kind.c_str());
  return text + (name.empty() ? std::string("-") : "\"" + name + "\"");
}

// " filter=1,3"; nothing when not known or none passed it (the hub had no
// filter in use, as the word after the frame says).
std::string DescribeFilters(const ReportStamp& stamp) {
  if (!stamp.filters || stamp.filters->none()) return {};
  return " filter=" + FilterList(*stamp.filters);
}

// A CSV field: quoted, quotes doubled, as Wireshark writes them.
// The filter index the page charts a report under: the lowest that passed it.
std::string CsvField(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void WriteCsvRow(std::FILE* file, std::initializer_list<std::string> fields) {
  std::string row;
  for (const std::string& field : fields) {
    if (!row.empty()) row += ',';
    row += CsvField(field);
  }
  row += '\n';
  std::fputs(row.c_str(), file);
}

std::string Fixed(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

const char* ChangeTag(DeviceChange change) {
  switch (change) {
    case DeviceChange::kNew:
      return "[NEW]  ";
    case DeviceChange::kName:
      return "[NAME] ";
    case DeviceChange::kRssi:
      return "[RSSI] ";
    case DeviceChange::kNone:
      break;
  }
  return "";
}

}  // namespace

std::string DescribeAd(const ble::AdvertisingData& ad) {
  std::string out;
  if (ad.flags) {
    char flags[16];
    std::snprintf(flags, sizeof(flags), " flags=%02X", *ad.flags);
    out += flags;
  }
  if (ad.txPower) out += " txlevel=" + std::to_string(*ad.txPower) + "dBm";
  const auto join = [&out](const char* label, const std::vector<ble::Bytes>& uuids) {
    if (uuids.empty()) return;
    out += std::string(" ") + label + "=";
    for (size_t i = 0; i < uuids.size(); ++i)
      out += (i != 0 ? "," : "") + ble::FormatUuid(uuids[i]);
  };
  join("uuid16", ad.services16);
  join("uuid32", ad.services32);
  join("uuid128", ad.services128);
  join("solicit16", ad.solicited16);
  join("solicit32", ad.solicited32);
  join("solicit128", ad.solicited128);
  for (const ble::ServiceData& sd : ad.serviceData) {
    out += " sd=" + ble::FormatUuid(sd.uuid) + ":" + ble::ToHex(sd.data);
  }
  if (ad.manufacturerId) {
    char id[8];
    std::snprintf(id, sizeof(id), "%04X", *ad.manufacturerId);
    out += std::string(" mfr=") + id + ":" + ble::ToHex(ad.manufacturerData);
  }
  return out;
}

const char kReportsCsvHeader[] =
    "\"No.\",\"Time\",\"Frame\",\"Filters\",\"Address\",\"Address type\",\"RSSI\",\"PDU\","
    "\"Event type\",\"Name\",\"Fields\",\"Data\"\n";
const char kDevicesCsvHeader[] =
    "\"Address\",\"Address type\",\"Reports\",\"RSSI min\",\"RSSI avg\",\"RSSI max\","
    "\"First seen\",\"Last seen\",\"Interval (ms)\",\"Name\"\n";

std::string FilterList(const std::bitset<256>& filters) {
  std::string out;
  for (size_t i = 0; i < filters.size(); ++i) {
    if (!filters.test(i)) continue;
    if (!out.empty()) out += ',';
    out += std::to_string(i);
  }
  return out;
}

std::string Counted(uint64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

void ReportView::ClearProgress() {
  if (!progressShown_) return;
  std::fputs("\r\033[K", out_);
  progressShown_ = false;
}

ReportView::ReportView(const ViewOptions& options, bool terminal, std::FILE* out,
                       std::FILE* warnings)
    : options_(options), terminal_(terminal), out_(out), warnings_(warnings) {
  if (options_.reportsCsv != nullptr) std::fputs(kReportsCsvHeader, options_.reportsCsv);
}

void ReportView::Warn(const ble::CheckedReports& checked, const ReportStamp& stamp) {
  ++faultyEvents_;
  // A capture's faulty event is named once, by its frame.
  if (stamp.frame != 0 && stamp.frame == lastWarnedFrame_) return;
  lastWarnedFrame_ = stamp.frame;
  const std::string where = stamp.frame != 0 ? "frame " + std::to_string(stamp.frame)
                                             : "report event at " + Fixed(stamp.seconds, 3) + "s";
  std::fprintf(warnings_, "warning: %s: %s\n", where.c_str(),
               ble::DescribeReportFault(checked).c_str());
}

void ReportView::PrintReport(const ble::AdvReport& report, const ReportStamp& stamp) {
  const ble::AdvertisingData ad = ble::ParseAdvertisingData(report.data.data(), report.data.size());
  const std::string address = ble::FormatAddress(report.address);
  const std::string kind = ble::PduKindName(report);
  // A name is whatever an advertiser chose to send: escaped before it
  // reaches the terminal, here and in the summary.
  const std::string name = Printable(ad.completeName.value_or(ad.shortName.value_or("")));
  const bool advertising = !ble::DecodePduKind(report).scanResponse;
  const DeviceChange change = devices_.Add({address, ble::AddressTypeName(report.addressType), kind,
                                            name, report.rssi, stamp.seconds, advertising});
  ++reports_;
  if (recorder_ != nullptr) {
    recorder_->Add({address, stamp.seconds, report.rssi, !advertising,
                    stamp.filters ? &*stamp.filters : nullptr, stamp.frame});
  }
  const std::string when = When(stamp.seconds, options_.showOrigin ? stamp.frame : 0, stamp.passed);
  switch (options_.mode) {
    case ViewMode::kLines:
      std::fprintf(out_, "%s%s%s%s\n", Head(when, "", address, report, kind, name).c_str(),
                   DescribeExtended(report).c_str(), DescribeAd(ad).c_str(),
                   options_.showOrigin ? DescribeFilters(stamp).c_str() : "");
      break;
    case ViewMode::kDevices:
      if (change == DeviceChange::kNone) break;
      // The device's name, not this report's: a scan response may carry it alone.
      std::fprintf(
          out_, "%s\n",
          Head(when, ChangeTag(change), address, report, kind, devices_.Devices().at(address).name)
              .c_str());
      break;
    case ViewMode::kJson:
      std::fprintf(
          out_, "%s\n",
          ReportJson(report, ad, stamp.seconds, stamp.passed, stamp.frame, stamp.filters).c_str());
      break;
  }
  if (options_.reportsCsv != nullptr) {
    char eventType[8];
    std::snprintf(eventType, sizeof(eventType), "0x%04X", report.eventType);
    std::string fields = DescribeExtended(report) + DescribeAd(ad);
    if (!fields.empty()) fields.erase(0, 1);  // Its leading space.
    WriteCsvRow(options_.reportsCsv,
                {std::to_string(reports_), Fixed(stamp.seconds, 6),
                 stamp.frame != 0 ? std::to_string(stamp.frame) : "",
                 stamp.filters ? FilterList(*stamp.filters) : "", address,
                 ble::AddressTypeName(report.addressType),
                 report.rssi == ble::kNoRssi ? "" : std::to_string(report.rssi), kind, eventType,
                 name, fields, ble::ToHex(report.data)});
  }
}

void ReportView::Print(const std::vector<uint8_t>& bytes, const ReportStamp& stamp) {
  const ble::CheckedReports checked = ble::ParseReportEventChecked(bytes.data(), bytes.size());
  ClearProgress();
  if (checked.fault != ble::ReportFault::kNone) Warn(checked, stamp);
  if (checked.reports.empty()) {
    if (options_.mode == ViewMode::kJson) {
      std::fprintf(out_, "%s\n", NotAReportJson(bytes, stamp.seconds).c_str());
    } else {
      std::fprintf(out_, "%s  (not an advertising report: %s)\n",
                   When(stamp.seconds, options_.showOrigin ? stamp.frame : 0, stamp.passed).c_str(),
                   ble::ToHex(bytes.data(), bytes.size()).c_str());
    }
    ++reports_;
  }
  for (const ble::AdvReport& report : checked.reports) {
    if (options_.maxReports != 0 && reports_ >= options_.maxReports) break;
    // An RSSI the controller did not measure is below any minimum.
    if (options_.minRssi && (report.rssi == ble::kNoRssi || report.rssi < *options_.minRssi)) {
      continue;
    }
    PrintReport(report, stamp);
  }
  if (options_.flushEachEvent) std::fflush(out_);
}

void ReportView::ShowProgress(const Progress& progress) {
  if (!terminal_ || options_.mode == ViewMode::kJson) return;
  std::string text = "\r\033[K[";
  char part[96];
  if (progress.replayLengthSeconds > 0) {
    std::snprintf(part, sizeof(part), "replay %.1f of %.1f s, ", progress.replaySeconds,
                  progress.replayLengthSeconds);
    text += part;
  }
  text += Counted(reports_, "report") + " from " + Counted(devices_.Devices().size(), "device");
  std::snprintf(part, sizeof(part), ", %.1f s]", progress.elapsedSeconds);
  text += part;
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
  progressShown_ = true;
}

void ReportView::PrintSummary() {
  ClearProgress();
  std::FILE* out = options_.mode == ViewMode::kJson ? stderr : out_;
  const std::vector<DeviceRow> rows = DeviceRows(devices_, options_.sort);
  std::fprintf(out, "\n%s from %s\n", Counted(reports_, "report").c_str(),
               Counted(rows.size(), "device").c_str());
  if (faultyEvents_ != 0) {
    std::fprintf(out, "%s with a fault (see the warnings)\n",
                 Counted(faultyEvents_, "report event").c_str());
  }
  if (options_.devicesCsv != nullptr) std::fputs(kDevicesCsvHeader, options_.devicesCsv);
  if (!rows.empty()) {
    // The name last: however long, it moves no column.
    std::fprintf(out, "%-17s  %-6s %8s %5s %6s %5s %10s %10s %9s  %s\n", "device", "type",
                 "reports", "min", "avg", "max", "first", "last", "interval", "name");
  }
  for (const DeviceRow& row : rows) {
    const DeviceStats& stats = *row.stats;
    const std::optional<double> interval = stats.Interval();
    const std::string min = stats.HasRssi() ? std::to_string(stats.minRssi) : "n/a";
    const std::string avg = stats.HasRssi() ? Fixed(stats.AverageRssi(), 1) : "n/a";
    const std::string max = stats.HasRssi() ? std::to_string(stats.maxRssi) : "n/a";
    const std::string intervalText = interval ? Fixed(*interval * 1000, 1) + "ms" : "-";
    std::fprintf(out, "%-17s  %-6s %8llu %5s %6s %5s %9.3fs %9.3fs %9s  %s\n", row.address->c_str(),
                 stats.addressType.c_str(), static_cast<unsigned long long>(stats.reports),
                 min.c_str(), avg.c_str(), max.c_str(), stats.firstSeen, stats.lastSeen,
                 intervalText.c_str(), stats.name.empty() ? "-" : stats.name.c_str());
    if (options_.devicesCsv != nullptr) {
      WriteCsvRow(options_.devicesCsv,
                  {*row.address, stats.addressType, std::to_string(stats.reports),
                   stats.HasRssi() ? min : "", stats.HasRssi() ? avg : "",
                   stats.HasRssi() ? max : "", Fixed(stats.firstSeen, 6), Fixed(stats.lastSeen, 6),
                   interval ? Fixed(*interval * 1000, 3) : "", stats.name});
    }
  }
  std::fflush(out);
}

}  // namespace scantool
