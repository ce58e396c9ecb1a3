// SPDX-License-Identifier: Apache-2.0
#include "capture_filters.h"

#include <cstdio>
#include <string>

#include "apcf_command.h"
#include "sim_time.h"

namespace scantool {

namespace {

std::chrono::steady_clock::duration Scaled(uint64_t offsetUs, double speed) {
  return simhub::SaturatingDuration(
      std::chrono::duration<double, std::micro>(static_cast<double>(offsetUs) / speed));
}

}  // namespace

void AddCaptureFilters(const simhub::Scenario& scenario, double speed, ScanPlan& plan) {
  for (const simhub::TimedCommand& command : scenario.commands) {
    plan.timed.push_back({Scaled(command.offsetUs, speed), command.command});
  }
}

std::chrono::steady_clock::duration CaptureFiltersLength(const simhub::Scenario& scenario,
                                                         double speed) {
  if (scenario.commands.empty()) return std::chrono::steady_clock::duration::zero();
  // A second past it, as for the reports: the last one is sent, and answered.
  const auto last = Scaled(scenario.commands.back().offsetUs, speed);
  const auto margin = std::chrono::seconds(1);
  if (last > std::chrono::steady_clock::duration::max() - margin) return last;
  return last + margin;
}

void PrintFilterTallies(const simhub::FilterTallies& tallies) {
  std::printf("\n%-6s %8s  %s\n", "index", "passed", "features");
  for (const auto& [index, tally] : tallies.indexes) {
    std::printf("%-6u %8llu  %s\n", static_cast<unsigned>(index),
                static_cast<unsigned long long>(tally.passed),
                ble::FeatureNames(tally.features).c_str());
  }
  std::printf("%llu reports passed no index; %llu passed with no filter in force\n",
              static_cast<unsigned long long>(tallies.dropped),
              static_cast<unsigned long long>(tallies.unfiltered));
}

}  // namespace scantool
