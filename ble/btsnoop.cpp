// SPDX-License-Identifier: Apache-2.0
#include "btsnoop.h"

#include <cerrno>
#include <cstring>

#include "adv_report.h"
#include "bytes.h"
#include "capture_files.h"

namespace ble {

namespace {

constexpr size_t kFileHeader = 16;
constexpr size_t kRecordHeader = 24;
constexpr uint32_t kDatalinkHci = 1001;
constexpr uint32_t kDatalinkH4 = 1002;
constexpr uint64_t kEpochOffsetUs = kBtsnoopEpochOffsetUs;

constexpr uint32_t kFlagReceived = 1;
constexpr uint32_t kFlagCommandOrEvent = 2;
constexpr uint8_t kH4CommandIndicator = 0x01;
constexpr uint8_t kH4EventIndicator = 0x04;

// The packet as H4 bytes: datalink 1001 carries no indicator, so events and
// commands (told apart by the direction flag) get theirs in front.
Bytes AsH4(const uint8_t* packet, size_t size, uint32_t datalink, uint32_t flags) {
  if (datalink == kDatalinkH4) return Bytes(packet, packet + size);
  Bytes out;
  if ((flags & kFlagCommandOrEvent) == 0) return out;  // ACL or SCO: not of interest here.
  out.push_back((flags & kFlagReceived) != 0 ? kH4EventIndicator : kH4CommandIndicator);
  out.insert(out.end(), packet, packet + size);
  return out;
}

// A command sent by the host whose parameter length agrees with the record.
bool IsSentCommand(const Bytes& packet, uint32_t flags) {
  return (flags & kFlagReceived) == 0 && packet.size() >= 4 && packet[0] == kH4CommandIndicator &&
         packet[3] == packet.size() - 4;
}

// A Command Complete (04 0E length packets opcode ...) of a vendor command,
// its length agreeing with the record.
bool IsVendorCommandComplete(const Bytes& packet, uint32_t flags) {
  constexpr uint8_t kCommandComplete = 0x0E;
  constexpr uint8_t kVendorOgf = 0x3F;
  return (flags & kFlagReceived) != 0 && packet.size() >= 6 && packet[0] == kH4EventIndicator &&
         packet[1] == kCommandComplete && packet[2] == packet.size() - 3 &&
         (packet[5] >> 2) == kVendorOgf;
}

}  // namespace

BtsnoopCapture ParseBtsnoop(const uint8_t* data, size_t size) {
  BtsnoopCapture capture;
  if (data == nullptr || size < kFileHeader || std::memcmp(data, "btsnoop\0", 8) != 0) {
    capture.error = "not a btsnoop file (bad magic)";
    return capture;
  }
  const uint32_t version = LoadBe32(data + 8);
  const uint32_t datalink = LoadBe32(data + 12);
  if (version != 1 || (datalink != kDatalinkHci && datalink != kDatalinkH4)) {
    capture.error = "unsupported btsnoop version " + std::to_string(version) + " or datalink " +
                    std::to_string(datalink);
    return capture;
  }
  size_t offset = kFileHeader;
  while (offset < size) {
    if (size - offset < kRecordHeader) {
      capture.error = "truncated record header at byte " + std::to_string(offset);
      break;
    }
    const uint8_t* record = data + offset;
    const size_t included = LoadBe32(record + 4);
    if (included > size - offset - kRecordHeader) {
      capture.error = "truncated record at byte " + std::to_string(offset) + ": it claims " +
                      std::to_string(included) + " bytes, " +
                      std::to_string(size - offset - kRecordHeader) + " remain";
      break;
    }
    const uint32_t flags = LoadBe32(record + 8);
    const uint64_t timestamp = LoadBe64(record + 16);
    Bytes packet = AsH4(record + kRecordHeader, included, datalink, flags);
    if (capture.records == 0) capture.firstTimestampUs = timestamp;
    ++capture.records;  // Frames count from 1, as Wireshark's do.
    if (IsSentCommand(packet, flags)) {
      capture.commands.push_back({timestamp, std::move(packet), capture.records});
    } else if (IsVendorCommandComplete(packet, flags)) {
      capture.answers.push_back({timestamp, LoadLe16(packet.data() + 4),
                                 Bytes(packet.begin() + 6, packet.end()), capture.records});
    } else {
      for (Bytes& event : SplitReportEvent(packet.data(), packet.size())) {
        capture.reports.push_back({timestamp, std::move(event), capture.records});
      }
    }
    offset += kRecordHeader + included;
  }
  return capture;
}

BtsnoopWriter::~BtsnoopWriter() { Close(); }

void BtsnoopWriter::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

bool BtsnoopWriter::Open(const std::string& path) {
  error_.clear();
  std::FILE* file = OpenOutputFile(path, error_);
  return file != nullptr && Open(file);
}

bool BtsnoopWriter::Open(std::FILE* file) {
  error_.clear();
  file_ = file;
  whole_ = 0;
  uint8_t header[kFileHeader] = {'b', 't', 's', 'n', 'o', 'o', 'p', 0};
  StoreBe32(header + 8, 1);
  StoreBe32(header + 12, kDatalinkH4);
  // Flushed at once, so that a full disk shows before anything is traced.
  if (!Put(header, sizeof(header)) || !Flush()) return false;
  whole_ = sizeof(header);
  return true;
}

bool BtsnoopWriter::Write(const Bytes& h4Packet, bool fromController, uint64_t unixTimeUs) {
  if (file_ == nullptr || !error_.empty()) return false;
  if (h4Packet.empty()) return true;
  const bool commandOrEvent = h4Packet[0] == 0x01 || h4Packet[0] == 0x04;
  uint8_t record[kRecordHeader] = {};
  StoreBe32(record, static_cast<uint32_t>(h4Packet.size()));
  StoreBe32(record + 4, static_cast<uint32_t>(h4Packet.size()));
  StoreBe32(record + 8, (fromController ? 1U : 0U) | (commandOrEvent ? 2U : 0U));
  StoreBe64(record + 16, unixTimeUs + kEpochOffsetUs);
  if (!Put(record, sizeof(record)) || !Put(h4Packet.data(), h4Packet.size()) || !Flush()) {
    return false;
  }
  whole_ += sizeof(record) + h4Packet.size();
  return true;
}

bool BtsnoopWriter::Put(const void* bytes, size_t size) {
  return std::fwrite(bytes, 1, size, file_) == size || Fail();
}

bool BtsnoopWriter::Flush() { return std::fflush(file_) == 0 || Fail(); }

bool BtsnoopWriter::Fail() {
  error_ = ErrorText(errno);
  CloseAtLength(file_, whole_);
  file_ = nullptr;
  return false;
}

}  // namespace ble
