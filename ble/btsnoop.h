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
#include "capture_packets.h"

namespace ble {

// Microseconds from 0000-01-01 to 1970-01-01: btsnoop timestamps count from
// the former.
constexpr uint64_t kBtsnoopEpochOffsetUs = 0x00dcddb30f2f8000ULL;

// The longest HCI packet, an ACL one with its H4 indicator: a record that
// claims more, or nothing, has a corrupt length.
constexpr size_t kLongestHciPacket = 1 + 4 + 0xFFFF;
// What a file-backed reader holds of the file at once.
constexpr size_t kBtsnoopReadWindow = size_t{256} << 10;

// Reads a whole file's bytes. Legacy (0x02) and extended (0x0D) report events
// are split into one event per report; commands sent by the host are kept
// whole when their length byte agrees with the record, and so are the
// Command Completes of vendor commands; other packets are skipped. A bad
// header gives an error and no reports; a truncated last record gives an
// error and the reports before it. Never throws.
CaptureContents ParseBtsnoop(const uint8_t* data, size_t size);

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
