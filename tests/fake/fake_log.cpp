// SPDX-License-Identifier: Apache-2.0
#include "fake_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "fake_reset_parts.h"
#include "sensors_log.h"

namespace fake {
namespace {

struct LogState {
  std::mutex mutex;
  std::vector<LogLine> logs;
  LogSettings settings;
};

LogState& State() {
  static auto* state = new LogState();  // Never destroyed: threads may log at exit.
  return *state;
}

// Counts one set_* call and applies `apply` to the settings.
template <typename Apply>
void RecordSet(Apply apply) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  apply(s.settings);
  ++s.settings.calls;
  s.settings.linesLoggedBeforeLastSet = s.logs.size();
}

}  // namespace

std::string WithoutLineNumber(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return text;
  size_t end = colon + 1;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == colon + 1 || end >= text.size() || text[end] != ',') return text;
  return text.substr(0, colon + 1) + "N" + text.substr(end);
}

std::vector<LogLine> Logs() {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.logs;
}

void ClearLogs() {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.logs.clear();
}

std::vector<LogLine> LogsContaining(const std::string& needle) {
  std::vector<LogLine> found;
  for (const LogLine& line : Logs()) {
    if (line.text.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

LogSettings CurrentLogSettings() {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.settings;
}

void ResetLog() {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.logs.clear();
  s.settings = LogSettings();
}

}  // namespace fake

// ---------------------------------------------------------------------------
// sensors_log.h, as the library links it.

namespace sensors_log {

void set_tag(const char* tag) {
  fake::RecordSet([tag](fake::LogSettings& settings) { settings.tag = tag; });
}

void set_level(log_level level) {
  fake::RecordSet([level](fake::LogSettings& settings) { settings.level = level; });
}

void set_stderr_logging(bool enabled) {
  fake::RecordSet([enabled](fake::LogSettings& settings) { settings.stderrLogging = enabled; });
}

}  // namespace sensors_log

void sns_log_message(int level, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  fake::LogState& s = fake::State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.logs.push_back({level, fake::WithoutLineNumber(text)});
}
