// SPDX-License-Identifier: Apache-2.0
#pragma once

// The link between the library and the hub as a pcapng file that Wireshark
// opens: one section, one interface of link type 252 (Wireshark's upper-PDU
// export), each request or event envelope one enhanced packet block. The
// packet starts with exported-PDU tags that name the decoder ("ssclink",
// wireshark/ssclink.lua) and the direction, then holds the envelope as
// sent. The file names its decoder, so no Decode As or user link type is
// needed, and no private link type (147..162) is taken from other users.

#include <cstdint>
#include <cstdio>
#include <string>

#include "ad_data.h"

namespace ble {

// The blocks, little-endian, as the writer puts them into the file.
Bytes PcapngSectionHeader();
Bytes PcapngInterface();
// `toHub`: a request (outbound); otherwise an event (inbound). Microseconds
// since 1970, the interface's default resolution.
Bytes PcapngPacket(const std::string& envelope, bool toHub, uint64_t unixTimeUs);

class PcapngWriter {
 public:
  PcapngWriter() = default;
  ~PcapngWriter();
  PcapngWriter(const PcapngWriter&) = delete;
  PcapngWriter& operator=(const PcapngWriter&) = delete;

  // Creates the file (FIFOs are refused) and writes the section header and
  // the interface. On failure Error() says why.
  bool Open(const std::string& path);
  // The same on a stream opened by the caller, which the writer then owns.
  bool Open(std::FILE* file);
  bool IsOpen() const { return file_ != nullptr; }
  // Returns false when the block is not written whole; the file is closed
  // then, ending with the last whole block.
  bool Write(const std::string& envelope, bool toHub, uint64_t unixTimeUs);
  // Why opening or the first failed write failed; empty while all is well.
  const std::string& Error() const { return error_; }

 private:
  bool Put(const Bytes& block);

  std::FILE* file_ = nullptr;
  uint64_t whole_ = 0;  // Bytes in whole blocks.
  std::string error_;
};

}  // namespace ble
