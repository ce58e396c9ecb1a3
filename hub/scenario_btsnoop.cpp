// SPDX-License-Identifier: Apache-2.0
// A btsnoop capture as a scenario: its advertising reports played once, at
// the capture's own pace.

#include <algorithm>

#include "apcf_command.h"
#include "btsnoop.h"
#include "scenario.h"

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

ScenarioLoad ScenarioFromBtsnoop(const uint8_t* data, size_t size) {
  BtsnoopCapture capture = ParseBtsnoop(data, size);
  if (capture.reports.empty()) {
    return {nullptr,
            capture.error.empty() ? "capture holds no advertising reports"
                                  : capture.error + "; no advertising report before it",
            {}};
  }
  auto scenario = std::make_shared<Scenario>();
  scenario->name = "btsnoop";
  const uint64_t first = capture.reports.front().timestampUs;
  // Unix time, for traces of the replay; a capture stamped before 1970 keeps
  // its differences only.
  const auto unix = [](uint64_t stamp) {
    return stamp > kBtsnoopEpochOffsetUs ? stamp - kBtsnoopEpochOffsetUs : 0;
  };
  const uint64_t firstFrame = std::min(capture.firstTimestampUs, first);
  scenario->capture = CaptureTime{unix(firstFrame), unix(firstFrame) + (first - firstFrame)};
  uint64_t last = first;
  for (CapturedReport& report : capture.reports) {
    // Clocks in captures can step back; keep the timeline monotonic.
    last = std::max(last, report.timestampUs);
    TimedReport timed = MakeTimedReport(last - first, std::move(report.event));
    timed.frame = report.frame;
    scenario->reports.push_back(std::move(timed));
  }
  uint64_t lastCommand = 0;
  for (CapturedCommand& command : capture.commands) {
    if (!IsApcfCommand(command.command.data(), command.command.size())) continue;
    const uint64_t at = command.timestampUs > first ? command.timestampUs - first : 0;
    lastCommand = std::max(lastCommand, at);
    scenario->commands.push_back({lastCommand, std::move(command.command), command.frame});
  }
  ScenarioLoad load{scenario, {}, {}};
  if (!capture.error.empty()) {
    load.warning = capture.error + "; replaying the " + std::to_string(scenario->reports.size()) +
                   " reports before it";
  }
  return load;
}

}  // namespace simhub
