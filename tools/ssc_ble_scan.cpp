// ssc-ble-scan on the workstation: a scan through the library against the
// simulated sensor hub of the host stand-in.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "capture_filters.h"
#include "hub_options.h"
#include "scan_cli.h"
#include "scan_length.h"
#include "scan_run.h"
#include "scenario.h"

namespace {

int Run(const scantool::ScanArguments& scanArgs, const scantool::HubArguments& hubArgs) {
  scantool::HandleSignals();
  scantool::ScanPlan plan;
  double seconds = 0;
  std::string error = scantool::BuildScanPlan(scanArgs, plan, seconds);
  simhub::HostOptions options;
  double speed = 1.0;
  if (error.empty()) error = scantool::PrepareHost(hubArgs, options, speed);
  if (!error.empty()) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 2;
  }
  const simhub::Scenario& scenario = *options.hub.scenario;
  simhub::ConfigureHost(options);
  scantool::ApplyLogLevel(hubArgs);
  plan.length = scantool::ScanLength(scenario, speed, seconds);
  if (hubArgs.captureFilters) {
    scantool::AddCaptureFilters(scenario, speed, plan);
    if (seconds <= 0) {
      plan.length = std::max(plan.length, scantool::CaptureFiltersLength(scenario, speed));
    }
  }
  plan.source = hubArgs.scenario + " (" + std::to_string(scenario.reports.size()) + " reports" +
                (scenario.loopPeriodUs != 0 ? ", looping" : "") + ")";
  const int status = scantool::RunScan(std::move(plan));
  if (hubArgs.captureFilters) scantool::PrintFilterTallies(simhub::CurrentHostStats().filters);
  const int traceStatus = scantool::ReportTraceFailures(options);
  return status != 0 ? status : traceStatus;
}

int ParseAndRun(int argc, char** argv) {
  CLI::App app{"Scans through the BLE offload library against the simulated sensor hub."};
  scantool::HubArguments hubArgs;
  scantool::ScanArguments scanArgs;
  app.add_option("--scenario", hubArgs.scenario, "default, a .json scenario or a btsnoop capture")
      ->capture_default_str();
  scantool::AddScanOptions(app, scanArgs, "to the end of a capture, 5 s for a loop");
  scantool::AddHubOptions(app, hubArgs);
  const int parsed = scantool::ParseCommandLine(app, argc, argv);
  if (parsed >= 0) return parsed;
  return Run(scanArgs, hubArgs);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return ParseAndRun(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ssc-ble-scan: %s\n", e.what());
    return 1;
  }
}
