// SPDX-License-Identifier: Apache-2.0
#pragma once

// A capture's packets, whatever its file format: what one holds of interest
// (advertising reports, the host's commands, the vendor answers) and the
// packet sources that each format's reader is.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ad_data.h"

namespace ble {

// One advertising report, as an H4 event holding that report alone; a faulty
// report event whole, as it was sent (CapturedReportEvents).
struct CapturedReport {
  uint64_t timestampUs;  // Capture time, microseconds.
  Bytes event;
  uint64_t frame = 0;  // The record that carried it, counted from 1 as Wireshark does.
};

// One HCI command the host sent, in H4 framing (01, opcode, length, ...).
struct CapturedCommand {
  uint64_t timestampUs;  // Capture time, microseconds.
  Bytes command;
  uint64_t frame = 0;  // As a report's: where it lies among them.
};

// The controller's Command Complete for a vendor command (OGF 0x3F): how
// it answered the host's APCF and capability commands.
struct CapturedAnswer {
  uint64_t timestampUs;  // Capture time, microseconds.
  uint16_t opcode = 0;
  Bytes returnParameters;  // Status first.
  uint64_t frame = 0;
};

// What a read of a capture found, whatever its format.
struct CaptureContents {
  std::vector<CapturedReport> reports;    // In capture order; empty when only counted.
  size_t reportCount = 0;                 // Reports read, kept or not.
  uint64_t firstReportUs = 0;             // The first report's timestamp,
  uint64_t lastReportUs = 0;              // the latest of any report's,
  uint64_t firstReportFrame = 0;          // and the first report's record.
  std::vector<CapturedCommand> commands;  // In capture order.
  std::vector<CapturedAnswer> answers;    // In capture order.
  size_t records = 0;                     // Packets read, of any kind.
  uint64_t firstTimestampUs = 0;          // The first record's, of any kind.
  std::string error;                      // Empty when the whole file was read.
};

// One HCI packet of a capture, in H4 framing, with its direction.
struct CapturedPacket {
  uint64_t timestampUs = 0;  // Capture time, microseconds, in the capture's own epoch.
  bool received = false;     // Sent by the controller (events) rather than the host.
  Bytes h4;                  // Empty for packets of no interest here (ACL, SCO).
  uint64_t frame = 0;        // Counted from 1.
};

// Where a capture's packets come from, one at a time.
class PacketSource {
 public:
  virtual ~PacketSource() = default;
  // The next packet; false at the end of the capture or at a fault, which
  // Error() then names.
  virtual bool Next(CapturedPacket& packet) = 0;
  // Empty while the capture reads cleanly.
  virtual const std::string& Error() const = 0;
};

// Takes a capture's commands and vendor answers as they are read, in
// capture order, instead of its lists: a long capture holds many.
class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  virtual void Command(CapturedCommand&& command) = 0;
  virtual void Answer(CapturedAnswer&& answer) = 0;
};

// Files every packet of `source` into `capture`: the host's commands (or
// into `sink`), the report events split one report to an event (kept with
// `keepReports`, counted always), the records and the first timestamp; the
// source's error last.
void ReadCapture(PacketSource& source, bool keepReports, CaptureContents& capture,
                 CaptureSink* sink = nullptr);

// A packet ReadCapture files as a command of the host, and as a vendor
// answer (its opcode at h4[4..5], its return parameters from h4[6]).
bool IsSentCommand(const CapturedPacket& packet);
bool IsVendorCommandComplete(const CapturedPacket& packet);

}  // namespace ble
