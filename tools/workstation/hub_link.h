// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the workstation's tool learns from the stand-in beyond the reports,
// which the library passes on without their context: where each report lies
// in its scenario (a capture's own time and frame number), the hub's answer
// to the scan start, and the end of a one-shot timeline.

#include "host_config.h"
#include "scan_run.h"

namespace scantool {

// Sets the stand-in's observers in `options` (before ConfigureHost) and the
// plan's report stamp, frame printing and start status.
void LinkPlanToHost(standin::HostOptions& options, ScanPlan& plan, bool showFrames);

}  // namespace scantool
