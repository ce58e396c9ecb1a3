// SPDX-License-Identifier: Apache-2.0
#pragma once

// Fake of sensors_log.h: records every line the library logs and the log
// settings it makes. Process-wide, like the library's own state.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace fake {

// A log line as written, with its source line number replaced by "N":
// "SendRequestToSsc:N, SendRequestToSsc: invalid data length 2".
struct LogLine {
  int level;
  std::string text;
  bool operator==(const LogLine& other) const { return level == other.level && text == other.text; }
};

// Lets test failures show a line as "<level> <text>".
inline void PrintTo(const LogLine& line, std::ostream* os) {
  *os << line.level << " \"" << line.text << "\"";
}

std::string WithoutLineNumber(const std::string& text);

std::vector<LogLine> Logs();
void ClearLogs();
// Log lines whose text contains `needle`.
std::vector<LogLine> LogsContaining(const std::string& needle);

struct LogSettings {
  std::string tag;
  int level = -1;
  bool stderrLogging = false;
  int calls = 0;                        // set_* calls in total.
  size_t linesLoggedBeforeLastSet = 0;  // Log lines recorded when the latest set_* ran.
};
LogSettings CurrentLogSettings();

}  // namespace fake
