// SPDX-License-Identifier: Apache-2.0
#pragma once

// Commands and answers as the hub's tests write them: hex, spaces between fields.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "hex_text.h"

namespace simhub {

inline ble::Bytes Hex(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  const std::optional<ble::Bytes> bytes = ble::ParseHex(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(ble::Bytes());
}

}  // namespace simhub
