// SPDX-License-Identifier: Apache-2.0
#include "capture_formats.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "btsnoop.h"

namespace simhub {

namespace {

std::string OpenBtsnoopPackets(std::shared_ptr<const CaptureFile> file, PacketSourceOpener& open) {
  open = [file = std::move(file)] {
    return std::unique_ptr<ble::PacketSource>(
        std::make_unique<ble::BtsnoopReader>(file->fd, file->size));
  };
  return {};
}

const std::vector<FileFormat>& FileFormats() {
  static const std::vector<FileFormat> kFormats = {
      {"btsnoop", {std::string("btsnoop\0", 8)}, OpenBtsnoopPackets},
      // Microsecond and nanosecond stamps, in either byte order.
      {"pcap",
       {"\xA1\xB2\xC3\xD4", "\xD4\xC3\xB2\xA1", "\xA1\xB2\x3C\x4D", "\x4D\x3C\xB2\xA1"},
       OpenPcapPackets},
      {"pcapng", {"\x0A\x0D\x0D\x0A"}, OpenPcapPackets},
      {"gzip-compressed data", {"\x1F\x8B"}, nullptr},
      {"zstd-compressed data", {"\x28\xB5\x2F\xFD"}, nullptr},
      {"bzip2-compressed data", {"BZh"}, nullptr},
      {"xz-compressed data",
       {"\xFD"
        "7zXZ"},
       nullptr},
      {"a zip archive", {"PK\x03\x04"}, nullptr},
      {"a Sun snoop capture", {std::string("snoop\0\0\0", 8)}, nullptr},
      {"a Microsoft Network Monitor capture", {"GMBU"}, nullptr},
      {"an ELF executable",
       {"\x7F"
        "ELF"},
       nullptr},
  };
  return kFormats;
}

}  // namespace

CaptureFile::~CaptureFile() {
  if (fd >= 0) ::close(fd);
}

uint64_t CaptureFile::ShrunkTo() const {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || static_cast<uint64_t>(info.st_size) >= size) return 0;
  return static_cast<uint64_t>(info.st_size);
}

const FileFormat* FindFileFormat(const std::string& head) {
  for (const FileFormat& format : FileFormats()) {
    for (const std::string& magic : format.magics) {
      if (head.compare(0, magic.size(), magic) == 0) return &format;
    }
  }
  return nullptr;
}

std::string CaptureFormatNames() {
  std::vector<const char*> names;
  for (const FileFormat& format : FileFormats()) {
    if (format.open != nullptr) names.push_back(format.name);
  }
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace simhub
