// SPDX-License-Identifier: Apache-2.0
// ssc-ble-scan on the phone: the same scan, filters and output as on the
// workstation, through the platform's own sensor-hub client. Without the
// simulated hub there is no scenario to end the scan: it runs for
// --duration, until --count reports, or until interrupted.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "help_layout.h"
#include "output_files.h"
#include "report_page.h"
#include "scan_cli.h"
#include "scan_numbers.h"
#include "scan_run.h"

namespace {

int Run(const scantool::ScanArguments& scanArgs) {
  scantool::HandleSignals();
  scantool::ScanPlan plan;
  double seconds = 0;
  std::string error = scantool::BuildScanPlan(scanArgs, plan, seconds);
  // Every file the run writes, opened before the scan: none overwrites another.
  scantool::OutputFiles files;
  files.RegisterStandardOutput();
  files.RegisterStandardError();
  files.Register("--report", scanArgs.reportPath, false);
  scantool::RegisterScanFiles(scanArgs, files);
  if (error.empty()) error = files.CheckAndOpenAll();
  if (error.empty()) scantool::TakeScanFiles(scanArgs, files, plan);
  if (!error.empty()) {
    if (std::FILE* errors = files.ErrorStream()) std::fprintf(errors, "error: %s\n", error.c_str());
    return 2;
  }
  std::FILE* reportFile = files.Take("--report");
  if (reportFile != nullptr) plan.record = std::make_shared<scantool::ScanRecord>();
  const std::shared_ptr<scantool::ScanRecord> record = plan.record;
  if (seconds > 0) plan.length = scantool::ScanDuration(seconds);
  plan.source = "the sensor hub";
  const int status = scantool::RunScan(std::move(plan));
  if (reportFile == nullptr) return status;
  scantool::ReportPageData data =
      scantool::ScanPageData(*record, scantool::FilterOptionsAsTyped(scanArgs), status);
  data.filtersSent = scantool::CommandsSent(scanArgs);
  return scantool::WriteReportPage(reportFile, scanArgs.reportPath, data, record->recorder, status);
}

int ParseAndRun(int argc, char** argv) {
  CLI::App app{"Scans through the BLE offload library on the phone's sensor hub."};
  scantool::ScanArguments scanArgs;
  scantool::AddScanOptions(app, scanArgs, "until interrupted");
  scantool::UseHelpLayout(app, {"ssc-ble-scan --uuid16 180D --duration 10",
                                "ssc-ble-scan --name Therm --verify --report "
                                "/data/local/tmp/scan.html"});
  const int parsed = scantool::ParseCommandLine(app, argc, argv, scanArgs);
  if (parsed >= 0) return parsed;
  return Run(scanArgs);
}

}  // namespace

int main(int argc, char** argv) { return scantool::GuardedMain(ParseAndRun, argc, argv); }
