// SPDX-License-Identifier: Apache-2.0
// ssc-ble-scan on the workstation: a scan through the library against the
// simulated sensor hub of the host stand-in.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "capture_filters.h"
#include "explain.h"
#include "hub_link.h"
#include "hub_options.h"
#include "output_files.h"
#include "scan_cli.h"
#include "scan_length.h"
#include "scan_run.h"
#include "scenario.h"

namespace {

// The --manufacturer and --address filters as typed, beside what the plan sends for them.
std::vector<scantool::TypedVendorFilter> TypedVendor(const scantool::ScanArguments& args,
                                                     const scantool::ScanPlan& plan) {
  std::vector<scantool::TypedVendorFilter> vendor;
  for (size_t i = 0; i < plan.vendorFilters.size(); ++i) {
    const bool manufacturer = i < args.manufacturers.size();
    vendor.push_back(
        {manufacturer ? "--manufacturer" : "--address",
         manufacturer ? args.manufacturers[i] : args.addresses[i - args.manufacturers.size()],
         plan.vendorFilters[i]});
  }
  return vendor;
}

// What the hub's filters did with every report of the scenario: the
// warnings about filters that catch too much, and with --explain why each
// filter that matched nothing missed. With --json standard output keeps the
// reports alone, and this goes to standard error.
void CheckFilters(const scantool::ScanArguments& scanArgs, const scantool::HubArguments& hubArgs,
                  const std::vector<scantool::TypedVendorFilter>& vendor,
                  const simhub::Scenario& scenario) {
  const std::shared_ptr<const standin::HubFilters> held = standin::CurrentHostStats().lastFilters;
  if (!held || (!hubArgs.explain && hubArgs.allowWide)) return;
  scantool::FilterCheck check(
      scantool::TieFilters(held->table, held->startFilters, scantool::TypedFilters(scanArgs),
                           vendor, scanArgs.raw),
      hubArgs.explain ? 3 : 0);
  std::FILE* out = scanArgs.json ? stderr : stdout;
  if (check.Table().empty()) {
    if (hubArgs.explain) std::fputs("no filter in force: every report passes\n", out);
    return;
  }
  for (const simhub::TimedReport& timed : scenario.reports) check.Take(timed);
  const std::vector<scantool::IndexResult> results = check.Results();
  if (!hubArgs.allowWide) std::fputs(scantool::FormatWarnings(check, results).c_str(), stderr);
  if (!hubArgs.explain) return;
  const std::string text = scantool::FormatExplanations(check, results);
  std::fputs(text.empty() ? "every filter matched a report\n" : text.c_str(), out);
}

int Run(const scantool::ScanArguments& scanArgs, const scantool::HubArguments& hubArgs) {
  scantool::HandleSignals();
  scantool::ScanPlan plan;
  double seconds = 0;
  std::string error = scantool::BuildScanPlan(scanArgs, plan, seconds);
  standin::HostOptions options;
  double speed = 1.0;
  // Every file the run reads or writes, so that no output overwrites an
  // input or another output.
  scantool::OutputFiles files;
  files.RegisterStandardOutput();
  scantool::RegisterHubFiles(hubArgs, files);
  if (error.empty()) error = scantool::PrepareHost(hubArgs, options, speed);
  if (error.empty()) error = files.CheckAndOpenAll();
  if (error.empty()) error = scantool::StartTraces(hubArgs, files, options);
  if (!error.empty()) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return scantool::kExitUsage;
  }
  const simhub::Scenario& scenario = *options.hub.scenario;
  scantool::LinkPlanToHost(options, plan, hubArgs.verbosity > 0);
  standin::ConfigureHost(options);
  if (scantool::ApplyLogLevel(hubArgs) < 2) plan.logHint = "rerun with -v to see the library's log";
  plan.length = scantool::ScanLength(scenario, seconds);
  if (hubArgs.captureFilters) {
    scantool::AddCaptureFilters(scenario, speed, plan);
    if (seconds <= 0) {
      plan.length = std::max(plan.length, scantool::CaptureFiltersLength(scenario, speed));
    }
  }
  if (scenario.loopPeriodUs == 0) {
    plan.replayLengthSeconds = static_cast<double>(simhub::ScenarioLengthUs(scenario)) / 1e6;
    plan.replaySpeed = speed;
  }
  plan.source = hubArgs.scenario + " (" + std::to_string(scenario.reports.size()) + " reports" +
                (scenario.loopPeriodUs != 0 ? ", looping" : "") + ")";
  const std::vector<scantool::TypedVendorFilter> vendor = TypedVendor(scanArgs, plan);
  const int status = scantool::RunScan(std::move(plan));
  if (status == 0) CheckFilters(scanArgs, hubArgs, vendor, scenario);
  if (hubArgs.captureFilters) {
    scantool::PrintFilterTallies(standin::CurrentHostStats().filters,
                                 simhub::ControllerTableSizes(options.hub),
                                 scanArgs.json ? stderr : stdout);
  }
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
