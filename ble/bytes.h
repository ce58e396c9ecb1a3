// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <vector>

namespace ble {

// Bytes as they go on the air or into a file.
using Bytes = std::vector<uint8_t>;

}  // namespace ble
