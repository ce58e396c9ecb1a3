#pragma once

// What ssc-ble-scan prints of the reports it takes: one line per advertising
// report, and a summary per device at the end. Depends on the BLE codecs
// only, so the tool on the phone prints exactly what the workstation's does.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ad_data.h"

namespace scantool {

// The decoded AD fields of a report line: UUID lists, service data and
// manufacturer data (names are printed apart, escaped).
std::string DescribeAd(const ble::AdvertisingData& ad);

// Not thread-safe: the caller serialises the calls.
class ReportView {
 public:
  // `liveCount`: a terminal, where a running count is kept on the last line.
  explicit ReportView(bool liveCount) : liveCount_(liveCount) {}

  // Prints the report event `bytes`, `seconds` into the scan (or into the
  // capture it comes from, then with its `frame` number unless 0), and
  // counts it.
  void Print(const std::vector<uint8_t>& bytes, double seconds, uint64_t frame = 0);
  uint64_t Reports() const { return reports_; }
  void PrintSummary();

 private:
  struct DeviceStats {
    std::string name;
    uint64_t reports = 0;
    int lastRssi = 0;
  };

  bool liveCount_;
  uint64_t reports_ = 0;
  std::map<std::string, DeviceStats> devices_;
};

}  // namespace scantool
