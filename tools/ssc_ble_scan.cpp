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
#include <mutex>
#include <string>
#include <vector>

#include "SscBleClient.h"
#include "ad_data.h"
#include "adv_report.h"
#include "host_config.h"
#include "host_log.h"
#include "pcapng.h"
#include "scan_options.h"
#include "scenario.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnSignal(int /*signal*/) { g_interrupted = 1; }

struct Arguments {
  std::string scenario = "default";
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

std::string DescribeAd(const simhub::AdvertisingData& ad) {
  std::string out;
  const auto join = [&out](const char* label, const std::vector<simhub::Bytes>& uuids) {
    if (uuids.empty()) return;
    out += std::string(" ") + label + "=";
    for (size_t i = 0; i < uuids.size(); ++i)
      out += (i != 0 ? "," : "") + simhub::FormatUuid(uuids[i]);
  };
  join("uuid16", ad.services16);
  join("uuid32", ad.services32);
  join("uuid128", ad.services128);
  join("solicit16", ad.solicited16);
  join("solicit32", ad.solicited32);
  join("solicit128", ad.solicited128);
  for (const simhub::ServiceData& sd : ad.serviceData) {
    out += " sd=" + simhub::FormatUuid(sd.uuid) + ":" + simhub::ToHex(sd.data);
  }
  if (ad.manufacturerId) {
    char id[8];
    std::snprintf(id, sizeof(id), "%04X", *ad.manufacturerId);
    out += std::string(" mfr=") + id + ":" + simhub::ToHex(ad.manufacturerData);
  }
  return out;
}

void OnReport(ScanState& state, const std::vector<uint8_t>& bytes) {
  const std::vector<simhub::AdvReport> reports =
      simhub::ParseReportEvent(bytes.data(), bytes.size());
  std::lock_guard<std::mutex> lock(state.mutex);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - state.start).count();
  if (state.liveCount) std::printf("\r\033[K");
  if (reports.empty()) {
    std::printf("%8.3fs  (not an advertising report: %s)\n", seconds,
                simhub::ToHex(bytes.data(), bytes.size()).c_str());
  }
  for (const simhub::AdvReport& report : reports) {
    const simhub::AdvertisingData ad =
        simhub::ParseAdvertisingData(report.data.data(), report.data.size());
    const std::string address = simhub::FormatAddress(report.address);
    const std::string name = ad.completeName.value_or(ad.shortName.value_or(""));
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
  int number = 0;
  if (!value.empty()) {
    try {
      number = std::stoi(value);
    } catch (const std::exception&) {
      return "fault " + name + ": '" + value + "' is not a number";
    }
  }
  simhub::Faults& faults = options.faults;
  if (name == "absent")
    faults.sensorAbsent = true;
  else if (name == "lookup-delay")
    faults.lookupDelayMs = number;
  else if (name == "lookup-never")
    faults.lookupNever = true;
  else if (name == "create-fail")
    faults.createFails = true;
  else if (name == "send-throw")
    faults.throwingSends = value.empty() ? -1 : number;
  else if (name == "reconnecting")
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

bool WaitForEnd(ScanState& state, const Arguments& args, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  std::unique_lock<std::mutex> lock(state.mutex);
  while (g_interrupted == 0 && std::chrono::steady_clock::now() < deadline) {
    if (args.count != 0 && state.reports >= args.count) return true;
    state.changed.wait_for(lock, std::chrono::milliseconds(50));
  }
  return g_interrupted == 0;
}

int Run(const Arguments& args) {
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
    const std::optional<simhub::Bytes> bytes = simhub::ParseHex(hex);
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
  const simhub::ScenarioLoad load = simhub::LoadScenario(args.scenario);
  if (load.scenario == nullptr) {
    std::fprintf(stderr, "error: scenario %s\n", load.error.c_str());
    return 2;
  }
  options.hub.scenario = load.scenario;
  options.hub.speed = args.speed;
  options.hub.maxBatch = args.batch;
  options.traceJsonPath = args.traceJson;
  options.traceBtsnoopPath = args.traceBtsnoop;
  options.tracePcapngPath = args.tracePcap;
  if (!args.tracePcap.empty()) {
    // Tried here, before any scan: the connection's own open has no one to tell.
    simhub::PcapngWriter probe;
    if (!probe.Open(args.tracePcap)) {
      std::fprintf(stderr, "error: --trace-pcap %s: %s\n", args.tracePcap.c_str(),
                   std::strerror(errno));
      return 2;
    }
  }
  simhub::ConfigureHost(options);
  hostlog::SetLevelCap(args.logLevel >= 0 ? args.logLevel : args.quiet ? 1 : hostlog::LevelCap());

  double duration = args.duration;
  if (duration <= 0) {
    duration =
        load.scenario->loopPeriodUs != 0
            ? 5.0
            : static_cast<double>(simhub::ScenarioLengthUs(*load.scenario)) / 1e6 / args.speed +
                  1.0;
  }
  ScanState state;
  state.liveCount = isatty(STDOUT_FILENO) != 0;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  OpenBleSsc([&state](const std::vector<uint8_t>& report) { OnReport(state, report); });
  if (!interceptEvents) {
    std::fprintf(stderr, "error: the link to the hub did not open (see the log above)\n");
    CloseBleSsc();
    return 1;
  }
  std::fprintf(stderr, "scanning %s (%zu reports%s) with %zu filter(s) for %.1f s\n",
               args.scenario.c_str(), load.scenario->reports.size(),
               load.scenario->loopPeriodUs != 0 ? ", looping" : "", clients.size(), duration);
  for (const std::vector<uint8_t>& command : raw) SendRequestToSsc(command.data(), command.size());
  // Moved, not copied: an empty list must keep its storage to be sent.
  clients.reserve(1);
  SendScanDataToSsc(0, scanMode, std::move(clients));
  const bool completed = WaitForEnd(state, args, duration);
  const uint8_t stop[] = {0x00, 0x08, 0x00};
  SendRequestToSsc(stop, sizeof(stop));
  CloseBleSsc();
  PrintSummary(state);
  if (!completed) std::fprintf(stderr, "interrupted\n");
  return 0;
}

int ParseAndRun(int argc, char** argv) {
  CLI::App app{"Scans through the BLE offload library against the simulated sensor hub."};
  Arguments args;
  app.add_option("--scenario", args.scenario, "default, a .json scenario or a btsnoop capture")
      ->capture_default_str();
  app.add_option("--speed", args.speed, "timeline speed factor")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--duration", args.duration,
                 "seconds to scan (default: to the end of a capture, 5 s for a loop)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--count", args.count, "stop after this many reports");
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
  app.add_option("--batch", args.batch, "reports per advertising-results event")
      ->check(CLI::Range(1, 64));
  app.add_flag("-q,--quiet", args.quiet, "library log: errors only");
  app.add_option("--log-level", args.logLevel, "library log level cap, 0 (silent) to 4")
      ->check(CLI::Range(0, 4));
  CLI11_PARSE(app, argc, argv);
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
