// SPDX-License-Identifier: Apache-2.0
#include "report_view.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "adv_report.h"
#include "beacons.h"
#include "hex_text.h"
#include "number_text.h"
#include "pdu_kind.h"
#include "report_json.h"
#include "scan_options.h"

namespace scantool {

namespace {

// `value` in decimal, written into `text`.
std::string_view Decimal(char (&text)[24], long long value) {
  const std::to_chars_result end = std::to_chars(text, text + sizeof(text), value);
  return {text, static_cast<size_t>(end.ptr - text)};
}

void AppendDecimal(std::string& out, long long value) {
  char text[24];
  out.append(Decimal(text, value));
}

// `value` in upper-case hex, `digits` wide (up to 8), as %0*X writes one
// that fits; returns the end.
char* WriteUpperHex(char* out, unsigned value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    *out++ = kDigits[(value >> shift) & 0xFU];
  return out;
}

void AppendUpperHex(std::string& out, unsigned value, int digits) {
  char text[8];
  out.append(text, WriteUpperHex(text, value, digits));
}

// The fields of an extended PDU a legacy one does not have; a legacy PDU in
// an extended report has them at their fixed values, not worth a column.
void AppendExtended(std::string& out, const ble::AdvReport& report) {
  if (!report.extended) return;
  if ((report.eventType & ble::kReservedEventTypeBits) != 0) {
    // Reserved bits set: the whole value, as btmon and tshark show it.
    out += " evt=0x";
    AppendUpperHex(out, report.eventType, 4);
  }
  if (!ble::DecodePduKind(report).legacy) {
    out += " phy=";
    out += ble::PhyName(report.primaryPhy);
    out += '/';
    out += ble::PhyName(report.secondaryPhy);
    if (report.sid != ble::kNoSid) {
      out += " sid=";
      AppendDecimal(out, report.sid);
    }
  }
  if (report.txPower != ble::kNoTxPower) {
    out += " tx=";
    AppendDecimal(out, report.txPower);
    out += "dBm";
  }
  if (report.periodicInterval != 0) {
    out += " periodic=";
    AppendFixed(out, report.periodicInterval * 1.25, 2);
    out += "ms";
  }
}

// Time, address, address type, RSSI, PDU kind and name: the columns the
// lines of both text views share. A name never pads: it comes last but for
// the decoded fields after it.
// "   1.343s", and " #245   " after it when the capture's frame is known,
// then why the filters passed it ("own-data  ") when the source says.
void AppendWhen(std::string& out, double seconds, uint64_t frame, const char* passed) {
  AppendFixed(out, seconds, 3, 8);
  out += 's';
  if (frame == 0) return;
  out += " #";
  char digits[24];
  AppendPadded(out, Decimal(digits, static_cast<long long>(frame)), 6, true);
  if (passed == nullptr) return;
  out += ' ';
  AppendPadded(out, passed, 10, true);
}

std::string When(double seconds, uint64_t frame, const char* passed) {
  std::string out;
  AppendWhen(out, seconds, frame, passed);
  return out;
}

// The columns after the time; the RSSI "-60", or "n/a" when the controller
// had none.
void AppendHead(std::string& out, const char* tag, const std::string& address,
                const ble::AdvReport& report, const std::string& kind, const std::string& name) {
  out += "  ";
  out += tag;
  out += address;
  out += ' ';
  AppendPadded(out, ble::AddressTypeName(report.addressType), 6, true);
  out += ' ';
  char digits[24];
  AppendPadded(out, report.rssi == ble::kNoRssi ? "n/a" : Decimal(digits, report.rssi), 4, false);
  out += " dBm  ";
  AppendPadded(out, kind, 15, true);
  out += ' ';
  if (name.empty()) {
    out += '-';
  } else {
    out += '"';
    out += name;
    out += '"';
  }
}

// " filter=1,3"; nothing when not known or none passed it (the hub had no
// filter in use, as the word after the frame says). Then " apcf=#812" where
// the source tells the capture's command the filters date from.
void AppendFilters(std::string& out, const ReportStamp& stamp) {
  if (stamp.filters && stamp.filters->any()) {
    out += " filter=";
    AppendFilterList(out, *stamp.filters);
  }
  if (stamp.commandFrame == 0) return;
  out += " apcf=#";
  out += std::to_string(stamp.commandFrame);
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

void AppendHexArray(std::string& out, const uint8_t* data, size_t size) {
  ble::AppendHex(out, data, size);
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
    case DeviceChange::kUntabled:
      break;
  }
  return "";
}

}  // namespace

std::string DescribeAd(const ble::AdvertisingData& ad) {
  std::string out;
  AppendAdFields(out, ad);
  return out;
}

void AppendAdFields(std::string& out, const ble::AdvertisingData& ad) {
  if (ad.flags) {
    out += " flags=";
    AppendUpperHex(out, *ad.flags, 2);
  }
  if (ad.txPower) {
    out += " txlevel=";
    AppendDecimal(out, *ad.txPower);
    out += "dBm";
  }
  const auto join = [&out](const char* label, const std::vector<ble::AdBytes>& uuids) {
    if (uuids.empty()) return;
    out += ' ';
    out += label;
    out += '=';
    for (size_t i = 0; i < uuids.size(); ++i) {
      if (i != 0) out += ',';
      ble::AppendUuid(out, uuids[i].data(), uuids[i].size());
    }
  };
  join("uuid16", ad.services16);
  join("uuid32", ad.services32);
  join("uuid128", ad.services128);
  join("solicit16", ad.solicited16);
  join("solicit32", ad.solicited32);
  join("solicit128", ad.solicited128);
  for (const ble::ServiceData& sd : ad.serviceData) {
    out += " sd=";
    ble::AppendUuid(out, sd.uuid.data(), sd.uuid.size());
    out += ':';
    ble::AppendHex(out, sd.data.data(), sd.data.size());
  }
  if (ad.manufacturerId) {
    out += " mfr=";
    AppendUpperHex(out, *ad.manufacturerId, 4);
    out += ':';
    ble::AppendHex(out, ad.manufacturerData.data(), ad.manufacturerData.size());
  }
}

void AppendBeacon(std::string& out, const ble::Beacon& beacon) {
  out += " beacon=";
  out += ble::BeaconKindName(beacon.kind);
  const auto power = [&out](const char* key, int value) {
    out += ' ';
    out += key;
    out += '=';
    AppendDecimal(out, value);
    out += "dBm";
  };
  switch (beacon.kind) {
    case ble::BeaconKind::kIBeacon:
      out += " uuid=" + ble::FormatBeaconUuid(beacon) + " major=";
      AppendDecimal(out, beacon.major);
      out += " minor=";
      AppendDecimal(out, beacon.minor);
      power("power1m", beacon.measuredPower);
      break;
    case ble::BeaconKind::kEddystoneUid:
      out += " namespace=";
      AppendHexArray(out, beacon.eddystoneNamespace.data(), beacon.eddystoneNamespace.size());
      out += " instance=";
      AppendHexArray(out, beacon.instance.data(), beacon.instance.size());
      power("tx0m", beacon.txPower0m);
      break;
    case ble::BeaconKind::kEddystoneUrl:
      // The URL is the beacon's bytes: escaped like a name.
      out += " url=\"";
      ble::AppendPrintable(out, beacon.url);
      out += '"';
      power("tx0m", beacon.txPower0m);
      break;
    case ble::BeaconKind::kEddystoneTlm:
      if (beacon.tlmVersion != 0) {
        out += " encrypted";
        break;
      }
      out += " battery=";
      if (beacon.batteryMv) {
        AppendDecimal(out, *beacon.batteryMv);
        out += "mV";
      } else {
        out += "n/a";
      }
      out += " temp=";
      if (beacon.temperatureC) {
        AppendFixed(out, *beacon.temperatureC, 2);
        out += 'C';
      } else {
        out += "n/a";
      }
      out += " adv=";
      AppendDecimal(out, beacon.advertisingCount);
      out += " uptime=";
      AppendFixed(out, beacon.uptimeTenths / 10.0, 1);
      out += 's';
      break;
    case ble::BeaconKind::kEddystoneEid:
      out += " eid=";
      AppendHexArray(out, beacon.eid.data(), beacon.eid.size());
      power("tx0m", beacon.txPower0m);
      break;
  }
}

const char kReportsCsvHeader[] =
    "\"No.\",\"Time\",\"Frame\",\"Filters\",\"Address\",\"Address type\",\"RSSI\",\"PDU\","
    "\"Event type\",\"Name\",\"Fields\",\"Data\"\n";
const char kDevicesCsvHeader[] =
    "\"Address\",\"Address type\",\"Reports\",\"RSSI min\",\"RSSI avg\",\"RSSI max\","
    "\"First seen\",\"Last seen\",\"Interval (ms)\",\"Name\"\n";

namespace {

// A number as the CSV's numeric columns write it: "-60", "-71.5".
bool IsNumber(const std::string& text) {
  size_t at = text[0] == '-' ? 1 : 0;
  size_t digits = 0;
  const auto isDigit = [&text](size_t i) {
    return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0;
  };
  for (; isDigit(at); ++at) ++digits;
  if (at < text.size() && text[at] == '.') {
    for (++at; isDigit(at); ++at) ++digits;
  }
  return digits != 0 && at == text.size();
}

}  // namespace

std::string CsvField(const std::string& text) {
  std::string out = "\"";
  // A text cell that a spreadsheet would read as a formula (=, +, -, @, tab
  // or carriage return first) is led by a quote mark, as OWASP advises;
  // numbers stay numbers.
  if (!text.empty() && std::strchr("=+-@\t\r", text[0]) != nullptr && !IsNumber(text)) {
    out += '\'';
  }
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string FilterList(const std::bitset<256>& filters) {
  std::string out;
  AppendFilterList(out, filters);
  return out;
}

void AppendFilterList(std::string& out, const std::bitset<256>& filters) {
  if (filters.none()) return;  // Most reports, with no filter in use.
  bool first = true;
  for (size_t i = 0; i < filters.size(); ++i) {
    if (!filters.test(i)) continue;
    if (!first) out += ',';
    first = false;
    AppendDecimal(out, static_cast<long long>(i));
  }
}

std::string Counted(uint64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string UntabledText(const DeviceTable& table) {
  if (table.UntabledReports() == 0) return {};
  return std::string(table.UntabledFloor() ? "at least " : "") +
         Counted(table.UntabledDevices(), "more device") + " heard, not tabled (" +
         Counted(table.UntabledReports(), "report") + ")";
}

namespace {

// A name as kept (UTF-8), for a line: in ASCII unless the output takes
// UTF-8; `scratch` holds the ASCII form.
const std::string& ShownName(const std::string& name, bool utf8, std::string& scratch) {
  if (utf8 || std::all_of(name.begin(), name.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return name;
  }
  scratch = ble::AsciiOnly(name);
  return scratch;
}

// --- The views ---------------------------------------------------------

// A view that writes a line per report to `out`, its storage kept from one
// report to the next.
class LineSink : public ReportSink {
 public:
  explicit LineSink(std::FILE* out) : out_(out) {}

 protected:
  void Write() {
    if (line_.empty()) return;
    line_ += '\n';
    std::fwrite(line_.data(), 1, line_.size(), out_);
  }
  std::FILE* out_;
  std::string line_;
};

// The text views: a report event without a report is a line of its own.
class TextLines : public LineSink {
 public:
  TextLines(std::FILE* out, bool showOrigin, bool utf8)
      : LineSink(out), showOrigin_(showOrigin), utf8_(utf8) {}
  void TakeNotAReport(const std::vector<uint8_t>& bytes, const ReportStamp& stamp) override {
    std::fprintf(out_, "%s  (not an advertising report: %s)\n",
                 When(stamp.seconds, showOrigin_ ? stamp.frame : 0, stamp.passed).c_str(),
                 ble::ToHex(bytes.data(), bytes.size()).c_str());
  }

 protected:
  const std::string& Shown(const std::string& name) { return ShownName(name, utf8_, shown_); }
  bool showOrigin_;
  bool utf8_;
  std::string shown_;
};

// The default view: a line per report.
class ReportLines final : public TextLines {
 public:
  using TextLines::TextLines;
  void Take(const DeliveredReport& delivered) override {
    const ReportStamp& stamp = delivered.stamp;
    const Sighting& seen = *delivered.sighting;
    line_.clear();
    AppendWhen(line_, stamp.seconds, showOrigin_ ? stamp.frame : 0, stamp.passed);
    AppendHead(line_, "", seen.address, delivered.report, seen.kind, Shown(seen.name));
    // A shortened name is the start of another: said, as Wireshark says it.
    if (!delivered.ad.completeName && delivered.ad.shortName) line_ += "(short)";
    line_ += delivered.fields;
    if (!delivered.ad.wellFormed) line_ += " ad=malformed";
    if (showOrigin_) {
      if (const std::optional<ble::Beacon> beacon = ble::DecodeBeacon(delivered.ad)) {
        AppendBeacon(line_, *beacon);
      }
      AppendFilters(line_, stamp);
    }
    Write();
  }
};

}  // namespace

// The device table, and the summary at the end: a line of counts, then a
// row per device.
class DeviceSummary final : public ReportSink {
 public:
  // `out`: where the summary goes (standard error takes it once `out` has
  // failed).
  DeviceSummary(std::FILE* out, const ViewOptions& options) : out_(out), options_(options) {}
  void Take(const DeliveredReport& delivered) override {
    lastChange_ = devices_.Add(*delivered.sighting);
    ++reports_;
  }
  void TakeNotAReport(const std::vector<uint8_t>& /*bytes*/,
                      const ReportStamp& /*stamp*/) override {
    ++reports_;
  }
  void TakeEvent(const ble::CheckedReports& checked, const ReportStamp& /*stamp*/) override {
    if (checked.fault != ble::ReportFault::kNone) ++faultyEvents_;
  }
  void Finish() override;

  const DeviceTable& Devices() const { return devices_; }
  uint64_t Reports() const { return reports_; }
  // What the report taken last changed in the table.
  DeviceChange LastChange() const { return lastChange_; }

 private:
  void PrintRow(std::FILE* out, const DeviceRow& row);

  std::FILE* out_;
  const ViewOptions& options_;
  DeviceTable devices_;
  DeviceChange lastChange_ = DeviceChange::kNone;
  uint64_t reports_ = 0;
  uint64_t faultyEvents_ = 0;
  std::string shownName_;  // A name's ASCII form.
};

void DeviceSummary::Finish() {
  // Standard output that failed takes no summary: standard error does.
  std::FILE* out = std::ferror(out_) != 0 ? stderr : out_;
  const std::vector<DeviceRow> rows = DeviceRows(devices_, options_.sort);
  std::fprintf(out, "\n%s from %s\n", Counted(reports_, "report").c_str(),
               Counted(rows.size(), "device").c_str());
  const std::string untabled = UntabledText(devices_);
  if (!untabled.empty()) std::fprintf(out, "%s\n", untabled.c_str());
  if (faultyEvents_ != 0) {
    std::fprintf(out, "%s with a fault (see the warnings)\n",
                 Counted(faultyEvents_, "report event").c_str());
  }
  if (!rows.empty()) {
    // The name last: however long, it moves no column.
    std::fprintf(out, "%-17s  %-6s %8s %5s %6s %5s %10s %10s %9s  %s\n", "device", "type",
                 "reports", "min", "avg", "max", "first", "last", "interval", "name");
  }
  for (const DeviceRow& row : rows) PrintRow(out, row);
  if (options_.filtered && !rows.empty()) std::fprintf(out, "%s\n", kFilteredIntervalNote);
  std::fflush(out);
}

void DeviceSummary::PrintRow(std::FILE* out, const DeviceRow& row) {
  const DeviceStats& stats = *row.stats;
  const std::optional<double> interval = stats.Interval();
  const std::string min = stats.HasRssi() ? std::to_string(stats.minRssi) : "n/a";
  const std::string avg = stats.HasRssi() ? Fixed(stats.AverageRssi(), 1) : "n/a";
  const std::string max = stats.HasRssi() ? std::to_string(stats.maxRssi) : "n/a";
  const std::string intervalText = interval ? Fixed(*interval * 1000, 1) + "ms" : "-";
  std::fprintf(out, "%-17s  %-6s %8llu %5s %6s %5s %9.3fs %9.3fs %9s  %s\n", row.address->c_str(),
               stats.addressType.c_str(), static_cast<unsigned long long>(stats.reports),
               min.c_str(), avg.c_str(), max.c_str(), stats.firstSeen, stats.lastSeen,
               intervalText.c_str(),
               stats.name.empty() ? "-" : ShownName(stats.name, options_.utf8, shownName_).c_str());
}

namespace {

// --devices-csv: the device table, a row per device at the end.
class DeviceRowsCsv final : public ReportSink {
 public:
  DeviceRowsCsv(std::FILE* file, const DeviceSummary& summary, DeviceSort sort)
      : file_(file), summary_(summary), sort_(sort) {}
  void Take(const DeliveredReport& /*delivered*/) override {}
  void Finish() override {
    std::fputs(kDevicesCsvHeader, file_);
    for (const DeviceRow& row : DeviceRows(summary_.Devices(), sort_)) {
      const DeviceStats& stats = *row.stats;
      const std::optional<double> interval = stats.Interval();
      const bool rssi = stats.HasRssi();
      WriteCsvRow(
          file_,
          {*row.address, stats.addressType, std::to_string(stats.reports),
           rssi ? std::to_string(stats.minRssi) : "", rssi ? Fixed(stats.AverageRssi(), 1) : "",
           rssi ? std::to_string(stats.maxRssi) : "", Fixed(stats.firstSeen, 6),
           Fixed(stats.lastSeen, 6), interval ? Fixed(*interval * 1000, 3) : "", stats.name});
    }
  }

 private:
  std::FILE* file_;
  const DeviceSummary& summary_;
  DeviceSort sort_;
};

// --devices: a line per device when it is new or changes, as the table it
// follows (listed before it) has just told.
class DeviceLines final : public TextLines {
 public:
  DeviceLines(std::FILE* out, const ViewOptions& options, const DeviceSummary& summary)
      : TextLines(out, options.showOrigin, options.utf8), summary_(summary) {}
  void Take(const DeliveredReport& delivered) override {
    const DeviceChange change = summary_.LastChange();
    // A device past the table's cap is not told apart from the others.
    if (change == DeviceChange::kNone || change == DeviceChange::kUntabled) return;
    const ReportStamp& stamp = delivered.stamp;
    const Sighting& seen = *delivered.sighting;
    line_.clear();
    AppendWhen(line_, stamp.seconds, showOrigin_ ? stamp.frame : 0, stamp.passed);
    // The device's name, not this report's: a scan response may carry it alone.
    AppendHead(line_, ChangeTag(change), seen.address, delivered.report, seen.kind,
               Shown(summary_.Devices().Devices().at(seen.address).name));
    Write();
  }

 private:
  const DeviceSummary& summary_;
};

// --json: an object per report, written over storage kept from one to the
// next.
class JsonLines final : public ReportSink {
 public:
  explicit JsonLines(std::FILE* out) : out_(out) {}
  void Take(const DeliveredReport& delivered) override {
    const ReportStamp& stamp = delivered.stamp;
    const std::string_view line = writer_.Line(
        delivered.report, delivered.ad, {stamp.seconds, stamp.passed, stamp.frame, &stamp.filters});
    std::fwrite(line.data(), 1, line.size(), out_);
  }
  void TakeNotAReport(const std::vector<uint8_t>& bytes, const ReportStamp& stamp) override {
    std::fprintf(out_, "%s\n", NotAReportJson(bytes, stamp.seconds).c_str());
  }

 private:
  std::FILE* out_;
  ReportJsonWriter writer_;
};

// --csv: a row per report, written through a cursor into storage kept
// from one row to the next: an append per piece cost the view most of its
// time. Each piece makes room for itself first. Every field quoted, as
// CsvField quotes it.
class CsvRows final : public ReportSink {
 public:
  explicit CsvRows(std::FILE* file) : file_(file), row_(kMinRoom) {}
  void Take(const DeliveredReport& delivered) override {
    const ble::AdvReport& report = delivered.report;
    const ReportStamp& stamp = delivered.stamp;
    const Sighting& seen = *delivered.sighting;
    at_ = row_.data();
    end_ = at_ + row_.size();
    Open();
    Decimal(static_cast<long long>(delivered.number));
    Next();
    FixedBuffer seconds;
    Raw(FixedChars(seconds, stamp.seconds, 6));
    Next();
    if (stamp.frame != 0) Decimal(static_cast<long long>(stamp.frame));
    Next();
    if (stamp.filters) Filters(*stamp.filters);
    Next();
    Quoted(seen.address);
    Next();
    Quoted(seen.addressType);
    Next();
    if (report.rssi != ble::kNoRssi) Decimal(report.rssi);
    Next();
    Quoted(seen.kind);
    Next();
    EventType(report.eventType);
    Next();
    Quoted(seen.name);
    Next();
    // Names and numbers, never a quote, never a formula's first mark; the
    // space before the first is not the cell's.
    if (!delivered.fields.empty()) Raw(delivered.fields.substr(1));
    Next();
    Room(2 * report.data.size());
    at_ = ble::WriteHex(at_, report.data.data(), report.data.size());
    Raw("\"\n");
    std::fwrite(row_.data(), 1, Size(), file_);
  }

 private:
  // Room for most rows, made once: a row rarely needs more.
  static constexpr size_t kMinRoom = 512;

  size_t Size() const { return static_cast<size_t>(at_ - row_.data()); }
  // Room for `size` more characters.
  void Room(size_t size) {
    if (static_cast<size_t>(end_ - at_) >= size) return;
    const size_t used = Size();
    row_.resize(std::max(2 * row_.size(), used + size));
    at_ = row_.data() + used;
    end_ = row_.data() + row_.size();
  }
  void Raw(std::string_view text) {
    Room(text.size());
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  void Open() { Raw("\""); }
  // The field's closing quote and the next one's opening.
  void Next() { Raw("\",\""); }
  void Decimal(long long value) {
    Room(24);
    at_ = std::to_chars(at_, end_, value).ptr;
  }
  void EventType(unsigned value) {
    Raw("0x");
    Room(4);
    at_ = WriteUpperHex(at_, value, 4);
  }
  void Filters(const std::bitset<256>& filters) {
    if (filters.none()) return;  // Most reports, with no filter in use.
    bool first = true;
    for (size_t i = 0; i < filters.size(); ++i) {
      if (!filters.test(i)) continue;
      Room(4);
      if (!first) *at_++ = ',';
      first = false;
      at_ = std::to_chars(at_, end_, i).ptr;
    }
  }
  // Text that may hold quotes: doubled; led by a quote mark where a
  // spreadsheet would read a formula, as CsvField writes it.
  void Quoted(const std::string& text) {
    Room(2 * text.size() + 1);
    if (!text.empty() && std::strchr("=+-@\t\r", text[0]) != nullptr && !IsNumber(text)) {
      *at_++ = '\'';
    }
    for (const char c : text) {
      if (c == '"') *at_++ = '"';
      *at_++ = c;
    }
  }

  std::FILE* file_;
  std::vector<char> row_;
  char* at_ = nullptr;
  char* end_ = nullptr;
};

// --report: the page's charts, and the device table at the end.
class PageCharts final : public ReportSink {
 public:
  PageCharts(ScanRecord* record, const DeviceSummary& summary)
      : record_(record), summary_(summary) {}
  void Take(const DeliveredReport& delivered) override {
    const ReportStamp& stamp = delivered.stamp;
    const Sighting& seen = *delivered.sighting;
    // Assigned in place: an address is past the short strings' size, and a
    // new one per report would cost the page its time.
    page_.address.assign(seen.address);
    page_.seconds = stamp.seconds;
    page_.rssi = delivered.report.rssi;
    page_.scanResponse = !seen.advertising;
    page_.filters = stamp.filters ? &*stamp.filters : nullptr;
    page_.frame = stamp.frame;
    record_->recorder.Add(page_);
  }
  void Finish() override {
    record_->devices = PageDeviceRows(summary_.Devices());
    record_->untabled = UntabledText(summary_.Devices());
  }

 private:
  ScanRecord* record_;
  const DeviceSummary& summary_;
  PageReport page_;
};

// The progress line on a terminal, kept at the bottom: cleared before any
// other output, and redrawn.
class ProgressLine final : public ReportSink {
 public:
  ProgressLine(std::FILE* out, const DeviceSummary& summary) : out_(out), summary_(summary) {}
  void Take(const DeliveredReport& /*delivered*/) override {}
  void TakeEvent(const ble::CheckedReports& /*checked*/, const ReportStamp& /*stamp*/) override {
    Clear();
  }
  void ShowProgress(const Progress& progress) override;
  void Finish() override { Clear(); }

 private:
  void Clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", out_);
    shown_ = false;
  }

  std::FILE* out_;
  const DeviceSummary& summary_;
  bool shown_ = false;
};

void ProgressLine::ShowProgress(const Progress& progress) {
  std::string text = "\r\033[K[";
  char part[96];
  if (progress.replayLengthSeconds > 0) {
    std::snprintf(part, sizeof(part), "replay %.1f of %.1f s, ", progress.replaySeconds,
                  progress.replayLengthSeconds);
    text += part;
  }
  text += Counted(summary_.Reports(), "report") + " from " +
          Counted(summary_.Devices().Devices().size(), "device");
  std::snprintf(part, sizeof(part), ", %.1f s]", progress.elapsedSeconds);
  text += part;
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
  shown_ = true;
}

// A faulty report event's warning, a capture's named once by its frame.
class FaultWarnings final : public ReportSink {
 public:
  explicit FaultWarnings(std::FILE* warnings) : warnings_(warnings) {}
  void Take(const DeliveredReport& /*delivered*/) override {}
  void TakeEvent(const ble::CheckedReports& checked, const ReportStamp& stamp) override {
    if (checked.fault == ble::ReportFault::kNone) return;
    if (stamp.frame != 0 && stamp.frame == lastWarnedFrame_) return;
    lastWarnedFrame_ = stamp.frame;
    const std::string where = stamp.frame != 0 ? "frame " + std::to_string(stamp.frame)
                                               : "report event at " + Fixed(stamp.seconds, 3) + "s";
    std::fprintf(warnings_, "warning: %s: %s\n", where.c_str(),
                 ble::DescribeReportFault(checked).c_str());
  }

 private:
  std::FILE* warnings_;
  uint64_t lastWarnedFrame_ = 0;
};

}  // namespace

ReportView::ReportView(const ViewOptions& options, bool terminal, std::FILE* out,
                       std::FILE* warnings)
    : options_(options), out_(out) {
  const bool json = options_.mode == ViewMode::kJson;
  if (options_.reportsCsv != nullptr) std::fputs(kReportsCsvHeader, options_.reportsCsv);
  // The views, a line each, in the order they take each call: a new view is
  // a new sink here. The table before the views that read it.
  auto summary = std::make_unique<DeviceSummary>(json ? warnings : out, options_);
  summary_ = summary.get();
  if (terminal && !json) Own(std::make_unique<ProgressLine>(out, *summary_));
  Own(std::make_unique<FaultWarnings>(warnings));
  Own(std::move(summary));
  switch (options_.mode) {
    case ViewMode::kLines:
      Own(std::make_unique<ReportLines>(out, options_.showOrigin, options_.utf8));
      break;
    case ViewMode::kDevices:
      Own(std::make_unique<DeviceLines>(out, options_, *summary_));
      break;
    case ViewMode::kJson:
      Own(std::make_unique<JsonLines>(out));
      break;
  }
  if (options_.reportsCsv != nullptr) Own(std::make_unique<CsvRows>(options_.reportsCsv));
  wantFields_ = options_.mode == ViewMode::kLines || options_.reportsCsv != nullptr;
  if (options_.devicesCsv != nullptr) {
    Own(std::make_unique<DeviceRowsCsv>(options_.devicesCsv, *summary_, options_.sort));
  }
}

ReportView::~ReportView() = default;

void ReportView::Own(std::unique_ptr<ReportSink> sink) {
  shownSinks_.push_back(sink.get());
  owned_.push_back(std::move(sink));
}

void ReportView::RecordInto(ScanRecord* record) {
  if (record != nullptr) Own(std::make_unique<PageCharts>(record, *summary_));
}

void ReportView::AddSink(ReportSink* sink, bool everyReport) {
  (everyReport ? everySinks_ : shownSinks_).push_back(sink);
}

ReportView::DecodedAd& ReportView::Decoded(const ble::Bytes& data) {
  // FNV-1a: a payload's slot; two that share one take it in turn.
  uint64_t hash = 14695981039346656037ULL;
  for (const uint8_t byte : data) hash = (hash ^ byte) * 1099511628211ULL;
  DecodedAd& slot = decoded_[hash % kDecodedAds];
  if (slot.valid && slot.ad.bytes == data) return slot;
  ble::ParseAdvertisingDataInto(data.data(), data.size(), slot.ad);
  slot.valid = true;
  // A name is whatever an advertiser chose to send: escaped before it
  // reaches the terminal, here and in the summary. It is kept in UTF-8 (the
  // CSV files' form), and shown in ASCII unless the terminal takes UTF-8.
  slot.name.clear();
  if (slot.ad.completeName) {
    ble::AppendPrintableUtf8(slot.name, *slot.ad.completeName);
  } else if (slot.ad.shortName) {
    ble::AppendPrintableUtf8(slot.name, *slot.ad.shortName);
  }
  slot.described = false;
  return slot;
}

void ReportView::PrintReport(const ble::AdvReport& report, const ReportStamp& stamp, bool shown) {
  DecodedAd& decoded = Decoded(report.data);
  DeliveredReport delivered{report, decoded.ad, stamp};
  if (shown) {
    // The sighting's strings are this report's columns too, their storage
    // kept from one report to the next.
    Sighting& seen = sighting_;
    seen.address.clear();
    ble::AppendAddress(seen.address, report.address);
    seen.addressType = ble::AddressTypeName(report.addressType);
    seen.kind = ble::PduKindName(report);
    seen.name.assign(decoded.name);
    seen.rssi = report.rssi;
    seen.seconds = stamp.seconds;
    seen.advertising = !ble::DecodePduKind(report).scanResponse;
    if (wantFields_) {
      if (!decoded.described) {
        decoded.fields.clear();
        AppendAdFields(decoded.fields, decoded.ad);
        decoded.described = true;
      }
      fields_.clear();
      AppendExtended(fields_, report);
      fields_ += decoded.fields;
      delivered.fields = fields_;
    }
    delivered.shown = true;
    delivered.sighting = &seen;
    delivered.number = ++reports_;
  }
  for (ReportSink* sink : everySinks_) sink->Take(delivered);
  if (!shown) return;
  for (ReportSink* sink : shownSinks_) sink->Take(delivered);
}

void ReportView::Print(const std::vector<uint8_t>& bytes, const ReportStamp& stamp) {
  ble::ParseReportEventCheckedInto(bytes.data(), bytes.size(), checked_);
  const ble::CheckedReports& checked = checked_;
  for (ReportSink* sink : shownSinks_) sink->TakeEvent(checked, stamp);
  if (checked.reports.empty()) {
    for (ReportSink* sink : shownSinks_) sink->TakeNotAReport(bytes, stamp);
    ++reports_;
  }
  for (const ble::AdvReport& report : checked.reports) {
    const bool full = options_.maxReports != 0 && reports_ >= options_.maxReports;
    // An RSSI the controller did not measure is below any minimum.
    const bool weak =
        options_.minRssi && (report.rssi == ble::kNoRssi || report.rssi < *options_.minRssi);
    if (everySinks_.empty() && full) break;
    if (everySinks_.empty() && weak) continue;
    PrintReport(report, stamp, !full && !weak);
  }
  if (options_.flushEachEvent) std::fflush(out_);
}

void ReportView::ShowProgress(const Progress& progress) {
  for (ReportSink* sink : shownSinks_) sink->ShowProgress(progress);
}

const char kFilteredIntervalNote[] =
    "interval: of the advertising PDUs delivered; a filter that passes some of a device's "
    "PDUs only lengthens it";

void ReportView::PrintSummary() {
  for (ReportSink* sink : shownSinks_) sink->Finish();
  for (ReportSink* sink : everySinks_) sink->Finish();
}

}  // namespace scantool
