// SPDX-License-Identifier: Apache-2.0
#pragma once

// The command line ssc-ble-scan has on the workstation and on the phone: the
// scan's filters, scan mode, length, report count and raw commands, parsed
// strictly into a scan plan. The simulated hub's options are apart
// (hub_options.h).

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "output_files.h"
#include "scan_options.h"
#include "scan_run.h"

namespace scantool {

struct ScanArguments {
  std::string scanMode = "low-latency";
  std::vector<std::string> uuids, solicits, names, serviceData, raw;
  // --uuid16, --uuid32 and --uuid128: apart from --uuid, whose values an
  // option bound to the same list would replace; taken after them.
  std::vector<std::string> sizedUuids;
  // Every filter option as typed ("--name TV"), in the order typed.
  std::vector<std::string> typedInOrder;
  std::vector<std::string> manufacturers, addresses;  // Sent as raw APCF commands.
  // Numbers stay text until parsed here: CLI11 would take "-1" as "no
  // limit", "1e3" as 1 and "010" as octal.
  std::string durationText, countText, minRssiText;
  bool devices = false, json = false;  // The views; neither: a line per report.
  std::string reportPath;              // --report: the HTML page, written at the end.
  bool verify = false;                 // Check every report against the filters sent.
  std::string sort = "address";
  std::string reportsCsv, devicesCsv;  // Paths; empty: none.
};

// The filter options in the order their clients are built, each as typed.
std::vector<TypedFilter> TypedFilters(const ScanArguments& args);

// Every filter option as typed ("--uuid 180D@2"), raw commands included,
// in the order typed (grouped by option when the parse did not record it).
std::vector<std::string> FilterOptionsAsTyped(const ScanArguments& args);

// The raw commands the scan sends before its start (--raw) and after it
// (--manufacturer and --address), as their hex, each labelled.
std::vector<std::string> CommandsSentBesideTheStart(const ScanArguments& args);

// "index 2 service UUID: 0157fd...": a filter of the scan start as its command.
std::string StartFilterAsSent(const ble::ApcfCondition& condition);

// Every command the scan sends for its filters, for the report page where
// no hub tells what it took: the scan start's, as the library encodes each
// client, then those beside it.
std::vector<std::string> CommandsSent(const ScanArguments& args);

// `durationHelp` says what happens without --duration.
void AddScanOptions(CLI::App& app, ScanArguments& args, const std::string& durationHelp);

// Fills `plan` (all but its length, source and files) and `seconds`
// (--duration, 0 when not given). Returns an error message, empty on success.
std::string BuildScanPlan(const ScanArguments& args, ScanPlan& plan, double& seconds);

// The CSV outputs among the run's files, so that none overwrites an input or
// another output; once they are opened (OutputFiles::CheckAndOpenAll, before
// the scan starts), the plan takes them.
void RegisterScanFiles(const ScanArguments& args, OutputFiles& files);
void TakeScanFiles(const ScanArguments& args, OutputFiles& files, ScanPlan& plan);

// A main's body: `run(argc, argv)`, with an exception that escapes it told
// in one line and exit status 1.
int GuardedMain(int (*run)(int, char**), int argc, char** argv);

// Parses the command line, keeping in `args` what CLI11 does not tell: the
// name each filter option was typed with (--uuid32 for the option of
// --uuid16). Returns -1 to go on, else the exit status: 0 after --help, 2
// after a usage error (one line on standard error).
int ParseCommandLine(CLI::App& app, int argc, char** argv, ScanArguments& args);

}  // namespace scantool
