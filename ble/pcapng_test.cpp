// SPDX-License-Identifier: Apache-2.0
// The pcapng blocks of the link capture, byte for byte as worked out from the
// format by hand, and the writer's handling of files that cannot be written.

#include "pcapng.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "hex_text.h"
#include "temp_dir.h"

namespace ble {
namespace {

Bytes Hex(const std::string& text) {
  const std::optional<Bytes> bytes = ParseHex(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(Bytes{});
}

TEST(Pcapng, SectionHeaderAndInterface) {
  // Type, length 28, byte-order magic, version 1.0, section length -1, length.
  EXPECT_EQ(ToHex(PcapngSectionHeader()),
            ToHex(Hex("0a0d0d0a 1c000000 4d3c2b1a 0100 0000 ffffffff ffffffff 1c000000")));
  // Type 1, length 36, link type 252, reserved, snaplen 0, if_name "hub-link"
  // (8 bytes, no padding), end of options, length.
  EXPECT_EQ(ToHex(PcapngInterface()), ToHex(Hex("01000000 24000000 fc00 0000 00000000"
                                                "0200 0800 6875622d 6c696e6b 0000 0000"
                                                "24000000")));
}

struct PacketCase {
  const char* name;
  std::string envelope;
  bool toHub;
  uint64_t unixTimeUs;
  const char* block;
};

TEST(Pcapng, EnhancedPacketBlocks) {
  const PacketCase cases[] = {
      // 24 bytes of tags and 5 of envelope: 29 packet bytes, 3 of padding.
      {"request, padded, both timestamp halves", std::string("\x15\x5a\x02\x00\x00", 5), true,
       0x0000000123456789ULL,
       "06000000 4c000000 00000000 01000000 89674523 1d000000 1d000000"
       "000c 0008 7373636c 696e6b00  0023 0004 00000000  0000 0000"
       "155a020000 000000"
       "0200 0400 02000000 0000 0000 4c000000"},
      // 24 + 4 = 28 packet bytes: no padding; inbound in the tag and the flags.
      {"event, aligned", std::string("\x12\x02\x0d\x00", 4), false, 0xFFFFFFFFULL,
       "06000000 48000000 00000000 00000000 ffffffff 1c000000 1c000000"
       "000c 0008 7373636c 696e6b00  0023 0004 00000001  0000 0000"
       "12020d00"
       "0200 0400 01000000 0000 0000 48000000"},
      {"empty envelope", std::string(), true, 0,
       "06000000 44000000 00000000 00000000 00000000 18000000 18000000"
       "000c 0008 7373636c 696e6b00  0023 0004 00000000  0000 0000"
       "0200 0400 02000000 0000 0000 44000000"},
  };
  for (const PacketCase& c : cases) {
    EXPECT_EQ(ToHex(PcapngPacket(c.envelope, c.toHub, c.unixTimeUs)), ToHex(Hex(c.block)))
        << c.name;
  }
}

std::string ReadAll(const std::string& path) {
  std::string out;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return out;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) out.append(chunk, got);
  std::fclose(file);
  return out;
}

TEST(Pcapng, WriterPutsTheBlocksInOrder) {
  const std::string path = testsupport::ProcessDir() + "pcapng_test_writer.pcapng";
  {
    PcapngWriter writer;
    ASSERT_TRUE(writer.Open(path));
    EXPECT_TRUE(writer.Write("ab", true, 10));
    EXPECT_TRUE(writer.Write("cde", false, 11));
  }
  Bytes expected = PcapngSectionHeader();
  for (const Bytes& block :
       {PcapngInterface(), PcapngPacket("ab", true, 10), PcapngPacket("cde", false, 11)}) {
    expected.insert(expected.end(), block.begin(), block.end());
  }
  const std::string file = ReadAll(path);
  EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t*>(file.data()), file.size()), ToHex(expected));
  std::remove(path.c_str());
}

TEST(Pcapng, WriterReportsFilesItCannotWrite) {
  PcapngWriter missing;
  errno = 0;
  EXPECT_FALSE(missing.Open("/nonexistent-folder/link.pcapng"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(missing.Write("ab", true, 1));

  // Opens, but the headers do not fit.
  PcapngWriter full;
  errno = 0;
  EXPECT_FALSE(full.Open("/dev/full"));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(full.IsOpen());
  EXPECT_FALSE(full.Write("ab", true, 1));
}

}  // namespace
}  // namespace ble
