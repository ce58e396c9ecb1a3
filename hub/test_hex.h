// SPDX-License-Identifier: Apache-2.0
#pragma once

// Commands and answers as the hub's tests write them: hex, spaces between fields.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hex_text.h"

namespace simhub {

inline ble::Bytes Hex(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  const std::optional<ble::Bytes> bytes = ble::ParseHex(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(ble::Bytes());
}

// A btsnoop file (datalink H4) of these records, each received from the
// controller or sent by the host, a millisecond apart.
inline ble::Bytes CaptureFile(const std::vector<std::pair<bool, ble::Bytes>>& records) {
  ble::Bytes file = {'b', 't', 's', 'n', 'o', 'o', 'p', 0, 0, 0, 0, 1, 0, 0, 0x03, 0xEA};
  uint64_t stamp = 0x00E03AB44A676000ULL;
  const auto be32 = [&file](uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
      file.push_back(static_cast<uint8_t>(value >> shift));
  };
  for (const auto& [received, packet] : records) {
    be32(static_cast<uint32_t>(packet.size()));
    be32(static_cast<uint32_t>(packet.size()));
    be32(received ? 1U : 0U);
    be32(0);
    be32(static_cast<uint32_t>(stamp >> 32));
    be32(static_cast<uint32_t>(stamp));
    stamp += 1000;
    file.insert(file.end(), packet.begin(), packet.end());
  }
  return file;
}

}  // namespace simhub
