#include "report_view.h"

#include <cstdio>

#include "adv_report.h"
#include "hex_text.h"
#include "scan_options.h"

namespace scantool {

std::string DescribeAd(const ble::AdvertisingData& ad) {
  std::string out;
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

void ReportView::Print(const std::vector<uint8_t>& bytes, double seconds, uint64_t frame) {
  const std::vector<ble::AdvReport> reports = ble::ParseReportEvent(bytes.data(), bytes.size());
  if (liveCount_) std::printf("\r\033[K");
  char when[48];
  if (frame != 0) {
    std::snprintf(when, sizeof(when), "%8.3fs #%-6llu", seconds,
                  static_cast<unsigned long long>(frame));
  } else {
    std::snprintf(when, sizeof(when), "%8.3fs", seconds);
  }
  if (reports.empty()) {
    std::printf("%s  (not an advertising report: %s)\n", when,
                ble::ToHex(bytes.data(), bytes.size()).c_str());
  }
  for (const ble::AdvReport& report : reports) {
    const ble::AdvertisingData ad =
        ble::ParseAdvertisingData(report.data.data(), report.data.size());
    const std::string address = ble::FormatAddress(report.address);
    // A name is whatever an advertiser chose to send: escaped before it
    // reaches the terminal, here and in the summary.
    const std::string name = Printable(ad.completeName.value_or(ad.shortName.value_or("")));
    std::printf("%s  %s %-6s %4d dBm  %-24s%s\n", when, address.c_str(),
                report.addressType == 0 ? "public" : "random", report.rssi,
                name.empty() ? "-" : ("\"" + name + "\"").c_str(), DescribeAd(ad).c_str());
    DeviceStats& stats = devices_[address];
    if (!name.empty()) stats.name = name;
    ++stats.reports;
    stats.lastRssi = report.rssi;
  }
  ++reports_;
  if (liveCount_) {
    std::printf("[%llu reports from %zu devices]", static_cast<unsigned long long>(reports_),
                devices_.size());
  }
  std::fflush(stdout);
}

void ReportView::PrintSummary() {
  if (liveCount_) std::printf("\r\033[K");
  std::printf("\n%llu reports from %zu devices\n", static_cast<unsigned long long>(reports_),
              devices_.size());
  if (devices_.empty()) return;
  std::printf("%-17s  %-24s %8s %9s\n", "device", "name", "reports", "last RSSI");
  for (const auto& [address, stats] : devices_) {
    std::printf("%-17s  %-24s %8llu %9d\n", address.c_str(),
                stats.name.empty() ? "-" : stats.name.c_str(),
                static_cast<unsigned long long>(stats.reports), stats.lastRssi);
  }
}

}  // namespace scantool
