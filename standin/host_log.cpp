// SPDX-License-Identifier: Apache-2.0
// Host sensor log: one line per message on standard error, "<tag> <L> <text>".

#include "host_log.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sensors_log.h"

namespace {

std::atomic<int> g_level{sensors_log::VERBOSE};
std::atomic<bool> g_stderr{true};
std::atomic<const char*> g_tag{"sensors"};

// The level SSC_LOG_LEVEL sets, or -1.
int EnvironmentCap() {
  // Read once, at first use; getenv races only with setenv, which nothing here calls.
  const char* text = std::getenv("SSC_LOG_LEVEL");  // NOLINT(concurrency-mt-unsafe)
  if (text == nullptr || text[0] < '0' || text[0] > '4' || text[1] != '\0') return -1;
  return text[0] - '0';
}

int EnvironmentCapOnce() {
  static const int cap = EnvironmentCap();
  return cap;
}

// Errors only unless SSC_LOG_LEVEL asks for more: a program on the stand-in
// prints its own output, not the library's progress.
int InitialCap() {
  const int cap = EnvironmentCapOnce();
  return cap >= 0 ? cap : sensors_log::ERROR;
}

std::atomic<hostlog::LineObserver> g_observer{nullptr};

std::atomic<int>& Cap() {
  static std::atomic<int> cap{InitialCap()};
  return cap;
}

char LevelLetter(int level) {
  switch (level) {
    case sensors_log::ERROR:
      return 'E';
    case sensors_log::INFO:
      return 'I';
    case sensors_log::DEBUG:
      return 'D';
    default:
      return 'V';
  }
}

}  // namespace

namespace sensors_log {

// The tag must outlive logging; callers pass string literals.
void set_tag(const char* tag) { g_tag.store(tag != nullptr ? tag : ""); }
void set_level(log_level level) { g_level.store(level); }
void set_stderr_logging(bool enabled) { g_stderr.store(enabled); }

}  // namespace sensors_log

namespace hostlog {

void SetLevelCap(int level) { Cap().store(level); }
int LevelCap() { return Cap().load(); }
bool LevelCapFromEnvironment() { return EnvironmentCapOnce() >= 0; }
void SetLineObserver(LineObserver observer) { g_observer.store(observer); }

}  // namespace hostlog

void sns_log_message(int level, const char* format, ...) {
  // Filtered lines cost a comparison, not a format.
  if (level > g_level.load(std::memory_order_relaxed) ||
      level > Cap().load(std::memory_order_relaxed) || !g_stderr.load(std::memory_order_relaxed)) {
    return;
  }
  char line[1024];
  int used = std::snprintf(line, sizeof(line), "%s %c ", g_tag.load(), LevelLetter(level));
  if (used < 0) return;
  va_list args;
  va_start(args, format);
  const int body =
      std::vsnprintf(line + used, sizeof(line) - static_cast<size_t>(used) - 1, format, args);
  va_end(args);
  if (body < 0) return;
  size_t length = static_cast<size_t>(used) + static_cast<size_t>(body);
  if (length > sizeof(line) - 2) length = sizeof(line) - 2;  // Truncated line.
  line[length++] = '\n';
  // One write per line, so lines from several threads do not interleave.
  const ssize_t written = ::write(STDERR_FILENO, line, length);
  (void)written;
  const hostlog::LineObserver observer = g_observer.load(std::memory_order_acquire);
  if (observer != nullptr) {
    line[length - 1] = '\0';
    observer(level, line);
  }
}
