// SPDX-License-Identifier: Apache-2.0
#include "hub_link.h"

#include <memory>
#include <vector>

namespace scantool {

namespace {

// The origins of the envelope being delivered, taken one per report in the
// order the library hands the reports over. Only the event thread touches it.
struct Origins {
  const std::vector<simhub::ReportOrigin>* envelope = nullptr;
  size_t taken = 0;
};

}  // namespace

simhub::FilterTallies HubLink::Tallies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tallies_;
}

uint64_t HubLink::LeakedReports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return leaked_;
}

std::shared_ptr<HubLink> LinkPlanToHost(standin::HostOptions& options, ScanPlan& plan,
                                        bool showFrames) {
  auto link = std::make_shared<HubLink>();
  options.observers.scanStartStatus = NoteScanStartStatus;
  options.observers.timelinePlayed = NoteSourcePlayed;
  options.observers.captureCommandAwaited = NoteCommandAwaited;
  options.observers.scanStopStatus = NoteScanStopStatus;
  const std::shared_ptr<FilterRecord> filters = link->Filters();
  options.observers.filterCommand = [filters](const simhub::AppliedCommand& applied) {
    filters->Answered(applied.command, applied.status, applied.fromScanStart,
                      applied.startPosition);
  };
  const std::weak_ptr<HubLink> weak = link;
  options.observers.hubClosed = [weak](const simhub::FilterTallies& tallies, uint64_t leaked) {
    const std::shared_ptr<HubLink> held = weak.lock();
    if (!held) return;
    std::lock_guard<std::mutex> lock(held->mutex_);
    standin::AddFilterTallies(held->tallies_, tallies);
    held->leaked_ += leaked;
  };
  auto origins = std::make_shared<Origins>();
  options.observers.reportOrigins = [origins](const std::vector<simhub::ReportOrigin>& envelope) {
    *origins = {&envelope, 0};
  };
  plan.answeredFilters = filters;
  plan.startStatusTold = true;
  plan.stopStatusTold = true;
  plan.view.showOrigin = showFrames;
  const std::shared_ptr<const simhub::Scenario> scenario = options.hub.scenario;
  // A capture's time counts from its first frame, which may come before the
  // first report the timeline starts with.
  const uint64_t leadUs =
      scenario->capture ? scenario->capture->timelineStartUs - scenario->capture->firstFrameUs : 0;
  plan.stamp = [leadUs, origins](const std::vector<uint8_t>&) -> std::optional<ReportStamp> {
    // The library delivers an envelope's reports in order, each once.
    Origins& current = *origins;
    if (current.envelope == nullptr || current.taken >= current.envelope->size()) {
      return std::nullopt;
    }
    const simhub::ReportOrigin& origin = (*current.envelope)[current.taken++];
    ReportStamp stamp{static_cast<double>(leadUs + origin.timelineUs) / 1e6, origin.frame,
                      simhub::PassReasonName(origin.reason), origin.filters};
    stamp.judgementTold = true;
    stamp.otherData = origin.withOther ? &origin.otherData : nullptr;
    stamp.remembered = &origin.remembered;
    stamp.commandFrame = origin.commandFrame;
    return stamp;
  };
  return link;
}

}  // namespace scantool
