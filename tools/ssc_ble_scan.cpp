// ssc-ble-scan: runs one scan through the library against the simulated hub
// and prints every advertising report that reaches the callback.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SscBleClient.h"
#include "ad_data.h"
#include "adv_report.h"
#include "hex_text.h"
#include "host_config.h"
#include "host_log.h"
#include "link_trace.h"
#include "scan_numbers.h"
#include "scan_options.h"
#include "scenario.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

constexpr uint64_t kMaxLookupDelayMs = 3600000;  // An hour.
constexpr uint64_t kMaxThrowingSends = 1000000;

// The first SIGINT or SIGTERM ends the scan cleanly; a second ends the
// process at once, whatever it is blocked in (a lookup that never answers, a
// close that waits).
void OnSignal(int signal) {
  if (g_interrupted != 0) {
    static const char kMessage[] = "\ninterrupted again: exiting at once\n";
    const ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof(kMessage) - 1);
    (void)ignored;
    _exit(128 + signal);
  }
  g_interrupted = 1;
}

void HandleSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;  // Output to a pipe is not cut short by EINTR.
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
}

struct Arguments {
  std::string scenario = "default";
  // Numbers stay text until ParseNumbers: CLI11 would take "-1" as "no
  // limit", "1e3" as 1 and "010" as octal.
  std::string speedText = "1", durationText, countText, batchText = "8", logLevelText;
  double speed = 1.0;
  double duration = 0;  // 0: until the scenario ends, or 5 s when it loops.
  uint64_t count = 0;
  std::string scanMode = "low-latency";
  std::vector<std::string> uuids, solicits, names, serviceData, raw, faults;
  std::string traceJson, traceBtsnoop, tracePcap;
  bool quiet = false;
  int logLevel = -1;
  size_t batch = 8;
};

struct DeviceStats {
  std::string name;
  uint64_t reports = 0;
  int lastRssi = 0;
};

// Shared between the report callback (event thread) and main.
struct ScanState {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t reports = 0;
  std::map<std::string, DeviceStats> devices;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool liveCount = false;
};

std::string DescribeAd(const ble::AdvertisingData& ad) {
  std::string out;
  const auto join = [&out](const char* label, const std::vector<ble::Bytes>& uuids) {
    if (uuids.empty()) return;
    out += std::string(" ") + label + "=";
    for (size_t i = 0; i < uuids.size(); ++i)
      out += (i != 0 ? "," : "") + ble::FormatUuid(uuids[i]);
  };
  join("uuid16", ad.services16);
  join("uuid32", ad.services32);
  join("uuid128", ad.services128);
  join("solicit16", ad.solicited16);
  join("solicit32", ad.solicited32);
  join("solicit128", ad.solicited128);
  for (const ble::ServiceData& sd : ad.serviceData) {
    out += " sd=" + ble::FormatUuid(sd.uuid) + ":" + ble::ToHex(sd.data);
  }
  if (ad.manufacturerId) {
    char id[8];
    std::snprintf(id, sizeof(id), "%04X", *ad.manufacturerId);
    out += std::string(" mfr=") + id + ":" + ble::ToHex(ad.manufacturerData);
  }
  return out;
}

void OnReport(ScanState& state, const std::vector<uint8_t>& bytes) {
  const std::vector<ble::AdvReport> reports = ble::ParseReportEvent(bytes.data(), bytes.size());
  std::lock_guard<std::mutex> lock(state.mutex);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - state.start).count();
  if (state.liveCount) std::printf("\r\033[K");
  if (reports.empty()) {
    std::printf("%8.3fs  (not an advertising report: %s)\n", seconds,
                ble::ToHex(bytes.data(), bytes.size()).c_str());
  }
  for (const ble::AdvReport& report : reports) {
    const ble::AdvertisingData ad =
        ble::ParseAdvertisingData(report.data.data(), report.data.size());
    const std::string address = ble::FormatAddress(report.address);
    // A name is whatever an advertiser chose to send: escaped before it
    // reaches the terminal, here and in the summary.
    const std::string name =
        scantool::Printable(ad.completeName.value_or(ad.shortName.value_or("")));
    std::printf("%8.3fs  %s %-6s %4d dBm  %-24s%s\n", seconds, address.c_str(),
                report.addressType == 0 ? "public" : "random", report.rssi,
                name.empty() ? "-" : ("\"" + name + "\"").c_str(), DescribeAd(ad).c_str());
    DeviceStats& stats = state.devices[address];
    if (!name.empty()) stats.name = name;
    ++stats.reports;
    stats.lastRssi = report.rssi;
  }
  ++state.reports;
  if (state.liveCount) {
    std::printf("[%llu reports from %zu devices]", static_cast<unsigned long long>(state.reports),
                state.devices.size());
  }
  std::fflush(stdout);
  state.changed.notify_all();
}

void PrintSummary(ScanState& state) {
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.liveCount) std::printf("\r\033[K");
  std::printf("\n%llu reports from %zu devices\n", static_cast<unsigned long long>(state.reports),
              state.devices.size());
  if (state.devices.empty()) return;
  std::printf("%-17s  %-24s %8s %9s\n", "device", "name", "reports", "last RSSI");
  for (const auto& [address, stats] : state.devices) {
    std::printf("%-17s  %-24s %8llu %9d\n", address.c_str(),
                stats.name.empty() ? "-" : stats.name.c_str(),
                static_cast<unsigned long long>(stats.reports), stats.lastRssi);
  }
}

// Returns an error message, empty on success.
std::string ApplyFault(const std::string& fault, simhub::HostOptions& options) {
  const size_t equals = fault.find('=');
  const std::string name = fault.substr(0, equals);
  const std::string value = equals == std::string::npos ? "" : fault.substr(equals + 1);
  const auto number = [&](uint64_t high) -> std::optional<int> {
    const std::optional<uint64_t> parsed = scantool::ParseWhole(value, 0, high);
    if (!parsed) return std::nullopt;
    return static_cast<int>(*parsed);
  };
  simhub::Faults& faults = options.faults;
  if (name == "absent")
    faults.sensorAbsent = true;
  else if (name == "lookup-delay") {
    const std::optional<int> ms = number(kMaxLookupDelayMs);
    if (!ms) {
      return "fault lookup-delay: '" + value + "': expected milliseconds from 0 to " +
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
      return "fault send-throw: '" + value + "': expected a count from 0 to " +
             std::to_string(kMaxThrowingSends);
    }
    faults.throwingSends = *sends;
  } else if (name == "reconnecting")
    faults.reconnecting = true;
  else if (name == "error-events")
    options.hub.errorEventsOnStart = true;
  else
    return "unknown fault '" + fault + "'";
  return {};
}

// Builds the scan clients from the filter options; returns an error message.
std::string BuildClients(const Arguments& args, std::vector<ZyntarScanClient>& clients) {
  using scantool::FilterOption;
  const std::pair<const std::vector<std::string>*, FilterOption> groups[] = {
      {&args.uuids, FilterOption::kUuid},
      {&args.solicits, FilterOption::kSolicit},
      {&args.names, FilterOption::kName},
      {&args.serviceData, FilterOption::kServiceData}};
  for (const auto& [values, kind] : groups) {
    for (const std::string& value : *values) {
      if (clients.size() == 255) return "at most 255 scan clients";
      ZyntarScanClient client;
      const std::string error = scantool::ParseFilterOption(
          kind, value, static_cast<uint8_t>(clients.size() + 1), client);
      if (!error.empty()) return std::string("filter '").append(value).append("': ").append(error);
      clients.push_back(client);
    }
  }
  return {};
}

// Parses the numeric options into `args`; returns an error message.
std::string ParseNumbers(Arguments& args) {
  std::string error = scantool::ParseSpeed(args.speedText, args.speed);
  if (error.empty()) error = scantool::ParseDuration(args.durationText, args.duration);
  if (error.empty()) error = scantool::ParseCount(args.countText, args.count);
  if (!error.empty()) return error;
  const std::optional<uint64_t> batch = scantool::ParseWhole(args.batchText, 1, 64);
  if (!batch) return "--batch '" + args.batchText + "': expected a whole number from 1 to 64";
  args.batch = *batch;
  if (!args.logLevelText.empty()) {
    const std::optional<uint64_t> level = scantool::ParseWhole(args.logLevelText, 0, 4);
    if (!level) return "--log-level '" + args.logLevelText + "': expected 0 (silent) to 4";
    args.logLevel = static_cast<int>(*level);
  }
  return {};
}

bool WaitForEnd(ScanState& state, const Arguments& args, simhub::Clock::duration length) {
  const auto deadline = simhub::SaturatingAdd(simhub::Clock::now(), length);
  std::unique_lock<std::mutex> lock(state.mutex);
  while (g_interrupted == 0 && std::chrono::steady_clock::now() < deadline) {
    if (args.count != 0 && state.reports >= args.count) return true;
    state.changed.wait_for(lock, std::chrono::milliseconds(50));
  }
  return g_interrupted == 0;
}

// What the host needs before the link: the scenario, and the trace files,
// opened here so that a bad path is an error before anything starts.
// Returns an error message.
std::string PrepareHost(const Arguments& args, simhub::HostOptions& options) {
  const simhub::ScenarioLoad load = simhub::LoadScenario(args.scenario);
  if (load.scenario == nullptr) return "scenario " + load.error;
  if (!load.warning.empty()) std::fprintf(stderr, "warning: scenario %s\n", load.warning.c_str());
  options.hub.scenario = load.scenario;
  options.hub.speed = args.speed;
  options.hub.maxBatch = args.batch;
  if (!args.traceJson.empty() || !args.traceBtsnoop.empty() || !args.tracePcap.empty()) {
    options.trace = std::make_shared<simhub::LinkTrace>();
    const std::string error =
        options.trace->Open({args.traceJson, args.traceBtsnoop, args.tracePcap});
    if (!error.empty()) return "trace " + error;
  }
  return {};
}

// Once the connection is gone the trace is complete, unless a write failed:
// says so, and returns the exit status.
int ReportTraceFailures(const simhub::HostOptions& options) {
  int status = 0;
  if (options.trace) {
    for (const std::string& failure : options.trace->WriteErrors()) {
      std::fprintf(stderr, "error: trace %s\n", failure.c_str());
      status = 1;
    }
  }
  return status;
}

int Run(Arguments& args) {
  HandleSignals();
  const std::string numberError = ParseNumbers(args);
  if (!numberError.empty()) {
    std::fprintf(stderr, "error: %s\n", numberError.c_str());
    return 2;
  }
  uint16_t scanMode = 0;
  if (!scantool::ParseScanMode(args.scanMode, scanMode)) {
    std::fprintf(stderr,
                 "error: --scan-mode '%s': expected balanced, low-latency, default or a number\n",
                 args.scanMode.c_str());
    return 2;
  }
  std::vector<ZyntarScanClient> clients;
  std::string error = BuildClients(args, clients);
  std::vector<std::vector<uint8_t>> raw;
  for (const std::string& hex : args.raw) {
    const std::optional<ble::Bytes> bytes = ble::ParseHex(hex);
    if (!bytes || bytes->size() < 3)
      error = "--raw '" + hex + "': expected at least 3 bytes of hex";
    else
      raw.push_back(*bytes);
  }
  simhub::HostOptions options;
  for (const std::string& fault : args.faults) {
    if (error.empty()) error = ApplyFault(fault, options);
  }
  if (!error.empty()) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 2;
  }
  error = PrepareHost(args, options);
  if (!error.empty()) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 2;
  }
  const simhub::Scenario& scenario = *options.hub.scenario;
  simhub::ConfigureHost(options);
  hostlog::SetLevelCap(args.logLevel >= 0 ? args.logLevel : args.quiet ? 1 : hostlog::LevelCap());

  const simhub::Clock::duration length = scantool::ScanLength(scenario, args.speed, args.duration);
  const double seconds = std::chrono::duration<double>(length).count();
  ScanState state;
  state.liveCount = isatty(STDOUT_FILENO) != 0;

  OpenBleSsc([&state](const std::vector<uint8_t>& report) { OnReport(state, report); });
  if (!interceptEvents) {
    std::fprintf(stderr, g_interrupted != 0
                             ? "interrupted before the link to the hub opened\n"
                             : "error: the link to the hub did not open (see the log above)\n");
    CloseBleSsc();
    return 1;
  }
  std::fprintf(stderr, "scanning %s (%zu reports%s) with %zu filter(s) for %.*f s\n",
               args.scenario.c_str(), scenario.reports.size(),
               scenario.loopPeriodUs != 0 ? ", looping" : "", clients.size(), seconds < 1e6 ? 1 : 0,
               seconds);
  for (const std::vector<uint8_t>& command : raw) SendRequestToSsc(command.data(), command.size());
  // Moved, not copied: an empty list must keep its storage to be sent.
  clients.reserve(1);
  SendScanDataToSsc(0, scanMode, std::move(clients));
  const bool completed = WaitForEnd(state, args, length);
  const uint8_t stop[] = {0x00, 0x08, 0x00};
  SendRequestToSsc(stop, sizeof(stop));
  CloseBleSsc();
  PrintSummary(state);
  if (!completed) std::fprintf(stderr, "interrupted\n");
  return ReportTraceFailures(options);
}

int ParseAndRun(int argc, char** argv) {
  CLI::App app{"Scans through the BLE offload library against the simulated sensor hub."};
  Arguments args;
  app.add_option("--scenario", args.scenario, "default, a .json scenario or a btsnoop capture")
      ->capture_default_str();
  app.add_option("--speed", args.speedText, "timeline speed factor, 1e-15 to 1e15")
      ->capture_default_str();
  app.add_option("--duration", args.durationText,
                 "seconds to scan (default: to the end of a capture, 5 s for a loop)");
  app.add_option("--count", args.countText, "stop after this many reports (0: no limit)");
  app.add_option("--scan-mode", args.scanMode, "balanced, low-latency, default or a number")
      ->capture_default_str();
  app.add_option("--uuid", args.uuids, "service UUID client: UUID[/MASK][@INDEX][#CLIENT]");
  app.add_option("--uuid16,--uuid32,--uuid128", args.uuids, "the same as --uuid");
  app.add_option("--solicit", args.solicits,
                 "solicitation UUID client: UUID[/MASK][@INDEX][#CLIENT]");
  app.add_option("--name", args.names, "local name prefix client: PREFIX[@INDEX][#CLIENT]");
  app.add_option("--service-data", args.serviceData,
                 "service data client: UUID16[:HEX[:MASK]][@INDEX][#CLIENT]");
  app.add_option("--raw", args.raw, "raw command as hex, sent before the scan start");
  app.add_option("--trace-json", args.traceJson, "write every request and event as JSON lines");
  app.add_option("--trace-btsnoop", args.traceBtsnoop, "write the HCI packets as a btsnoop file");
  app.add_option("--trace-pcap", args.tracePcap,
                 "write every request and event envelope as a pcapng packet");
  app.add_option("--fault", args.faults,
                 "absent, lookup-delay=MS, lookup-never, create-fail, send-throw[=N], "
                 "reconnecting, error-events");
  app.add_option("--batch", args.batchText, "reports per advertising-results event, 1 to 64")
      ->capture_default_str();
  app.add_flag("-q,--quiet", args.quiet, "library log: errors only");
  app.add_option("--log-level", args.logLevelText, "library log level cap, 0 (silent) to 4");
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help.
  } catch (const CLI::ParseError& e) {
    // One line and the usage exit code, whatever CLI11's own code would be.
    std::string message = e.what();
    for (char& c : message) {
      if (c == '\n') c = ' ';
    }
    std::fprintf(stderr, "error: %s (see --help)\n", message.c_str());
    return 2;
  }
  return Run(args);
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
