// SPDX-License-Identifier: Apache-2.0
#pragma once

// ssc-ble-scan --capture-filters: a capture's own APCF commands, replayed
// through the library at their capture times beside its reports, and what
// the hub's filter indices made of the reports.

#include <chrono>
#include <cstdio>
#include <vector>

#include "filter_set.h"
#include "scan_run.h"
#include "scenario.h"
#include "simulated_hub.h"

namespace scantool {

// The scenario's commands as raw commands of the plan (read as they fall
// due; the scenario outlives the scan), each at its offset
// divided by `speed`. An H4 APCF command is a raw command as it stands: its
// indicator is the command code and its opcode the sub-code (0xFD57), which
// the library forwards whole.
void AddCaptureFilters(const simhub::Scenario& scenario, double speed, ScanPlan& plan);

// How long the replay needs: until the last command is sent.
std::chrono::steady_clock::duration CaptureFiltersLength(const simhub::Scenario& scenario,
                                                         double speed);

// Per filter index, its features and the reports it passed; then the reports
// no index passed and those that passed with no filter in force, why the
// others passed, the delivery each index asked for where the model's
// differs, and the controller's table sizes with where each came from.
// A line for each filter index whose parameters asked for a delivery the
// model does not do as asked (on-found timeouts, batching).
void PrintDeliveryNotes(const simhub::FilterTallies& tallies, std::FILE* out);

// `out`: standard output, or standard error beside the JSON view.
void PrintFilterTallies(const simhub::FilterTallies& tallies, const simhub::HubOptions& hub,
                        std::FILE* out);

// The controller's profile, where it came from, and for a capture the
// evidence its answers gave: one line per rule, the filters set before it
// began, the answers skipped and those no rule explains.
void PrintControllerProfile(const simhub::HubOptions& hub, std::FILE* out);

}  // namespace scantool
