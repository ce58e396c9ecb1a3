// SPDX-License-Identifier: Apache-2.0
#include "scenario.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "capture_files.h"
#include "capture_formats.h"
#include "hex_text.h"
#include "pdu_kind.h"
#include "report_ring.h"

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

namespace {

// Advertising data one report carries; longer data would be cut on the air.
constexpr size_t kMaxLegacyData = 31;
constexpr size_t kMaxExtendedData = 229;

}  // namespace

TimedReport MakeTimedReport(uint64_t offsetUs, Bytes event) {
  TimedReport timed{offsetUs, std::move(event), {}};
  AdvReport scratch;
  DecodeTimedReport(timed, scratch);
  return timed;
}

void DecodeTimedReport(TimedReport& timed, AdvReport& scratch) {
  // A faulty event a capture keeps whole is filtered on its first intact report.
  if (!ParseFirstReportInto(timed.event.data(), timed.event.size(), scratch)) {
    const uint64_t offsetUs = timed.offsetUs;
    const uint64_t frame = timed.frame;
    Bytes event = std::move(timed.event);
    timed = TimedReport{offsetUs, std::move(event), {}};
    timed.frame = frame;
    return;
  }
  // The data moves to the parse rather than being copied; the scratch takes
  // the old bytes' storage for the next report.
  timed.ad.bytes.swap(scratch.data);
  ParseAdvertisingDataInto(timed.ad.bytes.data(), timed.ad.bytes.size(), timed.ad);
  timed.address = scratch.address;
  timed.addressType = scratch.addressType;
  timed.rssi = scratch.rssi;
  const PduKind kind = DecodePduKind(scratch);
  timed.scanResponse = kind.scanResponse;
  timed.scannable = kind.scannable && !kind.scanResponse;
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

namespace {

// Why a file of no known magic is no JSON either: empty, or binary (a
// control byte, which JSON text never holds, among its first bytes); null
// when it may be JSON, whose parser then names what is wrong.
const char* NeitherJsonNorCapture(const std::string& bytes) {
  if (bytes.find_first_not_of(" \t\r\n") == std::string::npos) return "empty";
  const auto first =
      bytes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(bytes.size(), 512));
  const bool binary = std::any_of(bytes.begin(), first, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || byte == 0x7F;
  });
  return binary ? "binary data of no capture format known here" : nullptr;
}

ScenarioLoad LoadFile(const std::string& source) {
  std::string error;
  auto file = std::make_shared<CaptureFile>();
  file->fd = OpenRegularFile(source, error);
  if (file->fd < 0) return {nullptr, error, {}};
  struct stat info {};
  if (::fstat(file->fd, &info) != 0) return {nullptr, ErrorText(errno), {}};
  file->size = static_cast<uint64_t>(info.st_size);
  std::string head(kFileFormatHead, '\0');
  const long got = ReadAt(file->fd, 0, head.data(), head.size(), error);
  if (got < 0) return {nullptr, error, {}};
  head.resize(static_cast<size_t>(got));
  if (const FileFormat* format = FindFileFormat(head)) {
    if (format->open == nullptr) {
      return {nullptr,
              std::string(format->name) + ", not a scenario: give a JSON scenario or a " +
                  CaptureFormatNames() + " capture",
              {}};
    }
    PacketSourceOpener open;
    error = format->open(file, open);
    if (!error.empty()) return {nullptr, error, {}};
    return ScenarioFromCaptureStream(format->name, std::move(open));
  }
  if (file->size > kMaxJsonScenarioBytes) {
    return {nullptr,
            "larger than the " + std::to_string(kMaxJsonScenarioBytes >> 20) +
                " MiB a JSON scenario may have",
            {}};
  }
  std::string bytes;
  if (!ReadRegularFile(source, kMaxJsonScenarioBytes, bytes, error)) return {nullptr, error, {}};
  if (const char* what = NeitherJsonNorCapture(bytes)) {
    return {nullptr,
            std::string(what) + ": give a JSON scenario or a " + CaptureFormatNames() + " capture",
            {}};
  }
  return LoadScenarioJson(bytes);
}

}  // namespace

ScenarioLoad LoadScenario(const std::string& source) {
  if (source == "default") {
    ScenarioLoad load = DefaultScenarioLoad();
    if (!load.error.empty()) load.error = Printable(source) + ": " + load.error;
    return load;
  }
  ScenarioLoad load = LoadFile(source);
  if (!load.error.empty()) load.error = Printable(source) + ": " + load.error;
  if (!load.warning.empty()) load.warning = Printable(source) + ": " + load.warning;
  return load;
}

void StreamFault::Note(const std::string& fault) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (fault_.empty()) fault_ = fault;
}

std::string StreamFault::Text() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return fault_;
}

uint64_t ScenarioLengthUs(const Scenario& scenario) {
  if (scenario.loopPeriodUs != 0) return scenario.loopPeriodUs;
  if (scenario.stream) return scenario.stream->lengthUs;
  return scenario.reports.empty() ? 0 : scenario.reports.back().offsetUs;
}

size_t ReportCount(const Scenario& scenario) {
  return scenario.stream ? scenario.stream->count : scenario.reports.size();
}

uint64_t FirstReportFrame(const Scenario& scenario) {
  if (scenario.stream) return scenario.stream->firstFrame;
  return scenario.reports.empty() ? 0 : scenario.reports.front().frame;
}

ReportReader::ReportReader(const Scenario& scenario) : scenario_(scenario) {
  if (!scenario.stream) return;
  stream_ = scenario.stream->open();
  recent_ = std::make_unique<ReportRing>(kKeptStreamedReports);
}

ReportReader::~ReportReader() = default;

const TimedReport* ReportReader::Next() {
  if (!stream_) return index_ < scenario_.reports.size() ? &scenario_.reports[index_++] : nullptr;
  if (const TimedReport* report = recent_->Read(*stream_)) return report;
  stream_.reset();
  index_ = scenario_.reports.size();  // Ended: a streamed scenario holds none.
  return nullptr;
}

size_t CommandCount(const Scenario& scenario) {
  return scenario.commandStream ? scenario.commandStream->count : scenario.commands.size();
}

uint64_t LastCommandOffsetUs(const Scenario& scenario) {
  if (scenario.commandStream) return scenario.commandStream->lastOffsetUs;
  return scenario.commands.empty() ? 0 : scenario.commands.back().offsetUs;
}

CommandReader::CommandReader(const Scenario& scenario) : scenario_(scenario) {
  if (scenario.commandStream) stream_ = scenario.commandStream->open();
}

bool CommandReader::Next(TimedCommand& command) {
  if (stream_) return stream_->Next(command);
  if (index_ == scenario_.commands.size()) return false;
  command = scenario_.commands[index_++];
  return true;
}

void ForEachReport(const Scenario& scenario, const std::function<void(const TimedReport&)>& visit) {
  ReportReader reader(scenario);
  while (const TimedReport* report = reader.Next()) visit(*report);
}

}  // namespace simhub
