// SPDX-License-Identifier: Apache-2.0
#include "btsnoop.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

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
// Longer records hold no HCI command or event (an event's length is one
// byte, a command's too): their bytes are passed over unread.
constexpr size_t kLongestPacketKept = 1024;

// The packet as H4 bytes: datalink 1001 carries no indicator, so events and
// commands (told apart by the direction flag) get theirs in front.
void AsH4(const uint8_t* packet, size_t size, uint32_t datalink, uint32_t flags, Bytes& out) {
  if (datalink == kDatalinkH4) {
    out.assign(packet, packet + size);
    return;
  }
  if ((flags & kFlagCommandOrEvent) == 0) {  // ACL or SCO: not of interest here.
    out.clear();
    return;
  }
  out.resize(size + 1);
  out[0] = (flags & kFlagReceived) != 0 ? kH4EventIndicator : kH4CommandIndicator;
  std::copy(packet, packet + size, out.begin() + 1);
}

// Why the first `size` bytes of a file are no btsnoop header. A file cut
// inside the header is told so: its magic says what it was meant to be.
std::string HeaderFault(const uint8_t* head, size_t size) {
  if (size >= 8 && size < kFileHeader && std::memcmp(head, "btsnoop\0", 8) == 0) {
    return "truncated btsnoop file header: " + std::to_string(size) + " of " +
           std::to_string(kFileHeader) + " bytes";
  }
  return "not a btsnoop file (bad magic)";
}

}  // namespace

BtsnoopReader::BtsnoopReader(const uint8_t* data, size_t size) : data_(data), size_(size) {
  if (data == nullptr) size_ = 0;
  if (size_ < kFileHeader || std::memcmp(data_, "btsnoop\0", 8) != 0) {
    error_ = HeaderFault(data_, static_cast<size_t>(std::min<uint64_t>(size_, kFileHeader)));
    return;
  }
  offset_ = kFileHeader;
  const uint32_t version = LoadBe32(data_ + 8);
  datalink_ = LoadBe32(data_ + 12);
  if (version != 1 || (datalink_ != kDatalinkHci && datalink_ != kDatalinkH4)) {
    error_ = "unsupported btsnoop version " + std::to_string(version) + " or datalink " +
             std::to_string(datalink_);
  }
}

BtsnoopReader::BtsnoopReader(int fd, uint64_t size) : fd_(fd), size_(size), openedSize_(size) {
  const auto head = static_cast<size_t>(std::min<uint64_t>(size_, kFileHeader));
  const bool read = Have(head);
  if (!read || head < kFileHeader || std::memcmp(Window(), "btsnoop\0", 8) != 0) {
    if (error_.empty()) error_ = HeaderFault(read ? Window() : nullptr, read ? head : 0);
    return;
  }
  const uint32_t version = LoadBe32(Window() + 8);
  datalink_ = LoadBe32(Window() + 12);
  offset_ = kFileHeader;
  if (version != 1 || (datalink_ != kDatalinkHci && datalink_ != kDatalinkH4)) {
    error_ = "unsupported btsnoop version " + std::to_string(version) + " or datalink " +
             std::to_string(datalink_);
  }
}

bool BtsnoopReader::Refill(size_t size) {
  window_.resize(std::max(size, kBtsnoopReadWindow));
  std::string error;
  const long got = ReadAt(fd_, offset_, window_.data(), window_.size(), error);
  if (got < 0) {
    error_ = "read failed at byte " + std::to_string(offset_) + ": " + error;
    window_.clear();
    return false;
  }
  window_.resize(static_cast<size_t>(got));
  windowStart_ = offset_;
  if (window_.size() < size) {
    // Fewer bytes than the size it had when opened: it shrank while read.
    size_ = offset_ + window_.size();
    if (size_ < openedSize_) {
      // Cut before this window: the records since its cut were read from the
      // window before, and the end is where the file now ends.
      struct stat info {};
      const uint64_t end = ::fstat(fd_, &info) == 0 && static_cast<uint64_t>(info.st_size) < size_
                               ? static_cast<uint64_t>(info.st_size)
                               : size_;
      error_ = "the file ended early, at byte " + std::to_string(end) +
               (end < offset_ ? " before frame " : " in frame ") + std::to_string(frame_ + 1) +
               " (it had " + std::to_string(openedSize_) + " bytes when opened)";
    }
  }
  return window_.size() >= size;
}

std::string BtsnoopReader::RecordFault(size_t included, size_t original) const {
  std::string fault;
  if (included == 0) {
    fault = "it claims 0 bytes";
  } else if (included > kLongestHciPacket) {
    fault = "it claims " + std::to_string(included) + " bytes, more than the " +
            std::to_string(kLongestHciPacket) + " of the longest HCI packet";
  } else if (included > original) {
    fault = "it holds " + std::to_string(included) + " bytes of a packet of " +
            std::to_string(original);
  }
  if (fault.empty()) return fault;
  return "bad record at byte " + std::to_string(offset_) + " (frame " + std::to_string(frame_ + 1) +
         "): " + fault;
}

bool BtsnoopReader::Next(CapturedPacket& packet) {
  if (!error_.empty() || offset_ >= size_) return false;
  if (!Have(kRecordHeader)) {
    if (error_.empty()) error_ = "truncated record header at byte " + std::to_string(offset_);
    return false;
  }
  const uint8_t* record = Window();
  const size_t original = LoadBe32(record);
  const size_t included = LoadBe32(record + 4);
  const uint32_t flags = LoadBe32(record + 8);
  const uint64_t timestamp = LoadBe64(record + 16);
  const bool kept = included <= kLongestPacketKept;
  const bool beyondTheEnd = included > size_ - offset_ - kRecordHeader;
  // The first bad length stops the reading where it is: stepping over it
  // would name a byte far from the fault, or none.
  if (!beyondTheEnd) error_ = RecordFault(included, original);
  if (!error_.empty()) return false;
  if (beyondTheEnd || (kept && !Have(kRecordHeader + included))) {
    if (error_.empty()) {
      error_ = "truncated record at byte " + std::to_string(offset_) + ": it claims " +
               std::to_string(included) + " bytes, " +
               std::to_string(size_ - offset_ - kRecordHeader) + " remain";
    }
    return false;
  }
  if (kept) {
    AsH4(Window() + kRecordHeader, included, datalink_, flags, packet.h4);
  } else {
    packet.h4.clear();
  }
  packet.timestampUs = timestamp;
  packet.received = (flags & kFlagReceived) != 0;
  packet.frame = ++frame_;  // Frames count from 1, as Wireshark's do.
  offset_ += kRecordHeader + included;
  return true;
}

CaptureContents ParseBtsnoop(const uint8_t* data, size_t size) {
  CaptureContents capture;
  BtsnoopReader reader(data, size);
  ReadCapture(reader, true, capture);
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
