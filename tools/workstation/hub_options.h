// SPDX-License-Identifier: Apache-2.0
#pragma once

// The workstation's part of ssc-ble-scan: the simulated hub it scans (a
// scenario, its speed and batching), the faults the stand-in injects, the
// link traces and the stand-in's log level. The phone's tool leaves it out.

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "host_config.h"
#include "output_files.h"

namespace scantool {

struct HubArguments {
  std::string scenario = "default";
  std::string speedText, batchText = "8", logLevelText, hubFiltersText, hubFilterEntriesText;
  std::string controllerText;  // --controller: a profile's rule choices (controller_profile.h).
  std::vector<std::string> faults;
  std::string traceJson, traceBtsnoop, tracePcap;
  bool quiet = false;
  bool explain = false;         // Explains filters that matched nothing against the scenario.
  bool allowWide = false;       // No warning for filters that catch too much.
  int verbosity = 0;            // -v given this many times.
  bool captureFilters = false;  // Replay a capture's own APCF commands (capture_filters.h).
};

void AddHubOptions(CLI::App& app, HubArguments& args);

// The scenario (an input) and the trace files (outputs).
void RegisterHubFiles(const HubArguments& args, OutputFiles& files);

// What the stand-in needs before the link: the scenario, its speed and
// batching, the faults. Sets `speed`: without --speed, max for a capture
// file and 1 for any other scenario. Returns an error message, empty on
// success.
std::string PrepareHost(const HubArguments& args, standin::HostOptions& options, double& speed);

// The link trace over the trace files `files` opened (after
// CheckAndOpenAll), so that a bad path is an error before anything starts.
// Returns an error message, empty on success.
std::string StartTraces(const HubArguments& args, OutputFiles& files,
                        standin::HostOptions& options);

// The stand-in's log level cap: --log-level, else errors only with -q, else
// 1 plus the -v count, else SSC_LOG_LEVEL, else errors only. Returns it.
int ApplyLogLevel(const HubArguments& args);

// Once the connection is gone the trace is complete, unless a write failed:
// says so, and returns the exit status (1 after a failed write).
int ReportTraceFailures(const standin::HostOptions& options);

}  // namespace scantool
