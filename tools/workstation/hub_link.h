// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the workstation's tool learns from the stand-in beyond the reports,
// which the library passes on without their context: where each report lies
// in its scenario (a capture's own time and frame number) and why the hub
// delivered it, the commands the hub applied and its answers, the hub's
// answer to the scan start, the end of a one-shot timeline, and what the
// hub's filters did with every report once its connection closed.

#include <cstdint>
#include <memory>
#include <mutex>

#include "host_config.h"
#include "scan_run.h"
#include "verify.h"

namespace scantool {

// What the link told, kept past the scan. Thread-safe.
class HubLink {
 public:
  // The filters as the hub applied the commands it was sent, with its answers.
  const std::shared_ptr<FilterRecord>& Filters() const { return filters_; }
  // Summed over the connections closed.
  simhub::FilterTallies Tallies() const;
  uint64_t LeakedReports() const;

 private:
  friend std::shared_ptr<HubLink> LinkPlanToHost(standin::HostOptions&, ScanPlan&, bool);
  std::shared_ptr<FilterRecord> filters_ = std::make_shared<FilterRecord>();
  mutable std::mutex mutex_;
  simhub::FilterTallies tallies_;
  uint64_t leaked_ = 0;
};

// Sets the stand-in's observers in `options` (before ConfigureHost) and the
// plan's report stamp, frame printing, start status and filter record.
std::shared_ptr<HubLink> LinkPlanToHost(standin::HostOptions& options, ScanPlan& plan,
                                        bool showFrames);

}  // namespace scantool
