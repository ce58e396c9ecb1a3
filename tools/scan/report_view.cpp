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

std::string Head(const std::string& when, const char* tag, const std::string& address,
                 const ble::AdvReport& report, const std::string& kind, const std::string& name) {
  char text[160];
  std::snprintf(text, sizeof(text), "%s  %s%s %-6s %4d dBm  %-15s ", when.c_str(), tag,
                address.c_str(), ble::AddressTypeName(report.addressType), report.rssi,
                kind.c_str());
  return text + (name.empty() ? std::string("-") : "\"" + name + "\"");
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

std::string Counted(uint64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

void ReportView::ClearProgress() {
  if (!progressShown_) return;
  std::fputs("\r\033[K", out_);
  progressShown_ = false;
}

void ReportView::Print(const std::vector<uint8_t>& bytes, double seconds, uint64_t frame,
                       const char* passed) {
  const std::vector<ble::AdvReport> reports = ble::ParseReportEvent(bytes.data(), bytes.size());
  ClearProgress();
  const std::string when = When(seconds, frame, passed);
  if (reports.empty()) {
    if (mode_ == ViewMode::kJson) {
      std::fprintf(out_, "%s\n", NotAReportJson(bytes, seconds).c_str());
    } else {
      std::fprintf(out_, "%s  (not an advertising report: %s)\n", when.c_str(),
                   ble::ToHex(bytes.data(), bytes.size()).c_str());
    }
  }
  for (const ble::AdvReport& report : reports) {
    const ble::AdvertisingData ad =
        ble::ParseAdvertisingData(report.data.data(), report.data.size());
    const std::string address = ble::FormatAddress(report.address);
    const std::string kind = ble::PduKindName(report);
    // A name is whatever an advertiser chose to send: escaped before it
    // reaches the terminal, here and in the summary.
    const std::string name = Printable(ad.completeName.value_or(ad.shortName.value_or("")));
    const DeviceChange change = devices_.Add(
        {address, ble::AddressTypeName(report.addressType), kind, name, report.rssi, seconds});
    if (recorder_ != nullptr) {
      recorder_->Add(
          {address, seconds, report.rssi, ble::DecodePduKind(report).scanResponse, kIndexUnknown});
    }
    switch (mode_) {
      case ViewMode::kLines:
        std::fprintf(out_, "%s%s%s\n", Head(when, "", address, report, kind, name).c_str(),
                     DescribeExtended(report).c_str(), DescribeAd(ad).c_str());
        break;
      case ViewMode::kDevices:
        if (change == DeviceChange::kNone) break;
        // The device's name, not this report's: a scan response may carry it alone.
        std::fprintf(out_, "%s\n",
                     Head(when, ChangeTag(change), address, report, kind,
                          devices_.Devices().at(address).name)
                         .c_str());
        break;
      case ViewMode::kJson:
        std::fprintf(out_, "%s\n", ReportJson(report, ad, seconds, passed).c_str());
        break;
    }
  }
  ++reports_;
  std::fflush(out_);
}

void ReportView::ShowProgress(const Progress& progress) {
  if (!terminal_ || mode_ == ViewMode::kJson) return;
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
  std::FILE* out = mode_ == ViewMode::kJson ? stderr : out_;
  const auto& devices = devices_.Devices();
  std::fprintf(out, "\n%s from %s\n", Counted(reports_, "report").c_str(),
               Counted(devices.size(), "device").c_str());
  if (devices.empty()) return;
  // The name last: however long, it moves no column.
  std::fprintf(out, "%-17s  %-6s %8s %5s %6s %5s %10s %10s  %s\n", "device", "type", "reports",
               "min", "avg", "max", "first", "last", "name");
  for (const auto& [address, stats] : devices) {
    std::fprintf(out, "%-17s  %-6s %8llu %5d %6.1f %5d %9.3fs %9.3fs  %s\n", address.c_str(),
                 stats.addressType.c_str(), static_cast<unsigned long long>(stats.reports),
                 stats.minRssi, stats.AverageRssi(), stats.maxRssi, stats.firstSeen, stats.lastSeen,
                 stats.name.empty() ? "-" : stats.name.c_str());
  }
  std::fflush(out);
}

}  // namespace scantool
