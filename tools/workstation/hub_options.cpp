// SPDX-License-Identifier: Apache-2.0
#include "hub_options.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

#include "controller_profile.h"
#include "help_layout.h"
#include "host_log.h"
#include "link_trace.h"
#include "scan_numbers.h"
#include "scan_options.h"
#include "scenario.h"

namespace scantool {

namespace {

constexpr uint64_t kMaxLookupDelayMs = 3600000;  // An hour.
constexpr uint64_t kMaxThrowingSends = 1000000;
// All that a vendor capabilities answer and a Command Complete can count (a
// byte each), as a scenario's hub_filters and hub_filter_entries allow.
constexpr uint64_t kMaxFilterIndexes = 255;
constexpr uint64_t kMaxFilterEntries = 255;

// Returns an error message, empty on success.
std::string ApplyFault(const std::string& fault, standin::HostOptions& options) {
  const size_t equals = fault.find('=');
  const std::string name = fault.substr(0, equals);
  const std::string value = equals == std::string::npos ? "" : fault.substr(equals + 1);
  const auto number = [&](uint64_t high) -> std::optional<int> {
    const std::optional<uint64_t> parsed = ParseWhole(value, 0, high);
    if (!parsed) return std::nullopt;
    return static_cast<int>(*parsed);
  };
  standin::Faults& faults = options.faults;
  if (name == "absent")
    faults.sensorAbsent = true;
  else if (name == "lookup-delay") {
    const std::optional<int> ms = number(kMaxLookupDelayMs);
    if (!ms) {
      return "fault lookup-delay: '" + Printable(value) + "': expected milliseconds from 0 to " +
             std::to_string(kMaxLookupDelayMs);
    }
    faults.lookupDelayMs = *ms;
  } else if (name == "lookup-never")
    faults.lookupNever = true;
  else if (name == "create-fail")
    faults.createFails = true;
  else if (name == "send-throw") {
    const std::optional<int> sends = value.empty() ? -1 : number(kMaxThrowingSends);
    if (!sends) {
      return "fault send-throw: '" + Printable(value) + "': expected a count from 0 to " +
             std::to_string(kMaxThrowingSends);
    }
    faults.throwingSends = *sends;
  } else if (name == "reconnecting")
    faults.reconnecting = true;
  else if (name == "error-events")
    options.hub.errorEventsOnStart = true;
  else if (name == "leak") {
    // SHARE[:SEED]: the share of dropped reports delivered anyway.
    const size_t colon = value.find(':');
    const std::optional<double> share = ParseReal(value.substr(0, colon), 0, 1);
    const std::optional<uint64_t> seed = colon == std::string::npos
                                             ? std::optional<uint64_t>(1)
                                             : ParseWhole(value.substr(colon + 1), 0, UINT64_MAX);
    if (!share || !seed) {
      return "fault leak: '" + Printable(value) +
             "': expected a share of the dropped reports from 0 to 1, then optionally :SEED";
    }
    options.hub.leakShare = *share;
    options.hub.leakSeed = *seed;
  } else
    return "unknown fault '" + Printable(fault) + "'";
  return {};
}

}  // namespace

namespace {

// Short lines for --help; the man page explains each option in full.
void AddSimulatedHubGroup(CLI::App& app, HubArguments& args) {
  app.add_option("--speed", args.speedText,
                 "replay speed, 1e-15 to 1e15, or max (default: max for a capture file, else "
                 "1)")
      ->type_name("FACTOR")
      ->group(kGroupSimulatedHub);
  app.add_option("--fault", args.faults,
                 "a fault of the stand-in: absent, lookup-delay=MS, lookup-never, create-fail, "
                 "send-throw[=N], reconnecting, error-events, leak=SHARE[:SEED]")
      ->type_name("FAULT")
      ->group(kGroupSimulatedHub);
  app.add_option("--batch", args.batchText, "reports per advertising-results event, 1 to 64")
      ->type_name("NUM")
      ->capture_default_str()
      ->group(kGroupSimulatedHub);
  app.add_flag("--explain", args.explain, "why each filter that matched nothing missed, at the end")
      ->group(kGroupSimulatedHub);
  app.add_flag("--allow-wide-filters", args.allowWide,
               "no warning for a filter that compares nothing or passes most devices")
      ->group(kGroupSimulatedHub);
  app.add_option("--hub-filters", args.hubFiltersText,
                 "filter indices the controller holds, 1 to 255 (default: the scenario's)")
      ->type_name("NUM")
      ->group(kGroupSimulatedHub);
  app.add_option("--hub-filter-entries", args.hubFilterEntriesText,
                 "entries of each APCF feature table, 1 to 255 (default: the scenario's)")
      ->type_name("NUM")
      ->group(kGroupSimulatedHub);
  app.add_flag("--capture-filters", args.captureFilters,
               "replay a capture's own APCF commands at their times")
      ->group(kGroupSimulatedHub);
  app.add_option("--controller", args.controllerText,
                 "how the controller answers APCF commands: rule choices joined by commas "
                 "(--controller help lists them; default: the scenario's)")
      ->type_name("PROFILE")
      ->group(kGroupSimulatedHub)
      ->each([](const std::string& value) {
        if (value != "help") return;
        std::fputs(simhub::ProfileHelp().c_str(), stdout);
        throw CLI::Success();
      });
}

void AddTraceGroup(CLI::App& app, HubArguments& args) {
  app.add_option("--trace-json", args.traceJson, "write every request and event as JSON lines")
      ->type_name("FILE")
      ->group(kGroupTraces);
  app.add_option("--trace-btsnoop", args.traceBtsnoop, "write the HCI packets as a btsnoop file")
      ->type_name("FILE")
      ->group(kGroupTraces);
  app.add_option("--trace-pcap", args.tracePcap, "write every envelope as a pcapng packet")
      ->type_name("FILE")
      ->group(kGroupTraces);
}

// Views of every build, but only the workstation's tool sets the log's level.
void AddLogViews(CLI::App& app, HubArguments& args) {
  app.add_flag("-v,--verbose", args.verbosity,
               "-v each report's frame, why it passed and decoded beacons; -vv to -vvvv the "
               "library log from progress to all (workstation only)")
      ->group(kGroupViews);
  app.add_flag("-q,--quiet", args.quiet, "library log: errors only, the default (workstation only)")
      ->excludes("--verbose")
      ->group(kGroupViews);
  app.add_option("--log-level", args.logLevelText,
                 "library log level cap, 0 to 4 (workstation only)")
      ->type_name("NUM")
      ->group(kGroupViews);
}

}  // namespace

void AddHubOptions(CLI::App& app, HubArguments& args) {
  AddSimulatedHubGroup(app, args);
  AddTraceGroup(app, args);
  AddLogViews(app, args);
}

std::string PrepareHost(const HubArguments& args, standin::HostOptions& options, double& speed) {
  std::string error = args.speedText.empty() ? "" : ParseSpeed(args.speedText, speed);
  if (!error.empty()) return error;
  const std::optional<uint64_t> batch = ParseWhole(args.batchText, 1, 64);
  if (!batch)
    return "--batch '" + Printable(args.batchText) + "': expected a whole number from 1 to 64";
  if (!args.logLevelText.empty() && !ParseWhole(args.logLevelText, 0, 4)) {
    return "--log-level '" + Printable(args.logLevelText) + "': expected 0 (silent) to 4";
  }
  std::optional<uint64_t> filterIndexes;
  if (!args.hubFiltersText.empty()) {
    filterIndexes = ParseWhole(args.hubFiltersText, 1, kMaxFilterIndexes);
    if (!filterIndexes) {
      return "--hub-filters '" + Printable(args.hubFiltersText) +
             "': expected a whole number from 1 to " + std::to_string(kMaxFilterIndexes);
    }
  }
  std::optional<uint64_t> filterEntries;
  if (!args.hubFilterEntriesText.empty()) {
    filterEntries = ParseWhole(args.hubFilterEntriesText, 1, kMaxFilterEntries);
    if (!filterEntries) {
      return "--hub-filter-entries '" + Printable(args.hubFilterEntriesText) +
             "': expected a whole number from 1 to " + std::to_string(kMaxFilterEntries);
    }
  }
  if (!args.controllerText.empty()) {
    std::string why;
    options.hub.controller = simhub::ParseProfile(args.controllerText, why);
    if (!options.hub.controller) return "--controller " + Printable(why);
  }
  for (const std::string& fault : args.faults) {
    error = ApplyFault(fault, options);
    if (!error.empty()) return error;
  }
  const simhub::ScenarioLoad load = simhub::LoadScenario(args.scenario);
  if (load.scenario == nullptr) return "scenario " + load.error;
  if (!load.warning.empty()) std::fprintf(stderr, "warning: scenario %s\n", load.warning.c_str());
  if (args.speedText.empty()) {
    speed = load.scenario->capture ? std::numeric_limits<double>::infinity() : 1.0;
  }
  options.hub.scenario = load.scenario;
  options.hub.speed = speed;
  options.hub.maxBatch = *batch;
  if (filterIndexes) options.hub.filterIndexes = *filterIndexes;
  if (filterEntries) options.hub.entriesPerFeature = *filterEntries;
  if (args.captureFilters && !load.scenario->capture) {
    return "--capture-filters: the scenario '" + Printable(args.scenario) +
           "' is not a capture (btsnoop, pcap or pcapng)";
  }
  options.hub.paceCaptureCommands = args.captureFilters;
  return {};
}

void RegisterHubFiles(const HubArguments& args, OutputFiles& files) {
  // The built-in scenario reads no file, whatever lies at "./default".
  if (args.scenario != "default") files.Register("--scenario", args.scenario, true);
  files.Register("--trace-json", args.traceJson, false);
  files.Register("--trace-btsnoop", args.traceBtsnoop, false);
  files.Register("--trace-pcap", args.tracePcap, false);
}

std::string StartTraces(const HubArguments& args, OutputFiles& files,
                        standin::HostOptions& options) {
  standin::TraceStreams streams;
  streams.paths = {args.traceJson, args.traceBtsnoop, args.tracePcap};
  streams.json = files.Take("--trace-json");
  streams.btsnoop = files.Take("--trace-btsnoop");
  streams.pcapng = files.Take("--trace-pcap");
  if (streams.json == nullptr && streams.btsnoop == nullptr && streams.pcapng == nullptr) return {};
  options.trace = std::make_shared<standin::LinkTrace>();
  const std::string error = options.trace->Adopt(streams);
  if (!error.empty()) return "trace " + Printable(error);
  const std::optional<simhub::CaptureTime>& capture = options.hub.scenario->capture;
  if (capture) options.trace->UseCaptureTime(capture->firstFrameUs, capture->timelineStartUs);
  return {};
}

int ApplyLogLevel(const HubArguments& args) {
  constexpr int kErrors = 1;
  const std::optional<uint64_t> given =
      args.logLevelText.empty() ? std::nullopt : ParseWhole(args.logLevelText, 0, 4);
  int level = kErrors;
  if (given) {
    level = static_cast<int>(*given);
  } else if (args.quiet) {
    level = kErrors;
  } else if (args.verbosity > 0) {
    // The first -v is the tool's own lines; the library's log comes after,
    // where it does not drown them.
    level = std::min(kErrors + args.verbosity - 1, 4);
  } else if (hostlog::LevelCapFromEnvironment()) {
    level = hostlog::LevelCap();
  }
  hostlog::SetLevelCap(level);
  return level;
}

// Once the connection is gone the trace is complete, unless a write failed:
// says so, and returns the exit status.
int ReportTraceFailures(const standin::HostOptions& options) {
  int status = 0;
  if (options.trace) {
    for (const std::string& failure : options.trace->WriteErrors()) {
      std::fprintf(stderr, "error: trace %s\n", Printable(failure).c_str());
      status = 1;
    }
  }
  return status;
}

}  // namespace scantool
