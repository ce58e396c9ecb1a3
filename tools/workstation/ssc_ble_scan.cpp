// SPDX-License-Identifier: Apache-2.0
// ssc-ble-scan on the workstation: a scan through the library against the
// simulated sensor hub of the host stand-in.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apcf_names.h"
#include "capture_filters.h"
#include "explain.h"
#include "help_layout.h"
#include "hex_text.h"
#include "hub_link.h"
#include "hub_options.h"
#include "output_files.h"
#include "report_page.h"
#include "scan_cli.h"
#include "scan_length.h"
#include "scan_run.h"
#include "scenario.h"
#include "standard_output.h"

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
// filter that matched nothing missed.
struct FilterFindings {
  std::string warnings;
  std::string explanation;  // Empty without --explain.
};

FilterFindings CheckFilters(const scantool::ScanArguments& scanArgs,
                            const scantool::HubArguments& hubArgs,
                            const std::vector<scantool::TypedVendorFilter>& vendor,
                            const simhub::Scenario& scenario, const scantool::HubLink& link) {
  if (!hubArgs.explain && hubArgs.allowWide) return {};
  scantool::FilterCheck check(
      scantool::TieFilters(link.Filters()->Table(), scantool::TypedFilters(scanArgs), vendor,
                           scanArgs.raw),
      hubArgs.explain ? 3 : 0);
  if (check.Table().empty()) {
    return {{}, hubArgs.explain ? "no filter in force: every report passes\n" : ""};
  }
  // What each index passed is what the hub decided as it played the
  // reports, under the table in force for each: never judged a second time.
  const simhub::FilterTallies tallies = link.Tallies();
  if (!hubArgs.explain) return {scantool::FormatWarnings(check.Table(), tallies), {}};
  check.UseHubTallies(tallies);
  // For the near misses and the hints, a capture's reports are read again,
  // one at a time; the reader keeps the last of them for the check's results.
  simhub::ReportReader reader(scenario);
  while (const simhub::TimedReport* timed = reader.Next()) check.Take(*timed);
  const std::vector<scantool::IndexResult> results = check.Results();
  FilterFindings findings;
  if (!hubArgs.allowWide) findings.warnings = scantool::FormatWarnings(check, results);
  if (hubArgs.explain) {
    findings.explanation = scantool::FormatExplanations(check, results);
    if (findings.explanation.empty()) findings.explanation = "every filter matched a report\n";
  }
  return findings;
}

// The scan start's filters as the hub decoded them, each as its command.
std::vector<std::string> FiltersAsSent(const scantool::HubLink& link) {
  std::vector<std::string> sent;
  const scantool::SentFilters table = link.Filters()->Table();
  for (const std::optional<ble::ApcfCondition>& condition : table.StartFilters()) {
    if (condition) sent.push_back(scantool::StartFilterAsSent(*condition));
  }
  return sent;
}

// The filter indices of the scan start, each with the kinds it holds.
// Each filter index the controller holds, with the kinds of its entries:
// those of the scan start, of --manufacturer and --address, and of --raw.
std::map<int, std::string> FilterLabels(const scantool::HubLink& link) {
  std::map<int, std::string> labels;
  const scantool::SentFilters table = link.Filters()->Table();
  for (const scantool::SentFilters::Index& index : table.Indexes()) {
    std::string& label = labels[index.index];
    for (const ble::ApcfCondition& condition : index.conditions) {
      const std::string words = ble::ApcfKindWords(condition.kind);
      if (label.find(words) == std::string::npos) label += (label.empty() ? "" : ", ") + words;
    }
  }
  return labels;
}

std::string TableSizesText(const std::vector<simhub::TableSize>& sizes) {
  std::string text;
  for (const simhub::TableSize& size : sizes) {
    const ble::ApcfSubCommandName* name = ble::FindApcfSubCommand(size.subCommand);
    if (!text.empty()) text += "; ";
    // Sub-command 0x01 holds the filter indices.
    const std::string table = size.subCommand == 0x01 || size.subCommand == 0
                                  ? size.name
                                  : (name != nullptr ? name->title : "table");
    text += table + " " + std::to_string(size.size) + " (" + size.source + ")";
  }
  return text;
}

// --report: the page of the scan, with the hub's side and what the checks
// after the scan found.
// What the hub's side tells after the scan: its options, the link's record
// and what the checks found.
struct HubSide {
  const simhub::HubOptions& hub;
  const scantool::HubLink& link;
  const FilterFindings& findings;
};

scantool::ReportPageData ReportData(const scantool::ScanArguments& scanArgs,
                                    const scantool::HubArguments& hubArgs,
                                    const scantool::ScanRecord& record, const HubSide& side,
                                    int status) {
  const simhub::HubOptions& hub = side.hub;
  const scantool::HubLink& link = side.link;
  const FilterFindings& findings = side.findings;
  scantool::ReportPageData data =
      scantool::ScanPageData(record, scantool::FilterOptionsAsTyped(scanArgs), status);
  data.header.insert(data.header.begin() + 3,
                     {"controller tables", TableSizesText(simhub::ControllerTableSizes(hub))});
  if (hubArgs.captureFilters) {
    data.filtersTyped.emplace_back(
        "--capture-filters: the capture's own APCF commands, at their times");
  }
  data.filtersSent = FiltersAsSent(link);
  for (std::string& command : scantool::CommandsSentBesideTheStart(scanArgs)) {
    data.filtersSent.push_back(std::move(command));
  }
  data.filterLabels = FilterLabels(link);
  if (!findings.warnings.empty()) data.findings.emplace_back("Warnings", findings.warnings);
  if (!findings.explanation.empty()) data.findings.emplace_back("--explain", findings.explanation);
  return data;
}

// After the scan: the filters' findings and the hub's notes, on standard
// error or the summary's stream.
void PrintHubNotes(const scantool::ScanArguments& scanArgs, const scantool::HubArguments& hubArgs,
                   const HubSide& side) {
  std::fputs(side.findings.warnings.c_str(), stderr);
  // With --json standard output keeps the reports alone.
  std::FILE* summary = scantool::ClosingStream(scanArgs.json);
  std::fputs(side.findings.explanation.c_str(), summary);
  if (side.hub.leakShare > 0) {
    // What the faulty hub let through, for --verify to be checked against.
    std::fprintf(stderr, "hub: the leak fault delivered %llu report(s) its filters dropped\n",
                 static_cast<unsigned long long>(side.link.LeakedReports()));
  }
  if (hubArgs.captureFilters) {
    scantool::PrintFilterTallies(side.link.Tallies(), side.hub, summary);
  } else {
    scantool::PrintDeliveryNotes(side.link.Tallies(), summary);
  }
}

// A capture cut or broken while played ended the scan early: not a scan of
// the whole file, whatever the scan's own `status`.
int StreamStatus(const simhub::Scenario& scenario, const std::string& source, int status) {
  const std::string fault = scenario.streamFault->Text();
  if (fault.empty()) return status;
  std::fprintf(stderr, "error: scenario %s: %s\n", scantool::Printable(source).c_str(),
               fault.c_str());
  return status == scantool::kExitScanned ? scantool::kExitFailed : status;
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
  files.RegisterStandardError();
  scantool::RegisterHubFiles(hubArgs, files);
  files.Register("--report", scanArgs.reportPath, false);
  scantool::RegisterScanFiles(scanArgs, files);
  if (error.empty()) error = scantool::PrepareHost(hubArgs, options, speed);
  if (error.empty() && scanArgs.verify && hubArgs.captureFilters) {
    error = "--verify follows the filters the tool sends, not a capture's own (--capture-filters)";
  }
  if (error.empty()) error = files.CheckAndOpenAll();
  if (error.empty()) error = scantool::StartTraces(hubArgs, files, options);
  if (error.empty()) scantool::TakeScanFiles(scanArgs, files, plan);
  if (!error.empty()) {
    if (std::FILE* errors = files.ErrorStream()) std::fprintf(errors, "error: %s\n", error.c_str());
    return scantool::kExitUsage;
  }
  std::FILE* reportFile = files.Take("--report");
  if (reportFile != nullptr) plan.record = std::make_shared<scantool::ScanRecord>();
  const std::shared_ptr<scantool::ScanRecord> record = plan.record;
  const simhub::Scenario& scenario = *options.hub.scenario;
  const std::shared_ptr<scantool::HubLink> link =
      scantool::LinkPlanToHost(options, plan, hubArgs.verbosity > 0);
  standin::ConfigureHost(options);
  if (scantool::ApplyLogLevel(hubArgs) < 2)
    plan.logHint = "rerun with -vv to see the library's log";
  plan.length = scantool::ScanLength(scenario, seconds);
  if (hubArgs.captureFilters) {
    plan.view.filtered = true;
    scantool::AddCaptureFilters(scenario, speed, plan);
    if (seconds <= 0) {
      plan.length = std::max(plan.length, scantool::CaptureFiltersLength(scenario, speed));
    }
  }
  if (scenario.loopPeriodUs == 0) {
    plan.replayLengthSeconds = static_cast<double>(simhub::ScenarioLengthUs(scenario)) / 1e6;
    plan.replaySpeed = speed;
  }
  // Nobody watches a timeline played at once line by line.
  plan.view.flushEachEvent = std::isfinite(speed);
  plan.source = scantool::Printable(hubArgs.scenario) + " (" +
                std::to_string(simhub::ReportCount(scenario)) + " reports" +
                (scenario.loopPeriodUs != 0 ? ", looping" : "") + ")";
  const std::vector<scantool::TypedVendorFilter> vendor = TypedVendor(scanArgs, plan);
  const int scanStatus = scantool::RunScan(std::move(plan));
  FilterFindings findings;
  if (scanStatus == 0) findings = CheckFilters(scanArgs, hubArgs, vendor, scenario, *link);
  const HubSide side{options.hub, *link, findings};
  PrintHubNotes(scanArgs, hubArgs, side);
  const int traceStatus = scantool::ReportTraceFailures(options);
  const int status =
      StreamStatus(scenario, hubArgs.scenario, scanStatus != 0 ? scanStatus : traceStatus);
  if (reportFile == nullptr) return status;
  return scantool::WriteReportPage(reportFile, scanArgs.reportPath,
                                   ReportData(scanArgs, hubArgs, *record, side, status),
                                   record->recorder, status);
}

int ParseAndRun(int argc, char** argv) {
  CLI::App app{"Scans through the BLE offload library against the simulated sensor hub."};
  scantool::HubArguments hubArgs;
  scantool::ScanArguments scanArgs;
  app.add_option("--scenario", hubArgs.scenario,
                 "default, a .json scenario or a btsnoop, pcap or pcapng capture")
      ->type_name("FILE")
      ->capture_default_str()
      ->group(scantool::kGroupSimulatedHub);
  scantool::AddScanOptions(app, scanArgs, "to the end of a capture, 5 s for a loop");
  scantool::AddHubOptions(app, hubArgs);
  scantool::UseHelpLayout(app, {"ssc-ble-scan --uuid16 180D --name Therm --duration 5",
                                "ssc-ble-scan --scenario btsnoop_hci.log --service-data FE2C "
                                "--explain"});
  const int parsed = scantool::ParseCommandLine(app, argc, argv, scanArgs);
  if (parsed >= 0) return parsed;
  return Run(scanArgs, hubArgs);
}

}  // namespace

int main(int argc, char** argv) { return scantool::GuardedMain(ParseAndRun, argc, argv); }
