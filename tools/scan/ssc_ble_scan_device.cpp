// SPDX-License-Identifier: Apache-2.0
// ssc-ble-scan on the phone: the same scan, filters and output as on the
// workstation, through the platform's own sensor-hub client. Without the
// simulated hub there is no scenario to end the scan: it runs for
// --duration, until --count reports, or until interrupted.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>

#include "scan_cli.h"
#include "scan_numbers.h"
#include "scan_run.h"

namespace {

int Run(const scantool::ScanArguments& scanArgs) {
  scantool::HandleSignals();
  scantool::ScanPlan plan;
  double seconds = 0;
  const std::string error = scantool::BuildScanPlan(scanArgs, plan, seconds);
  if (!error.empty()) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 2;
  }
  if (seconds > 0) plan.length = scantool::ScanDuration(seconds);
  plan.source = "the sensor hub";
  return scantool::RunScan(std::move(plan));
}

int ParseAndRun(int argc, char** argv) {
  CLI::App app{"Scans through the BLE offload library on the phone's sensor hub."};
  scantool::ScanArguments scanArgs;
  scantool::AddScanOptions(app, scanArgs, "until interrupted");
  const int parsed = scantool::ParseCommandLine(app, argc, argv);
  if (parsed >= 0) return parsed;
  return Run(scanArgs);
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
