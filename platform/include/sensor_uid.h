// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

// 128-bit identifier of one sensor on the hub.
struct sensor_uid {
  uint64_t low;
  uint64_t high;
};
