// SPDX-License-Identifier: Apache-2.0
#include "pcapng.h"

#include <cerrno>

#include "bytes.h"
#include "capture_files.h"

namespace ble {

namespace {

constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterface = 1;
constexpr uint32_t kEnhancedPacket = 6;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint16_t kLinkUpperPdu = 252;
constexpr uint16_t kOptEnd = 0;
constexpr uint16_t kOptIfName = 2;
constexpr uint16_t kOptEpbFlags = 2;
constexpr uint32_t kFlagInbound = 1;
constexpr uint32_t kFlagOutbound = 2;
// Exported-PDU tags, big-endian unlike the blocks around them.
constexpr uint16_t kTagEnd = 0;
constexpr uint16_t kTagProtoName = 12;
constexpr uint16_t kTagP2pDirection = 35;
constexpr int32_t kP2pSent = 0;
constexpr int32_t kP2pReceived = 1;
constexpr char kDecoder[] = "ssclink";
constexpr char kInterfaceName[] = "hub-link";

void PadTo4(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

// An option (or an exported-PDU tag) of `text`, zero-padded to 4 bytes.
void Append(Bytes& out, const char* text, size_t size) {
  out.insert(out.end(), text, text + size);
  PadTo4(out);
}

// Type, total length, body, total length again.
Bytes Block(uint32_t type, const Bytes& body) {
  const auto total = static_cast<uint32_t>(12 + body.size());
  Bytes out;
  out.reserve(total);
  AppendLe32(out, type);
  AppendLe32(out, total);
  out.insert(out.end(), body.begin(), body.end());
  AppendLe32(out, total);
  return out;
}

}  // namespace

Bytes PcapngSectionHeader() {
  Bytes body;
  AppendLe32(body, kByteOrderMagic);
  AppendLe16(body, 1);  // Version 1.0.
  AppendLe16(body, 0);
  AppendLe32(body, 0xFFFFFFFF);  // Section length not given.
  AppendLe32(body, 0xFFFFFFFF);
  return Block(kSectionHeader, body);
}

Bytes PcapngInterface() {
  Bytes body;
  AppendLe16(body, kLinkUpperPdu);
  AppendLe16(body, 0);
  AppendLe32(body, 0);  // No snapshot length limit.
  AppendLe16(body, kOptIfName);
  AppendLe16(body, sizeof(kInterfaceName) - 1);
  Append(body, kInterfaceName, sizeof(kInterfaceName) - 1);
  AppendLe16(body, kOptEnd);
  AppendLe16(body, 0);
  return Block(kInterface, body);
}

Bytes PcapngPacket(const std::string& envelope, bool toHub, uint64_t unixTimeUs) {
  Bytes packet;
  AppendBe16(packet, kTagProtoName);
  AppendBe16(packet, 8);  // "ssclink" and its terminating zero.
  Append(packet, kDecoder, sizeof(kDecoder));
  AppendBe16(packet, kTagP2pDirection);
  AppendBe16(packet, 4);
  AppendBe32(packet, static_cast<uint32_t>(toHub ? kP2pSent : kP2pReceived));
  AppendBe16(packet, kTagEnd);
  AppendBe16(packet, 0);
  packet.insert(packet.end(), envelope.begin(), envelope.end());

  Bytes body;
  AppendLe32(body, 0);  // Interface 0.
  AppendLe32(body, static_cast<uint32_t>(unixTimeUs >> 32));
  AppendLe32(body, static_cast<uint32_t>(unixTimeUs));
  AppendLe32(body, static_cast<uint32_t>(packet.size()));  // Captured.
  AppendLe32(body, static_cast<uint32_t>(packet.size()));  // On the link.
  body.insert(body.end(), packet.begin(), packet.end());
  PadTo4(body);
  AppendLe16(body, kOptEpbFlags);
  AppendLe16(body, 4);
  AppendLe32(body, toHub ? kFlagOutbound : kFlagInbound);
  AppendLe16(body, kOptEnd);
  AppendLe16(body, 0);
  return Block(kEnhancedPacket, body);
}

PcapngWriter::~PcapngWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

bool PcapngWriter::Open(const std::string& path) {
  error_.clear();
  std::FILE* file = OpenOutputFile(path, error_);
  return file != nullptr && Open(file);
}

bool PcapngWriter::Open(std::FILE* file) {
  error_.clear();
  file_ = file;
  whole_ = 0;
  return Put(PcapngSectionHeader()) && Put(PcapngInterface());
}

bool PcapngWriter::Write(const std::string& envelope, bool toHub, uint64_t unixTimeUs) {
  return file_ != nullptr && Put(PcapngPacket(envelope, toHub, unixTimeUs));
}

bool PcapngWriter::Put(const Bytes& block) {
  const bool ok =
      std::fwrite(block.data(), 1, block.size(), file_) == block.size() && std::fflush(file_) == 0;
  if (!ok) {
    error_ = ErrorText(errno);
    CloseAtLength(file_, whole_);
    file_ = nullptr;
    return false;
  }
  whole_ += block.size();
  return true;
}

}  // namespace ble
