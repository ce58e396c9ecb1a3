// SPDX-License-Identifier: Apache-2.0
#pragma once

// The --json view: one decoded advertising report as one line of JSON, for
// scripts and jq. The schema is in docs/ssc-ble-scan.md ("JSON") and the man page.

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The same lines, each with its newline, written over storage kept from
// one to the next: a stream of reports allocates nothing per line. Not
// thread-safe.
class ReportJsonWriter {
 public:
  // Valid until the next call.
  std::string_view Line(const ble::AdvReport& report, const ble::AdvertisingData& ad,
                        const JsonStamp& stamp);

 private:
  // The "pdu" member's object, a function of the event type alone, kept
  // for the last few written: a stream's reports share a few (an advert and
  // its scan response, in turn).
  std::string_view PduObject(const ble::AdvReport& report);

  struct Pdu {
    int key = -1;  // Whether extended, and the event type; -1: none.
    std::vector<char> text;
    size_t size = 0;
  };
  static constexpr size_t kPdus = 8;

  std::vector<char> line_;
  Pdu pdus_[kPdus];
  size_t nextPdu_ = 0;  // The one written over next.
};

// A report event that holds no advertising report, with its bytes in hex.
std::string NotAReportJson(const ble::Bytes& bytes, double seconds);

}  // namespace scantool
