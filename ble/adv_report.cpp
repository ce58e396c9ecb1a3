// SPDX-License-Identifier: Apache-2.0
#include "adv_report.h"

#include <algorithm>

#include "bytes.h"

namespace ble {

namespace {

constexpr size_t kEventHeader = 5;   // 04 3E length subevent count.
constexpr size_t kLegacyFixed = 10;  // type, address type, address, length, rssi.
constexpr size_t kExtendedFixed = 24;
constexpr size_t kMaxLegacyData = 31;
constexpr size_t kMaxExtendedData = 229;
// Event type, address type and address, direct address type and address, RSSI.
constexpr size_t kDirectedReportSize = 16;

// The size of the report that starts at `at`, or 0 when it runs past `end`.
size_t ReportSize(const uint8_t* at, const uint8_t* end, uint8_t subevent) {
  // A length byte too small for the event's own header leaves no room at all.
  if (end <= at) return 0;
  const auto left = static_cast<size_t>(end - at);
  const size_t fixed = subevent == kSubeventLegacyReport ? kLegacyFixed : kExtendedFixed;
  const size_t lengthAt = subevent == kSubeventLegacyReport ? 8 : 23;
  if (left < fixed) return 0;
  const size_t size = fixed + at[lengthAt];
  return size <= left ? size : 0;
}

void DecodeReportInto(const uint8_t* at, uint8_t subevent, AdvReport& report) {
  report.extended = subevent == kSubeventExtendedReport;
  if (report.extended) {
    report.eventType = LoadLe16(at);
    report.addressType = at[2];
    std::copy(at + 3, at + 9, report.address.begin());
    report.primaryPhy = at[9];
    report.secondaryPhy = at[10];
    report.sid = at[11];
    report.txPower = static_cast<int8_t>(at[12]);
    report.rssi = static_cast<int8_t>(at[13]);
    report.periodicInterval = LoadLe16(at + 14);
    report.directAddressType = at[16];
    std::copy(at + 17, at + 23, report.directAddress.begin());
    report.data.assign(at + 24, at + 24 + at[23]);
  } else {
    // A reused report may have been an extended one: its fields go back to "none".
    const AdvReport none;
    report.primaryPhy = none.primaryPhy;
    report.secondaryPhy = none.secondaryPhy;
    report.sid = none.sid;
    report.txPower = none.txPower;
    report.periodicInterval = none.periodicInterval;
    report.directAddressType = none.directAddressType;
    report.directAddress = none.directAddress;
    report.eventType = at[0];
    report.addressType = at[1];
    std::copy(at + 2, at + 8, report.address.begin());
    report.data.assign(at + 9, at + 9 + at[8]);
    report.rssi = static_cast<int8_t>(at[9 + at[8]]);
  }
}

AdvReport DecodeReport(const uint8_t* at, uint8_t subevent) {
  AdvReport report;
  DecodeReportInto(at, subevent, report);
  return report;
}

bool IsReportEvent(const uint8_t* data, size_t size) {
  return data != nullptr && size >= kEventHeader && data[0] == 0x04 && data[1] == 0x3E &&
         (data[3] == kSubeventLegacyReport || data[3] == kSubeventExtendedReport);
}

// The fault of an LE Meta event that is not a report event IsReportEvent
// reads, but is, or may have been, one cut short or holding none; kNone for
// any other packet, and for a well-formed directed report event.
ReportFault HeaderFault(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 3 || data[0] != 0x04 || data[1] != 0x3E) return ReportFault::kNone;
  const size_t declared = std::min(size, static_cast<size_t>(data[2]) + 3);
  if (declared < 4) return ReportFault::kNoSubevent;
  const uint8_t subevent = data[3];
  if (subevent != kSubeventLegacyReport && subevent != kSubeventExtendedReport &&
      subevent != kSubeventDirectedReport) {
    return ReportFault::kNone;
  }
  if (declared < kEventHeader) return ReportFault::kNoReportCount;
  if (data[4] == 0) return ReportFault::kNoReports;
  if (subevent != kSubeventDirectedReport) return ReportFault::kNone;
  const bool holds = size == static_cast<size_t>(data[2]) + 3 &&
                     size == kEventHeader + kDirectedReportSize * data[4];
  return holds ? ReportFault::kNone : ReportFault::kDirectedReportsCut;
}

// Walks the reports of a report event as far as its bytes hold; calls
// visit(pointer, size, subevent) for each intact one, in order, and returns
// the fault that stopped the walk (kNone when every claimed report was read).
template <typename Visit>
ReportFault WalkReports(const uint8_t* data, size_t size, Visit&& visit) {
  const size_t declared = static_cast<size_t>(data[2]) + 3;
  const uint8_t subevent = data[3];
  const uint8_t* end = data + std::min(size, declared);
  const uint8_t* at = data + kEventHeader;
  for (unsigned i = 0; i < data[4]; ++i) {
    const size_t reportSize = ReportSize(at, end, subevent);
    if (reportSize == 0) {
      if (declared > size) return ReportFault::kShortEvent;
      return at == end ? ReportFault::kMissingReports : ReportFault::kReportPastEnd;
    }
    visit(at, reportSize, subevent);
    at += reportSize;
  }
  if (declared > size) return ReportFault::kShortEvent;
  if (at != end || declared != size) return ReportFault::kTrailingBytes;
  return ReportFault::kNone;
}

// Walks a well-formed report event only: one with a fault gives nothing.
template <typename Visit>
bool WalkWellFormed(const uint8_t* data, size_t size, Visit&& visit) {
  if (!IsReportEvent(data, size)) return false;
  // Checked whole before any is visited: walked twice rather than listed, so
  // that nothing is allocated.
  if (WalkReports(data, size, [](const uint8_t*, size_t, uint8_t) {}) != ReportFault::kNone) {
    return false;
  }
  WalkReports(data, size, visit);
  return true;
}

}  // namespace

Bytes EncodeReportEvent(const AdvReport& report) {
  const size_t dataSize =
      std::min(report.data.size(), report.extended ? kMaxExtendedData : kMaxLegacyData);
  const auto* dataBegin = report.data.data();
  Bytes out = {0x04, 0x3E, 0, report.extended ? kSubeventExtendedReport : kSubeventLegacyReport, 1};
  if (report.extended) {
    AppendLe16(out, report.eventType);
    out.push_back(report.addressType);
    out.insert(out.end(), report.address.begin(), report.address.end());
    const uint8_t middle[] = {report.primaryPhy, report.secondaryPhy, report.sid,
                              static_cast<uint8_t>(report.txPower),
                              static_cast<uint8_t>(report.rssi)};
    out.insert(out.end(), std::begin(middle), std::end(middle));
    AppendLe16(out, report.periodicInterval);
    out.push_back(report.directAddressType);
    out.insert(out.end(), report.directAddress.begin(), report.directAddress.end());
    out.push_back(static_cast<uint8_t>(dataSize));
    out.insert(out.end(), dataBegin, dataBegin + dataSize);
  } else {
    out.push_back(static_cast<uint8_t>(report.eventType));
    out.push_back(report.addressType);
    out.insert(out.end(), report.address.begin(), report.address.end());
    out.push_back(static_cast<uint8_t>(dataSize));
    out.insert(out.end(), dataBegin, dataBegin + dataSize);
    out.push_back(static_cast<uint8_t>(report.rssi));
  }
  out[2] = static_cast<uint8_t>(out.size() - 3);
  return out;
}

std::vector<AdvReport> ParseReportEvent(const uint8_t* data, size_t size) {
  std::vector<AdvReport> reports;
  WalkWellFormed(data, size, [&reports](const uint8_t* at, size_t, uint8_t subevent) {
    reports.push_back(DecodeReport(at, subevent));
  });
  return reports;
}

CheckedReports ParseReportEventChecked(const uint8_t* data, size_t size) {
  CheckedReports checked;
  ParseReportEventCheckedInto(data, size, checked);
  return checked;
}

void ParseReportEventCheckedInto(const uint8_t* data, size_t size, CheckedReports& checked) {
  checked.reportEvent = IsReportEvent(data, size);
  checked.claimed = 0;
  checked.size = size;
  checked.fault = ReportFault::kNone;
  size_t count = 0;
  if (checked.reportEvent && data[4] != 0) {
    checked.claimed = data[4];
    checked.fault = WalkReports(data, size, [&](const uint8_t* at, size_t, uint8_t subevent) {
      if (count == checked.reports.size()) checked.reports.emplace_back();
      DecodeReportInto(at, subevent, checked.reports[count++]);
    });
  } else {
    checked.fault = HeaderFault(data, size);
    checked.reportEvent = checked.fault != ReportFault::kNone;
    if (checked.fault == ReportFault::kNoReports ||
        checked.fault == ReportFault::kDirectedReportsCut) {
      checked.claimed = data[4];
    }
  }
  checked.reports.resize(count);
}

std::string DescribeReportFault(const CheckedReports& checked) {
  const std::string held = std::to_string(checked.reports.size());
  const std::string claims =
      "claims " + std::to_string(checked.claimed) + " report" + (checked.claimed == 1 ? "" : "s");
  switch (checked.fault) {
    case ReportFault::kNone:
      break;
    case ReportFault::kShortEvent:
      return "the event is shorter than its length byte says; " + claims + ", " + held + " intact";
    case ReportFault::kMissingReports:
      return claims + ", holds " + held;
    case ReportFault::kReportPastEnd:
      return claims + "; report " + std::to_string(checked.reports.size() + 1) +
             " runs past the event's end, " + held + " intact before it";
    case ReportFault::kTrailingBytes:
      return "bytes after its last report";
    case ReportFault::kNoSubevent:
      return "an LE Meta event with no subevent";
    case ReportFault::kNoReportCount:
      return "the report event ends before its report count";
    case ReportFault::kNoReports:
      return "claims 0 reports";
    case ReportFault::kDirectedReportsCut:
      return claims + " of " + std::to_string(kDirectedReportSize) +
             " bytes each in a directed report event of " + std::to_string(checked.size) + " bytes";
  }
  return {};
}

std::vector<Bytes> SplitReportEvent(const uint8_t* data, size_t size) {
  std::vector<Bytes> events;
  WalkWellFormed(data, size, [&events](const uint8_t* at, size_t length, uint8_t subevent) {
    Bytes event = {0x04, 0x3E, static_cast<uint8_t>(length + 2), subevent, 1};
    event.insert(event.end(), at, at + length);
    events.push_back(std::move(event));
  });
  return events;
}

uint64_t AdvertiserKey(const std::array<uint8_t, 6>& address, uint8_t addressType) {
  uint64_t key = addressType & 0x01;
  for (const uint8_t byte : address) key = (key << 8) | byte;
  return key;
}

std::vector<Bytes> CapturedReportEvents(const uint8_t* data, size_t size) {
  std::vector<Bytes> events = SplitReportEvent(data, size);
  if (events.empty() && ((IsReportEvent(data, size) && data[4] != 0) ||
                         HeaderFault(data, size) != ReportFault::kNone)) {
    events.emplace_back(data, data + size);
  }
  return events;
}

size_t CapturedReportSplitter::Start(const uint8_t* data, size_t size) {
  data_ = data;
  size_ = size;
  at_ = kEventHeader;
  left_ = 0;
  if (!IsReportEvent(data, size) || data[4] == 0) {
    if (HeaderFault(data, size) == ReportFault::kNone) return 0;
    at_ = 0;
    left_ = 1;
    return left_;
  }
  if (WalkReports(data, size, [](const uint8_t*, size_t, uint8_t) {}) == ReportFault::kNone) {
    left_ = data[4];
  } else {
    at_ = 0;
    left_ = 1;
  }
  return left_;
}

bool CapturedReportSplitter::Next(Bytes& event) {
  if (left_ == 0) return false;
  --left_;
  if (at_ == 0) {
    event.assign(data_, data_ + size_);
    return true;
  }
  const uint8_t subevent = data_[3];
  // Checked whole by Start: every report lies within the event.
  const size_t length = ReportSize(data_ + at_, data_ + size_, subevent);
  const uint8_t header[] = {0x04, 0x3E, static_cast<uint8_t>(length + 2), subevent, 1};
  event.resize(kEventHeader + length);
  std::copy(std::begin(header), std::end(header), event.data());
  std::copy(data_ + at_, data_ + at_ + length, event.data() + kEventHeader);
  at_ += length;
  return true;
}

bool ParseFirstReportInto(const uint8_t* data, size_t size, AdvReport& report) {
  if (!IsReportEvent(data, size)) return false;
  bool found = false;
  WalkReports(data, size, [&](const uint8_t* at, size_t, uint8_t subevent) {
    if (!found) DecodeReportInto(at, subevent, report);
    found = true;
  });
  return found;
}

std::string FormatAddress(const std::array<uint8_t, 6>& address) {
  std::string out;
  AppendAddress(out, address);
  return out;
}

void AppendAddress(std::string& out, const std::array<uint8_t, 6>& address) {
  char text[kAddressTextSize];
  out.append(text, WriteAddress(text, address));
}

char* WriteAddress(char* out, const std::array<uint8_t, 6>& address) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = address.size(); i-- > 0;) {
    *out++ = kDigits[address[i] >> 4];
    *out++ = kDigits[address[i] & 0x0F];
    if (i != 0) *out++ = ':';
  }
  return out;
}

}  // namespace ble
