// SPDX-License-Identifier: Apache-2.0
#include "scenario.h"

#include <algorithm>
#include <cstdio>

#include "capture_files.h"
#include "hex_text.h"
#include "pdu_kind.h"

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

namespace {

// Advertising data one report carries; longer data would be cut on the air.
constexpr size_t kMaxLegacyData = 31;
constexpr size_t kMaxExtendedData = 229;

}  // namespace

TimedReport MakeTimedReport(uint64_t offsetUs, Bytes event) {
  TimedReport timed{offsetUs, std::move(event), {}};
  const std::vector<AdvReport> parsed = ParseReportEvent(timed.event.data(), timed.event.size());
  if (!parsed.empty()) {
    timed.ad = ParseAdvertisingData(parsed[0].data.data(), parsed[0].data.size());
    timed.address = parsed[0].address;
    timed.addressType = parsed[0].addressType;
    timed.rssi = parsed[0].rssi;
    const PduKind kind = DecodePduKind(parsed[0]);
    timed.scanResponse = kind.scanResponse;
    timed.scannable = kind.scannable && !kind.scanResponse;
  }
  return timed;
}

void SetExtendedAdvertising(AdvReport& report, uint8_t sid) {
  report.extended = true;
  report.eventType = 0x0001;  // Connectable; data complete.
  report.primaryPhy = kPhy1M;
  report.secondaryPhy = kPhy2M;
  report.sid = static_cast<uint8_t>(sid & 0x0F);
  report.txPower = kNoTxPower;
}

std::string AdvertiserError(const Advertiser& advertiser) {
  const size_t size = advertiser.report.data.size();
  const size_t limit = advertiser.report.extended ? kMaxExtendedData : kMaxLegacyData;
  if (size <= limit) return {};
  return "advertising data of " + std::to_string(size) + " bytes exceeds the " +
         std::to_string(limit) + " a report carries";
}

ScenarioLoad BuildCheckedScenario(std::string name, const std::vector<Advertiser>& advertisers,
                                  uint32_t periodMs, bool loop) {
  for (size_t i = 0; i < advertisers.size(); ++i) {
    const std::string error = AdvertiserError(advertisers[i]);
    if (!error.empty()) return {nullptr, "devices[" + std::to_string(i) + "]: " + error, {}};
  }
  return {BuildScenario(std::move(name), advertisers, periodMs, loop), {}, {}};
}

std::shared_ptr<const Scenario> BuildScenario(std::string name,
                                              const std::vector<Advertiser>& advertisers,
                                              uint32_t periodMs, bool loop) {
  auto scenario = std::make_shared<Scenario>();
  scenario->name = std::move(name);
  const uint64_t periodUs = static_cast<uint64_t>(periodMs) * 1000;
  for (size_t i = 0; i < advertisers.size(); ++i) {
    const uint64_t intervalUs =
        static_cast<uint64_t>(std::max<uint32_t>(advertisers[i].intervalMs, 1)) * 1000;
    // Staggered starts, so devices do not all advertise at the same instant.
    uint64_t at = (i * 7919) % std::max<uint64_t>(intervalUs, 1);
    for (unsigned k = 0; at < periodUs; ++k, at += intervalUs) {
      AdvReport report = advertisers[i].report;
      const int jitter = static_cast<int>((size_t{k} * 5 + i * 3) % 7) - 3;  // -3..3 dB.
      report.rssi = static_cast<int8_t>(std::clamp(report.rssi + jitter, -127, 20));
      scenario->reports.push_back(MakeTimedReport(at, EncodeReportEvent(report)));
    }
  }
  std::stable_sort(
      scenario->reports.begin(), scenario->reports.end(),
      [](const TimedReport& a, const TimedReport& b) { return a.offsetUs < b.offsetUs; });
  scenario->loopPeriodUs = loop ? periodUs : 0;
  return scenario;
}

ScenarioLoad LoadScenario(const std::string& source) {
  if (source == "default") {
    ScenarioLoad load = DefaultScenarioLoad();
    if (!load.error.empty()) load.error = Printable(source) + ": " + load.error;
    return load;
  }
  std::string bytes;
  std::string error;
  if (!ReadRegularFile(source, kMaxBtsnoopBytes, bytes, error)) {
    return {nullptr, Printable(source) + ": " + error, {}};
  }
  ScenarioLoad load;
  if (bytes.compare(0, 8, std::string("btsnoop\0", 8)) == 0) {
    load = ScenarioFromBtsnoop(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  } else if (bytes.size() > kMaxJsonScenarioBytes) {
    load.error = "larger than the " + std::to_string(kMaxJsonScenarioBytes >> 20) +
                 " MiB a JSON scenario may have";
  } else {
    load = LoadScenarioJson(bytes);
  }
  if (!load.error.empty()) load.error = Printable(source) + ": " + load.error;
  if (!load.warning.empty()) load.warning = Printable(source) + ": " + load.warning;
  return load;
}

uint64_t ScenarioLengthUs(const Scenario& scenario) {
  if (scenario.loopPeriodUs != 0) return scenario.loopPeriodUs;
  return scenario.reports.empty() ? 0 : scenario.reports.back().offsetUs;
}

}  // namespace simhub
