// SPDX-License-Identifier: Apache-2.0
// The packets of pcap and pcapng captures of Bluetooth HCI H4, read through
// libpcap as they are played.

#include <fcntl.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "btsnoop.h"
#include "capture_files.h"
#include "capture_formats.h"

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

namespace {

constexpr uint8_t kH4Event = 0x04;

std::string LinkTypeText(int linkType) {
  std::string text = "link type " + std::to_string(linkType);
  const char* name = pcap_datalink_val_to_name(linkType);
  const char* description = pcap_datalink_val_to_description(linkType);
  if (name != nullptr) text += std::string(" (") + name;
  if (name != nullptr && description != nullptr) text += std::string(", ") + description;
  if (name != nullptr) text += ")";
  return text;
}

// Each read opens the scenario's file anew through /proc, so reads never
// share a file position.
class PcapReader final : public PacketSource {
 public:
  explicit PcapReader(std::shared_ptr<const CaptureFile> file) : file_(std::move(file)) {
    const std::string self = "/proc/self/fd/" + std::to_string(file_->fd);
    const int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    std::FILE* stream = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (stream == nullptr) {
      error_ = "cannot read the file again: " + ErrorText(errno);
      if (fd >= 0) ::close(fd);
      return;
    }
    char message[PCAP_ERRBUF_SIZE] = {};
    pcap_ = pcap_fopen_offline_with_tstamp_precision(stream, PCAP_TSTAMP_PRECISION_MICRO, message);
    if (pcap_ == nullptr) {
      std::fclose(stream);
      error_ = message;
      return;
    }
    linkType_ = pcap_datalink(pcap_);
    if (linkType_ != DLT_BLUETOOTH_HCI_H4 && linkType_ != DLT_BLUETOOTH_HCI_H4_WITH_PHDR) {
      error_ = LinkTypeText(linkType_) + " is not Bluetooth HCI H4 (" +
               std::to_string(DLT_BLUETOOTH_HCI_H4) + ", or " +
               std::to_string(DLT_BLUETOOTH_HCI_H4_WITH_PHDR) + " with the direction header)";
    }
  }
  ~PcapReader() override {
    if (pcap_ != nullptr) pcap_close(pcap_);
  }
  PcapReader(const PcapReader&) = delete;
  PcapReader& operator=(const PcapReader&) = delete;

  // Unreadable from the first: no packet can be taken.
  bool Unusable() const { return !error_.empty() && frame_ == 0; }

  bool Next(CapturedPacket& packet) override {
    if (!error_.empty() || pcap_ == nullptr) return false;
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    const int got = pcap_next_ex(pcap_, &header, &bytes);
    if (got != 1) {
      if (const uint64_t shrunk = file_->ShrunkTo()) {
        error_ = "the file ended early, at byte " + std::to_string(shrunk) + " in frame " +
                 std::to_string(frame_ + 1) + " (it had " + std::to_string(file_->size) +
                 " bytes when opened)";
      } else if (got != PCAP_ERROR_BREAK) {  // Not the end of the file.
        error_ = "after frame " + std::to_string(frame_) + ": " + pcap_geterr(pcap_);
      }
      return false;
    }
    size_t size = header->caplen;
    const u_char* h4 = bytes;
    bool received = false;
    if (linkType_ == DLT_BLUETOOTH_HCI_H4_WITH_PHDR) {
      // A 32-bit direction, big-endian: 0 sent by the host, 1 received.
      received = size >= 4 && (bytes[3] & 1) != 0;
      h4 = size >= 4 ? bytes + 4 : bytes + size;
      size = size >= 4 ? size - 4 : 0;
    } else {
      received = size > 0 && h4[0] == kH4Event;  // Only events come from the controller.
    }
    packet.h4.assign(h4, h4 + size);
    packet.received = received;
    // In btsnoop's epoch, as every capture's timestamps are held.
    packet.timestampUs = static_cast<uint64_t>(header->ts.tv_sec) * 1000000 +
                         static_cast<uint64_t>(header->ts.tv_usec) + kBtsnoopEpochOffsetUs;
    packet.frame = ++frame_;
    return true;
  }
  const std::string& Error() const override { return error_; }

 private:
  std::shared_ptr<const CaptureFile> file_;
  pcap_t* pcap_ = nullptr;
  int linkType_ = 0;
  uint64_t frame_ = 0;
  std::string error_;
};

}  // namespace

std::string OpenPcapPackets(std::shared_ptr<const CaptureFile> file, PacketSourceOpener& open) {
  {
    PcapReader first(file);
    if (first.Unusable()) return first.Error();
  }
  open = [file = std::move(file)] {
    return std::unique_ptr<PacketSource>(std::make_unique<PcapReader>(file));
  };
  return {};
}

}  // namespace simhub
