// SPDX-License-Identifier: Apache-2.0
#pragma once

// LE Advertising Report events in H4 framing (0x04 0x3E length subevent ...):
// the legacy report (subevent 0x02) and the extended report (0x0D).
//
// Several reports in one event are laid out one after another, each report's
// fields together, as controllers send them and host stacks read them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ad_data.h"

namespace ble {

constexpr uint8_t kSubeventLegacyReport = 0x02;
constexpr uint8_t kSubeventExtendedReport = 0x0D;
// Directed advertising reports carry no data and are not shown; only a
// faulty one is, for its fault.
constexpr uint8_t kSubeventDirectedReport = 0x0B;

// Extended reports' field values that mean "none".
constexpr uint8_t kPhyNone = 0x00;
constexpr uint8_t kPhy1M = 0x01;
constexpr uint8_t kPhy2M = 0x02;
constexpr uint8_t kPhyCoded = 0x03;
constexpr uint8_t kNoSid = 0xFF;
constexpr int8_t kNoTxPower = 127;
constexpr int8_t kNoRssi = 127;  // The RSSI of either report: not available.

struct AdvReport {
  bool extended = false;
  uint16_t eventType = 0;  // Legacy: 0 ADV_IND ... 4 SCAN_RSP. Extended: bit field.
  uint8_t addressType = 0;
  std::array<uint8_t, 6> address{};  // As sent: least significant byte first.
  int8_t rssi = 0;
  // Extended reports only; a legacy report's are left at these "none" values.
  uint8_t primaryPhy = kPhy1M;
  uint8_t secondaryPhy = kPhyNone;
  uint8_t sid = kNoSid;
  int8_t txPower = kNoTxPower;
  uint16_t periodicInterval = 0;  // In 1.25 ms units; 0: no periodic advertising.
  uint8_t directAddressType = 0;
  std::array<uint8_t, 6> directAddress{};  // Zero unless the PDU is directed.
  Bytes data;                              // The advertising data (AD structures).
};

// Encodes one report, every field as it is held, as a complete H4 event
// holding only that report. Legacy data is cut at 31 bytes, extended at 229,
// so the event fits its one-byte length.
Bytes EncodeReportEvent(const AdvReport& report);

// Decodes every report of one H4 LE Advertising Report event. An event that
// is not one, or whose reports run past its end, gives no reports. Never throws.
std::vector<AdvReport> ParseReportEvent(const uint8_t* data, size_t size);

// What is wrong with a report event, beyond which its reports cannot be read.
enum class ReportFault : uint8_t {
  kNone,
  kShortEvent,      // Fewer bytes than its length byte says.
  kMissingReports,  // Ends, between reports, before the count it claims.
  kReportPastEnd,   // A report's fields or data run past the event's end.
  kTrailingBytes,   // Bytes after its last report.
  // Too short for a report event's header, or a header with no report in
  // it: an LE Meta event with no subevent, a report event that ends before
  // its report count or claims none, and a directed report event whose
  // bytes do not hold the reports it claims.
  kNoSubevent,
  kNoReportCount,
  kNoReports,
  kDirectedReportsCut,
};

struct CheckedReports {
  // An LE Advertising Report event (legacy or extended) at all, or one of
  // the faulty headers above.
  bool reportEvent = false;
  uint8_t claimed = 0;             // The report count it gives.
  size_t size = 0;                 // The event's bytes.
  std::vector<AdvReport> reports;  // Those before the fault, or every one.
  ReportFault fault = ReportFault::kNone;
};

// Decodes a report event as far as its bytes hold: the intact reports before
// a fault are kept, and the fault said. Never throws.
CheckedReports ParseReportEventChecked(const uint8_t* data, size_t size);
// The same into `checked`, the storage of the reports it held reused (one
// kept per view, a stream of events allocates nothing once warm).
void ParseReportEventCheckedInto(const uint8_t* data, size_t size, CheckedReports& checked);

// "claims 3 reports, holds 2", and the like: the fault in words, for a warning.
std::string DescribeReportFault(const CheckedReports& checked);

// Splits one H4 LE Advertising Report event into one event per report, each
// report's bytes kept as they were. Anything else gives nothing.
std::vector<Bytes> SplitReportEvent(const uint8_t* data, size_t size);

// What a capture reader keeps of one packet: a well-formed report event split
// as above; a faulty report event whole, as the controller sent it, so that
// whoever shows it finds the fault; nothing for any other packet.
std::vector<Bytes> CapturedReportEvents(const uint8_t* data, size_t size);

// The events CapturedReportEvents gives of one packet, one at a time into
// storage the caller reuses, with no list of them: what a capture's reader
// walks for every packet (a stream of events allocates little once warm).
class CapturedReportSplitter {
 public:
  // Starts on a packet, whose bytes stay put until the last Next; returns
  // how many events it gives.
  size_t Start(const uint8_t* data, size_t size);
  // The next event into `event`; false after the last.
  bool Next(Bytes& event);

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t at_ = 0;  // Where the next report starts; 0: the faulty event is kept whole.
  size_t left_ = 0;
};

// The first intact report of a report event, faulty or not (the first of
// ParseReportEventChecked), into `report`, its storage reused; false when
// there is none.
bool ParseFirstReportInto(const uint8_t* data, size_t size, AdvReport& report);

// "C0:11:22:33:44:55", most significant byte first, as addresses are written.
std::string FormatAddress(const std::array<uint8_t, 6>& address);
// FormatAddress onto the end of `out`.
void AppendAddress(std::string& out, const std::array<uint8_t, 6>& address);
// FormatAddress into `out`, which has room for kAddressTextSize characters;
// returns the end.
constexpr size_t kAddressTextSize = 17;
char* WriteAddress(char* out, const std::array<uint8_t, 6>& address);

// An advertiser as one number: whether its address is random, and the address.
uint64_t AdvertiserKey(const std::array<uint8_t, 6>& address, uint8_t addressType);

}  // namespace ble
