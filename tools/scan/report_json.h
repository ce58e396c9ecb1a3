// SPDX-License-Identifier: Apache-2.0
#pragma once

// The --json view: one decoded advertising report as one line of JSON, for
// scripts and jq. The schema is in README.md ("ssc-ble-scan's views").

#include <string>

#include "ad_data.h"
#include "adv_report.h"

namespace scantool {

// `seconds`: when the report was taken, as the other views print it;
// `passed`: why the filters passed it, when the source says. Every key is
// always present, null where the report has no such field. Pure ASCII:
// names and other radio bytes are escaped, invalid UTF-8 replaced.
std::string ReportJson(const ble::AdvReport& report, const ble::AdvertisingData& ad, double seconds,
                       const char* passed = nullptr);

// A report event that holds no advertising report, with its bytes in hex.
std::string NotAReportJson(const ble::Bytes& bytes, double seconds);

}  // namespace scantool
