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
std::mutex g_tallyMutex;
FilterTallies g_tallies;
std::shared_ptr<const HubFilters> g_lastFilters;
uint64_t g_leaked = 0;  // Under g_tallyMutex.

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
  std::lock_guard<std::mutex> tallyLock(g_tallyMutex);
  g_tallies = {};
  g_lastFilters.reset();
  g_leaked = 0;
}

HostOptions CurrentHostOptions() {
  std::lock_guard<std::mutex> lock(g_optionsMutex);
  return Options();
}

HostStats CurrentHostStats() {
  HostStats stats;
  stats.peakQueued = g_peakQueued.load();
  stats.callbackExceptions = g_callbackExceptions.load();
  std::lock_guard<std::mutex> lock(g_tallyMutex);
  stats.filters = g_tallies;
  stats.lastFilters = g_lastFilters;
  stats.leakedReports = g_leaked;
  return stats;
}

void NoteQueueDepth(size_t depth) {
  size_t peak = g_peakQueued.load(std::memory_order_relaxed);
  while (depth > peak && !g_peakQueued.compare_exchange_weak(peak, depth)) {
  }
}

void NoteCallbackException() { g_callbackExceptions.fetch_add(1); }

void NoteFilterTallies(const FilterTallies& tallies, uint64_t leakedReports) {
  std::lock_guard<std::mutex> lock(g_tallyMutex);
  for (const auto& [index, tally] : tallies.indexes) {
    IndexTally& sum = g_tallies.indexes[index];
    sum.features = tally.features;
    sum.passed += tally.passed;
    sum.passedDevices.Add(tally.passedDevices);
    if (tally.parameters) sum.parameters = tally.parameters;
  }
  g_tallies.heard += tallies.heard;
  g_tallies.heardDevices.Add(tallies.heardDevices);
  g_tallies.unfiltered += tallies.unfiltered;
  g_tallies.dropped += tallies.dropped;
  g_tallies.ownData += tallies.ownData;
  g_tallies.otherPdu += tallies.otherPdu;
  g_leaked += leakedReports;
}

void NoteHubFilters(HubFilters filters) {
  auto held = std::make_shared<const HubFilters>(std::move(filters));
  std::lock_guard<std::mutex> lock(g_tallyMutex);
  g_lastFilters = std::move(held);
}

}  // namespace standin
