// SPDX-License-Identifier: Apache-2.0
#include "scan_cli.h"

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "apcf_names.h"
#include "capture_files.h"
#include "filter_conditions.h"
#include "help_layout.h"
#include "hex_text.h"
#include "scan_numbers.h"
#include "scan_options.h"
#include "standard_output.h"
#include "vendor_filters.h"

namespace scantool {

namespace {

// Asked while the command line is parsed, before any thread starts.
bool OutputTakesUtf8() {
  const char* codeset = nl_langinfo(CODESET);  // NOLINT(concurrency-mt-unsafe): one thread yet.
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// Builds the scan clients from the filter options; returns an error message.
std::string BuildClients(const ScanArguments& args, std::vector<ZyntarScanClient>& clients) {
  for (const TypedFilter& typed : TypedFilters(args)) {
    if (clients.size() == 255) return "at most 255 scan clients";
    ZyntarScanClient client;
    const std::string error =
        ParseFilterOption(typed.kind, typed.text, static_cast<uint8_t>(clients.size() + 1), client);
    if (!error.empty())
      return std::string("filter '").append(Printable(typed.text)).append("': ").append(error);
    clients.push_back(client);
  }
  return {};
}

// Beside plan.afterStart, the option each command is for: an add's own, an
// index's filtering parameters' the first option under that index.
std::vector<std::string> VendorCommandsTyped(const ScanPlan& plan,
                                             const std::vector<std::string>& typed) {
  std::vector<std::string> labels;
  if (typed.empty()) return labels;
  size_t adds = 0;
  for (const std::vector<uint8_t>& raw : plan.afterStart) {
    const ble::Bytes command = ble::RawSendCommand(raw.data(), raw.size());
    const ble::HciCommand decoded = ble::DecodeHciCommand(command.data(), command.size());
    size_t of = 0;
    if (decoded.parameters) {
      while (of + 1 < typed.size() && plan.vendorFilters[of].filterIndex != decoded.filterIndex) {
        ++of;
      }
    } else {
      of = std::min(adds++, typed.size() - 1);
    }
    labels.push_back(typed[of]);
  }
  return labels;
}

// The --manufacturer and --address filters, their default indices after the clients'.
std::string BuildVendorFilters(const ScanArguments& args, ScanPlan& plan) {
  const std::tuple<const std::vector<std::string>*, VendorOption, const char*> groups[] = {
      {&args.manufacturers, VendorOption::kManufacturer, "--manufacturer "},
      {&args.addresses, VendorOption::kAddress, "--address "}};
  std::vector<std::string> typed;  // Beside plan.vendorFilters.
  for (const auto& [values, kind, option] : groups) {
    for (const std::string& value : *values) {
      const size_t ordinal = plan.clients.size() + plan.vendorFilters.size() + 1;
      if (ordinal > 255) return "at most 255 filters";
      ble::ApcfCondition condition;
      const std::string error =
          ParseVendorFilter(kind, value, static_cast<uint8_t>(ordinal), condition);
      if (!error.empty())
        return std::string("filter '").append(Printable(value)).append("': ").append(error);
      plan.vendorFilters.push_back(condition);
      typed.push_back(option + Printable(value));
    }
  }
  plan.afterStart = VendorFilterCommands(plan.vendorFilters, plan.clients);
  plan.afterStartTyped = VendorCommandsTyped(plan, typed);
  return {};
}

std::string ParseRaw(const ScanArguments& args, std::vector<std::vector<uint8_t>>& raw) {
  for (const std::string& hex : args.raw) {
    const std::optional<ble::Bytes> bytes = ble::ParseHex(hex);
    if (!bytes || bytes->size() < 3)
      return "--raw '" + Printable(hex) + "': expected at least 3 bytes of hex";
    raw.push_back(*bytes);
  }
  return {};
}

// Beside plan.raw: each --raw as typed, to name it if the controller refuses it.
void NameRaw(const ScanArguments& args, ScanPlan& plan) {
  for (const std::string& hex : args.raw) plan.rawTyped.push_back("--raw " + Printable(hex));
}

// "-70", "+5", "0": dBm within what a report's RSSI byte can say.
std::string ParseMinRssi(const std::string& text, std::optional<int>& minRssi) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = negative || (!text.empty() && text[0] == '+') ? text.substr(1) : text;
  const std::optional<uint64_t> magnitude =
      digits.rfind("0x", 0) == 0 ? std::nullopt : ParseWhole(digits, 0, negative ? 127 : 126);
  if (!magnitude) return "--min-rssi '" + text + "': expected dBm from -127 to 126";
  minRssi = negative ? -static_cast<int>(*magnitude) : static_cast<int>(*magnitude);
  return {};
}

}  // namespace

std::vector<std::string> FilterOptionsAsTyped(const ScanArguments& args) {
  if (!args.typedInOrder.empty()) return args.typedInOrder;
  const std::pair<const std::vector<std::string>*, const char*> groups[] = {
      {&args.uuids, "--uuid"},
      {&args.sizedUuids, "--uuid16"},
      {&args.solicits, "--solicit"},
      {&args.names, "--name"},
      {&args.serviceData, "--service-data"},
      {&args.manufacturers, "--manufacturer"},
      {&args.addresses, "--address"},
      {&args.raw, "--raw"}};
  std::vector<std::string> typed;
  for (const auto& [values, option] : groups) {
    for (const std::string& value : *values) typed.push_back(std::string(option) + " " + value);
  }
  return typed;
}

std::vector<std::string> CommandsSentBesideTheStart(const ScanArguments& args) {
  ScanPlan plan;
  std::vector<std::string> sent;
  if (!BuildClients(args, plan.clients).empty() || !BuildVendorFilters(args, plan).empty() ||
      !ParseRaw(args, plan.raw).empty()) {
    return sent;  // The scan did not start: nothing was sent.
  }
  for (const std::vector<uint8_t>& command : plan.raw) {
    sent.push_back("--raw, before the scan start: " + ble::ToHex(command));
  }
  for (const std::vector<uint8_t>& command : plan.afterStart) {
    sent.push_back("after the scan start, for --manufacturer and --address: " +
                   ble::ToHex(command));
  }
  return sent;
}

std::string StartFilterAsSent(const ble::ApcfCondition& condition) {
  return "index " + std::to_string(condition.filterIndex) + " " +
         ble::ApcfKindWords(condition.kind) + ": " + ble::ToHex(ble::EncodeApcfAdd(condition));
}

std::vector<std::string> CommandsSent(const ScanArguments& args) {
  std::vector<ZyntarScanClient> clients;
  std::vector<std::string> sent;
  if (!BuildClients(args, clients).empty()) return sent;
  for (const ZyntarScanClient& client : clients) {
    if (const std::optional<ble::ApcfCondition> condition = ClientCondition(client)) {
      sent.push_back(StartFilterAsSent(*condition));
    }
  }
  for (std::string& command : CommandsSentBesideTheStart(args)) sent.push_back(std::move(command));
  return sent;
}

std::vector<TypedFilter> TypedFilters(const ScanArguments& args) {
  const std::pair<const std::vector<std::string>*, FilterOption> groups[] = {
      {&args.uuids, FilterOption::kUuid},
      {&args.sizedUuids, FilterOption::kUuid},
      {&args.solicits, FilterOption::kSolicit},
      {&args.names, FilterOption::kName},
      {&args.serviceData, FilterOption::kServiceData}};
  std::vector<TypedFilter> typed;
  for (const auto& [values, kind] : groups) {
    for (const std::string& value : *values) typed.push_back({kind, value});
  }
  return typed;
}

namespace {

// The filter options' values in the order typed, for the report page: the
// parser keeps each option's values, and the order in which it met them.
void RecordTypedOrder(CLI::App& app, ScanArguments& args) {
  const std::pair<const char*, const std::vector<std::string>*> lists[] = {
      {"--uuid", &args.uuids},
      {"--uuid16", &args.sizedUuids},
      {"--solicit", &args.solicits},
      {"--name", &args.names},
      {"--service-data", &args.serviceData},
      {"--manufacturer", &args.manufacturers},
      {"--address", &args.addresses},
      {"--raw", &args.raw}};
  std::vector<std::pair<const CLI::Option*, const std::vector<std::string>*>> options;
  for (const auto& [name, list] : lists) options.emplace_back(app.get_option(name), list);
  app.parse_complete_callback([&app, &args, options] {
    args.typedInOrder.clear();
    std::vector<size_t> taken(options.size(), 0);
    for (const CLI::Option* parsed : app.parse_order()) {
      for (size_t i = 0; i < options.size(); ++i) {
        if (options[i].first != parsed || taken[i] >= options[i].second->size()) continue;
        args.typedInOrder.push_back(parsed->get_name() + " " + (*options[i].second)[taken[i]++]);
      }
    }
  });
}

}  // namespace

// Each filter option takes the one value after it, as typed: a list
// option would also take the words after that, and read "[TV]" as a list.
namespace {

// Short lines for --help; the man page explains each option in full.
void AddScanGroup(CLI::App& app, ScanArguments& args, const std::string& durationHelp) {
  app.add_option("--duration", args.durationText,
                 "seconds to scan, up to 1e12 (default: " + durationHelp + ")")
      ->type_name("SECONDS")
      ->group(kGroupScan);
  app.add_option("--count", args.countText,
                 "stop after this many reports, a whole number up to 1000000000000000 (0: no "
                 "limit)")
      ->type_name("NUM")
      ->group(kGroupScan);
  app.add_option("--scan-mode", args.scanMode,
                 "balanced (1026), low-latency (1027), default (0) or a number")
      ->type_name("MODE")
      ->capture_default_str()
      ->group(kGroupScan);
}

void AddFilterGroup(CLI::App& app, ScanArguments& args) {
  const auto filter = [&app](const char* names, std::vector<std::string>& values, const char* type,
                             const char* help) {
    app.add_option(names, values, help)
        ->type_name(type)
        ->allow_extra_args(false)
        ->group(kGroupFilters);
  };
  filter("--uuid", args.uuids, "UUID",
         "service UUID client: UUID[/MASK][@INDEX][#CLIENT], 4, 8 or 32 hex digits");
  filter("--uuid16,--uuid32,--uuid128", args.sizedUuids, "UUID", "the same as --uuid");
  filter("--solicit", args.solicits, "UUID",
         "solicitation UUID client: UUID[/MASK][@INDEX][#CLIENT]");
  filter("--name", args.names, "PREFIX",
         "local name prefix client, 1 to 29 bytes: PREFIX[@INDEX][#CLIENT]");
  filter("--service-data", args.serviceData, "UUID16",
         "service data client: UUID16[:HEX[:MASK]][@INDEX][#CLIENT]");
  filter("--manufacturer", args.manufacturers, "COMPANY",
         "manufacturer data filter: COMPANY[:HEX[:MASK]][@INDEX], the company id 0x004C or 76");
  filter("--address", args.addresses, "ADDRESS",
         "broadcaster address filter: AA:BB:CC:DD:EE:FF[,public|random][@INDEX]");
  app.add_option("--raw", args.raw,
                 "raw command sent before the scan start: command code, sub-code "
                 "(little-endian), parameter length, parameters; 0157FD020001 is APCF enable")
      ->type_name("HEX")
      ->allow_extra_args(false)
      ->group(kGroupScan);
  RecordTypedOrder(app, args);
}

void AddViewGroup(CLI::App& app, ScanArguments& args) {
  app.add_flag("--verify", args.verify,
               "check each report against the filters sent; exit status 1 if one is "
               "unexplained")
      ->group(kGroupViews);
  CLI::Option* devices = app.add_flag("--devices", args.devices,
                                      "a line per device when new, renamed or its RSSI moves")
                             ->group(kGroupViews);
  app.add_flag("--json", args.json, "a JSON object per report on standard output")
      ->excludes(devices)
      ->group(kGroupViews);
  app.add_option("--report", args.reportPath,
                 "write an HTML page at the end: devices, RSSI over time, what each filter passed")
      ->type_name("FILE")
      ->group(kGroupViews);
  app.add_option("--sort", args.sort,
                 "the summary's device order: rssi, count, address, first, last or name")
      ->type_name("ORDER")
      ->capture_default_str()
      ->group(kGroupViews);
  app.add_option("--min-rssi", args.minRssiText,
                 "show and count only reports this strong, -127 to 126")
      ->type_name("DBM")
      ->group(kGroupViews);
  app.add_option("--csv", args.reportsCsv, "also write a CSV row per report shown to this file")
      ->type_name("FILE")
      ->group(kGroupViews);
  app.add_option("--devices-csv", args.devicesCsv,
                 "also write the device table as CSV to this file")
      ->type_name("FILE")
      ->group(kGroupViews);
}

}  // namespace

void AddScanOptions(CLI::App& app, ScanArguments& args, const std::string& durationHelp) {
  AddScanGroup(app, args, durationHelp);
  AddFilterGroup(app, args);
  AddViewGroup(app, args);
}

std::string BuildScanPlan(const ScanArguments& args, ScanPlan& plan, double& seconds) {
  std::string error = ParseDuration(args.durationText, seconds);
  if (error.empty()) error = ParseCount(args.countText, plan.count);
  if (!error.empty()) return error;
  if (!ParseScanMode(args.scanMode, plan.scanMode)) {
    return "--scan-mode '" + Printable(args.scanMode) +
           "': expected balanced, low-latency, default or a number";
  }
  const std::string modeWarning = ScanModeWarning(plan.scanMode);
  if (!modeWarning.empty()) std::fprintf(stderr, "warning: %s\n", modeWarning.c_str());
  plan.view.mode = args.json      ? ViewMode::kJson
                   : args.devices ? ViewMode::kDevices
                                  : ViewMode::kLines;
  plan.view.maxReports = plan.count;
  plan.view.utf8 = OutputTakesUtf8();
  const std::optional<DeviceSort> sort = ParseDeviceSort(args.sort);
  if (!sort) {
    return "--sort '" + args.sort + "': expected rssi, count, address, first, last or name";
  }
  plan.view.sort = *sort;
  if (!args.minRssiText.empty()) {
    error = ParseMinRssi(args.minRssiText, plan.view.minRssi);
    if (!error.empty()) return error;
  }
  error = BuildClients(args, plan.clients);
  if (error.empty()) error = BuildVendorFilters(args, plan);
  if (error.empty()) error = ParseRaw(args, plan.raw);
  if (error.empty()) NameRaw(args, plan);
  plan.view.filtered = !plan.clients.empty() || !plan.vendorFilters.empty() || !plan.raw.empty();
  if (error.empty() && args.verify) {
    plan.verifyFilters.emplace(plan.clients, plan.vendorFilters);
    for (const std::vector<uint8_t>& command : plan.raw) {
      error = plan.verifyFilters->Apply(command);
      if (!error.empty()) return error;
    }
  }
  return error;
}

void RegisterScanFiles(const ScanArguments& args, OutputFiles& files) {
  files.Register("--csv", args.reportsCsv, false);
  files.Register("--devices-csv", args.devicesCsv, false);
}

void TakeScanFiles(const ScanArguments& args, OutputFiles& files, ScanPlan& plan) {
  const auto take = [&files](const char* option, std::shared_ptr<std::FILE>& file) {
    std::FILE* opened = files.Take(option);
    if (opened == nullptr) return;
    // A row per report is written in large blocks; the stream's buffer
    // lives as long as the stream.
    std::shared_ptr<char[]> buffer(new char[kOutputBufferBytes]);
    std::setvbuf(opened, buffer.get(), _IOFBF, kOutputBufferBytes);
    // After a failed write the file ends with its last whole row: one cut
    // short would shift every column after it (no field holds a newline).
    const auto close = [buffer](std::FILE* f) {
      if (std::fflush(f) != 0 || std::ferror(f) != 0) {
        ble::CloseAtLastLine(f);
      } else {
        std::fclose(f);
      }
    };
    file.reset(opened, close);
  };
  take("--csv", plan.reportsCsv);
  take("--devices-csv", plan.devicesCsv);
  plan.view.reportsCsv = plan.reportsCsv.get();
  plan.view.devicesCsv = plan.devicesCsv.get();
  plan.reportsCsvPath = args.reportsCsv;
  plan.devicesCsvPath = args.devicesCsv;
}

namespace {

size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The first word of the command line that looks like an option the app has
// not, and the nearest one it has (empty when none is near).
std::pair<std::string, std::string> UnknownOption(const CLI::App& app, int argc, char** argv) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;
    // "-name": a long option with one dash, read as short flags.
    if (word.size() > 2 && word[0] == '-' && word[1] != '-' &&
        std::find(names.begin(), names.end(), "-" + word) != names.end()) {
      return {word, "-" + word};
    }
    if (word.rfind("--", 0) != 0) continue;
    const std::string name = word.substr(0, word.find('='));
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    std::string nearest;
    size_t best = 3;  // Farther than two edits is another word.
    for (const std::string& known : names) {
      const size_t distance =
          known.rfind(name, 0) == 0 && name.size() > 3 ? 1 : EditDistance(name, known);
      if (distance < best) {
        best = distance;
        nearest = known;
      }
    }
    return {name, nearest};
  }
  return {};
}

// The name each sized UUID option was typed with, in order: CLI11 tells
// which option took a value, not by which of its names. A word an option
// took as its value is skipped, as CLI11 skips it.
std::vector<std::string> SizedUuidNamesTyped(const CLI::App& app, int argc, char** argv) {
  const CLI::Option* sized = app.get_option_no_throw("--uuid16");
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;
    if (word.rfind("--", 0) != 0) continue;  // The short options are flags.
    const size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    const CLI::Option* option = app.get_option_no_throw(name);
    if (option == nullptr) continue;
    if (option == sized) names.push_back(name);
    if (equals == std::string::npos && option->get_expected_min() > 0) ++i;
  }
  return names;
}

// `typed` ("--uuid16 180D", ...) with each sized UUID option under the name
// typed; as it is when the names found do not pair with its values.
void SpellAsTyped(const CLI::App& app, int argc, char** argv, std::vector<std::string>& typed) {
  const std::string kListed = "--uuid16 ";
  const std::vector<std::string> names = SizedUuidNamesTyped(app, argc, argv);
  const auto listed = [&kListed](const std::string& entry) { return entry.rfind(kListed, 0) == 0; };
  if (static_cast<size_t>(std::count_if(typed.begin(), typed.end(), listed)) != names.size()) {
    return;
  }
  size_t next = 0;
  for (std::string& entry : typed) {
    if (listed(entry)) entry = names[next++] + " " + entry.substr(kListed.size());
  }
}

// Every FILE option given is given a path: an empty one would be no file,
// silently.
std::string EmptyPath(const CLI::App& app) {
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_type_name() != "FILE" || option->count() == 0) continue;
    for (const std::string& value : option->results()) {
      if (value.empty()) return option->get_name() + ": empty path; name a file";
    }
  }
  return {};
}

}  // namespace

int ParseCommandLine(CLI::App& app, int argc, char** argv, ScanArguments& args) {
  try {
    app.parse(argc, argv);
    SpellAsTyped(app, argc, argv, args.typedInOrder);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help.
  } catch (const CLI::ParseError& e) {
    // One line and the usage exit code, whatever CLI11's own code would be;
    // what CLI11 quotes from the command line, escaped.
    std::string message = e.what();
    const auto [unknown, nearest] = UnknownOption(app, argc, argv);
    if (!unknown.empty()) {
      message =
          "unknown option " + unknown + (nearest.empty() ? "" : ": did you mean " + nearest + "?");
    }
    for (char& c : message) {
      if (c == '\n') c = ' ';
    }
    message = Printable(message);
    std::fprintf(stderr, "error: %s (see --help)\n", message.c_str());
    return 2;
  }
  const std::string empty = EmptyPath(app);
  if (!empty.empty()) {
    std::fprintf(stderr, "error: %s (see --help)\n", empty.c_str());
    return 2;
  }
  return -1;
}

int GuardedMain(int (*run)(int, char**), int argc, char** argv) {
  // The character set of the user's locale, for names shown as UTF-8; the
  // rest of the locale (numbers, messages) stays C's.
  std::setlocale(LC_CTYPE, "");  // NOLINT(concurrency-mt-unsafe): before any thread starts.
  BufferStandardOutput();
  try {
    return FinishStandardOutput(run(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ssc-ble-scan: %s\n", Printable(e.what()).c_str());
    return 1;
  }
}

}  // namespace scantool
