// SPDX-License-Identifier: Apache-2.0
#pragma once

// Bytes, and the multi-byte fields in them read and written once: HCI and
// pcapng blocks are little-endian, btsnoop records and exported-PDU tags
// big-endian.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ble {

// Bytes as they go on the air or into a file.
using Bytes = std::vector<uint8_t>;

inline uint16_t LoadLe16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | static_cast<unsigned>(at[1]) << 8);
}

inline uint32_t LoadLe32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}
inline uint32_t LoadBe32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
         static_cast<uint32_t>(at[2]) << 8 | static_cast<uint32_t>(at[3]);
}

inline uint64_t LoadBe64(const uint8_t* at) {
  return static_cast<uint64_t>(LoadBe32(at)) << 32 | LoadBe32(at + 4);
}

inline void StoreBe32(uint8_t* out, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

inline void StoreBe64(uint8_t* out, uint64_t value) {
  StoreBe32(out, static_cast<uint32_t>(value >> 32));
  StoreBe32(out + 4, static_cast<uint32_t>(value));
}

inline void AppendLe16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

inline void AppendLe32(Bytes& out, uint32_t value) {
  AppendLe16(out, static_cast<uint16_t>(value));
  AppendLe16(out, static_cast<uint16_t>(value >> 16));
}

inline void AppendBe16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

inline void AppendBe32(Bytes& out, uint32_t value) {
  AppendBe16(out, static_cast<uint16_t>(value >> 16));
  AppendBe16(out, static_cast<uint16_t>(value));
}

inline void AppendBe64(Bytes& out, uint64_t value) {
  AppendBe32(out, static_cast<uint32_t>(value >> 32));
  AppendBe32(out, static_cast<uint32_t>(value));
}

}  // namespace ble
