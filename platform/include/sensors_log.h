// SPDX-License-Identifier: Apache-2.0
#pragma once

// Sensor logging. Declarations only.

namespace sensors_log {

enum log_level : int {
  SILENT = 0,
  ERROR = 1,
  INFO = 2,
  DEBUG = 3,
  VERBOSE = 4,
};

void set_tag(const char* tag);
// Messages whose level is above this are dropped before they are formatted.
void set_level(log_level level);
void set_stderr_logging(bool enabled);

}  // namespace sensors_log

// Writes one printf-style line at the given level (1 = error ... 4 = verbose).
void sns_log_message(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
