// SPDX-License-Identifier: Apache-2.0
#pragma once

// The --json view: one decoded advertising report as one line of JSON, for
// scripts and jq. The schema is in docs/ssc-ble-scan.md ("JSON") and the man page.

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ad_data.h"
#include "adv_report.h"

namespace scantool {

// `seconds`: when the report was taken, as the other views print it;
// `passed`: why the filters passed it, when the source says;
// `frame`: its capture frame, 0 when none; `filters`: the filter indices that
// passed it, when known. Every key is always present, null where the report
// has no such field or it is not known. Pure ASCII: names and other radio
// bytes are escaped, invalid UTF-8 replaced.
std::string ReportJson(const ble::AdvReport& report, const ble::AdvertisingData& ad, double seconds,
                       const char* passed = nullptr, uint64_t frame = 0,
                       const std::optional<std::bitset<256>>& filters = std::nullopt);

// What ReportJson is told beside the report.
struct JsonStamp {
  double seconds = 0;
  const char* passed = nullptr;
  uint64_t frame = 0;
  const std::optional<std::bitset<256>>* filters = nullptr;  // Null: not known.
};

// The same line and its newline, written over `line` from its start;
// returns their length. `line`'s storage, reused from one report to the
// next, only grows.
size_t WriteReportJsonLine(std::vector<char>& line, const ble::AdvReport& report,
                           const ble::AdvertisingData& ad, const JsonStamp& stamp);

// A report event that holds no advertising report, with its bytes in hex.
std::string NotAReportJson(const ble::Bytes& bytes, double seconds);

}  // namespace scantool
