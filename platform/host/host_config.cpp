#include "host_config.h"

#include <mutex>

namespace simhub {

namespace {

std::mutex g_optionsMutex;

HostOptions& Options() {
  static HostOptions options;
  return options;
}

}  // namespace

void ConfigureHost(const HostOptions& options) {
  std::lock_guard<std::mutex> lock(g_optionsMutex);
  Options() = options;
}

HostOptions CurrentHostOptions() {
  std::lock_guard<std::mutex> lock(g_optionsMutex);
  return Options();
}

}  // namespace simhub
