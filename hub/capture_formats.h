// SPDX-License-Identifier: Apache-2.0
#pragma once

// The file formats a scenario may be, told apart by their first bytes: each
// capture format with the packet source that reads it as it is played, and
// the formats recognised only so that the error names what a file is
// rather than failing as JSON.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scenario.h"

namespace simhub {

// A capture file kept open while its scenario is held, so that every play
// reads the file that was checked.
struct CaptureFile {
  int fd = -1;
  uint64_t size = 0;  // When it was checked.
  CaptureFile() = default;
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;
  ~CaptureFile();
  // Its size now when it has shrunk since it was checked; 0 otherwise.
  uint64_t ShrunkTo() const;
};

// Sets `open` to give a fresh read of the file's packets from the first;
// returns why the file cannot be read so, or empty.
using OpenCapturePackets = std::string (*)(std::shared_ptr<const CaptureFile> file,
                                           PacketSourceOpener& open);

struct FileFormat {
  const char* name;                 // A capture's scenario name; what the error calls another.
  std::vector<std::string> magics;  // Any of these leads the file.
  OpenCapturePackets open;          // Null: not read here.
};

// The format the first bytes of a file say; null for none (JSON, perhaps).
const FileFormat* FindFileFormat(const std::string& head);

// The bytes FindFileFormat needs to tell every format apart.
constexpr size_t kFileFormatHead = 8;

// "btsnoop, pcap or pcapng": the formats read here, for a message.
std::string CaptureFormatNames();

// pcap and pcapng through libpcap, Bluetooth HCI H4 with or without the
// direction header.
std::string OpenPcapPackets(std::shared_ptr<const CaptureFile> file, PacketSourceOpener& open);

}  // namespace simhub
