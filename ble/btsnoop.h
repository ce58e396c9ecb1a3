// SPDX-License-Identifier: Apache-2.0
#pragma once

// btsnoop capture files (version 1; datalink 1001 HCI or 1002 H4): reading LE
// Advertising Report events and the host's HCI commands out of one, and
// writing one that Wireshark opens.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ad_data.h"

namespace ble {

// Microseconds from 0000-01-01 to 1970-01-01: btsnoop timestamps count from
// the former.
constexpr uint64_t kBtsnoopEpochOffsetUs = 0x00dcddb30f2f8000ULL;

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

struct BtsnoopCapture {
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

// Reads a whole file's bytes. Legacy (0x02) and extended (0x0D) report events
// are split into one event per report; commands sent by the host are kept
// whole when their length byte agrees with the record, and so are the
// Command Completes of vendor commands; other packets are skipped. A bad
// header gives an error and no reports; a truncated last record gives an
// error and the reports before it. Never throws.
BtsnoopCapture ParseBtsnoop(const uint8_t* data, size_t size);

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

// Files every packet of `source` into `capture` as ParseBtsnoop does: the
// host's commands (or into `sink`), the report events split one report to
// an event (kept with `keepReports`, counted always), the records and the
// first timestamp; the source's error last.
void ReadCapture(PacketSource& source, bool keepReports, BtsnoopCapture& capture,
                 CaptureSink* sink = nullptr);

// A packet ReadCapture files as a command of the host, and as a vendor
// answer (its opcode at h4[4..5], its return parameters from h4[6]).
bool IsSentCommand(const CapturedPacket& packet);
bool IsVendorCommandComplete(const CapturedPacket& packet);

// A btsnoop file record by record, from memory or from a file descriptor
// read a window at a time, so a capture of any size takes the same memory.
class BtsnoopReader final : public PacketSource {
 public:
  // The bytes outlive the reader.
  BtsnoopReader(const uint8_t* data, size_t size);
  // A regular file, not owned; read with pread, so several readers may share it.
  BtsnoopReader(int fd, uint64_t size);
  bool Next(CapturedPacket& packet) override;
  // The header's fault, or the first record's that stopped the reading.
  const std::string& Error() const override { return error_; }

 private:
  // Makes `size` bytes at offset_ readable at Window(); false when the
  // capture holds fewer. Inline: called twice a record, mostly to find the
  // bytes already there.
  bool Have(size_t size) {
    if (size > size_ - std::min(size_, offset_)) return false;
    if (data_ != nullptr) return true;
    if (offset_ >= windowStart_ && offset_ + size <= windowStart_ + window_.size()) return true;
    return Refill(size);
  }
  // Reads the window again from offset_ for Have.
  bool Refill(size_t size);
  // Why the record at offset_ cannot be a packet; empty when it can.
  std::string RecordFault(size_t included, size_t original) const;
  const uint8_t* Window() const {
    return data_ != nullptr ? data_ + offset_ : window_.data() + (offset_ - windowStart_);
  }

  const uint8_t* data_ = nullptr;  // Memory: the whole capture.
  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t openedSize_ = 0;  // File: its size when opened, to tell a file cut while read.
  uint64_t offset_ = 0;
  uint32_t datalink_ = 0;
  uint64_t frame_ = 0;
  std::vector<uint8_t> window_;  // File: bytes from windowStart_.
  uint64_t windowStart_ = 0;
  std::string error_;
};

// Writes H4 packets as a btsnoop file (datalink 1002).
class BtsnoopWriter {
 public:
  BtsnoopWriter() = default;
  ~BtsnoopWriter();
  BtsnoopWriter(const BtsnoopWriter&) = delete;
  BtsnoopWriter& operator=(const BtsnoopWriter&) = delete;

  // Creates the file and writes its header; FIFOs are refused. On failure
  // Error() says why.
  bool Open(const std::string& path);
  // The same on a stream opened by the caller, which the writer then owns.
  bool Open(std::FILE* file);
  bool IsOpen() const { return file_ != nullptr; }
  void Close();
  // `fromController`: received by the host (events) rather than sent by it.
  // After a failed write false is returned and the file is closed, ending
  // with the last whole record.
  bool Write(const Bytes& h4Packet, bool fromController, uint64_t unixTimeUs);
  // Why opening or the first failed write failed; empty while all is well.
  const std::string& Error() const { return error_; }

 private:
  bool Put(const void* bytes, size_t size);
  bool Flush();

  bool Fail();

  std::FILE* file_ = nullptr;
  uint64_t whole_ = 0;  // Bytes in whole records, the header's included.
  std::string error_;
};

}  // namespace ble
