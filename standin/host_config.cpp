// SPDX-License-Identifier: Apache-2.0
#include "host_config.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace standin {

using simhub::FilterTallies;
using simhub::IndexTally;

namespace {

std::mutex g_optionsMutex;
std::atomic<size_t> g_peakQueued{0};
std::atomic<uint64_t> g_callbackExceptions{0};

HostOptions& Options() {
  static HostOptions options;
  return options;
}

}  // namespace

void ConfigureHost(const HostOptions& options) {
  std::lock_guard<std::mutex> lock(g_optionsMutex);
  Options() = options;
  g_peakQueued.store(0);
  g_callbackExceptions.store(0);
}

HostOptions CurrentHostOptions() {
  std::lock_guard<std::mutex> lock(g_optionsMutex);
  return Options();
}

HostStats CurrentHostStats() {
  HostStats stats;
  stats.peakQueued = g_peakQueued.load();
  stats.callbackExceptions = g_callbackExceptions.load();
  return stats;
}

void NoteQueueDepth(size_t depth) {
  size_t peak = g_peakQueued.load(std::memory_order_relaxed);
  while (depth > peak && !g_peakQueued.compare_exchange_weak(peak, depth)) {
  }
}

void NoteCallbackException() { g_callbackExceptions.fetch_add(1); }

void AddFilterTallies(FilterTallies& sum, const FilterTallies& more) {
  for (const auto& [index, tally] : more.indexes) {
    IndexTally& indexSum = sum.indexes[index];
    indexSum.features = tally.features;
    indexSum.passed += tally.passed;
    indexSum.passedDevices.Add(tally.passedDevices);
    if (tally.parameters) indexSum.parameters = tally.parameters;
  }
  sum.heard += more.heard;
  sum.heardDevices.Add(more.heardDevices);
  sum.unfiltered += more.unfiltered;
  sum.dropped += more.dropped;
  sum.ownData += more.ownData;
  sum.otherPdu += more.otherPdu;
}

}  // namespace standin
