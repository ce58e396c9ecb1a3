// SPDX-License-Identifier: Apache-2.0
#include "hub_link.h"

#include <memory>

namespace scantool {

void LinkPlanToHost(standin::HostOptions& options, ScanPlan& plan, bool showFrames) {
  options.observers.scanStartStatus = NoteScanStartStatus;
  options.observers.timelinePlayed = NoteSourcePlayed;
  options.observers.scanStopStatus = NoteScanStopStatus;
  plan.startStatusTold = true;
  plan.stopStatusTold = true;
  plan.view.showOrigin = showFrames;
  const std::shared_ptr<const simhub::Scenario> scenario = options.hub.scenario;
  // A capture's time counts from its first frame, which may come before the
  // first report the timeline starts with.
  const uint64_t leadUs =
      scenario->capture ? scenario->capture->timelineStartUs - scenario->capture->firstFrameUs : 0;
  plan.stamp = [leadUs](const std::vector<uint8_t>& report) -> std::optional<ReportStamp> {
    const simhub::ReportOrigin* origin = standin::DeliveringReportOrigin(report);
    if (origin == nullptr) return std::nullopt;
    return ReportStamp{static_cast<double>(leadUs + origin->timelineUs) / 1e6, origin->frame,
                       simhub::PassReasonName(origin->reason), origin->filters};
  };
}

}  // namespace scantool
