// SPDX-License-Identifier: Apache-2.0
// The timeline under any timing: ssc-ble-scan's --speed, --duration and
// --count as text through its parsers (or any double straight into the
// scheduler), timelines from btsnoop timestamps or a loop, and a clock that
// may start anywhere in its range. The oracle counts, in long double and with
// a little slack, how many reports are due at each instant: the scheduler
// never plays more than that, never fewer, and a scan of the tool's default
// length plays a whole one-shot timeline.
//
// Layout: flags, speed, duration, count, start, timeline, steps.
//   flags bit 0: speed and duration as text (length byte, then the text);
//                otherwise speed as 8 raw bytes of a double and the span as a
//                raw 64-bit nanosecond count
//   flags bit 1: a btsnoop capture: count byte, then 64-bit timestamps;
//                otherwise a loop: 64-bit period, count byte, 64-bit offsets

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "adv_report.h"
#include "fuzz_input.h"
#include "fuzz_platform.h"
#include "scan_length.h"
#include "scan_numbers.h"
#include "scenario.h"
#include "scheduler.h"
#include "sim_time.h"

namespace {

using simhub::Clock;

constexpr size_t kMaxPerTake = 4096;
constexpr long double kClockMax = static_cast<long double>(std::numeric_limits<Clock::rep>::max());

uint64_t U64(FuzzInput& in) {
  const uint64_t low = in.U32();
  return low | static_cast<uint64_t>(in.U32()) << 32;
}

std::string Text(FuzzInput& in) {
  const std::vector<uint8_t> bytes = in.ShortBytes();
  return std::string(bytes.begin(), bytes.end());
}

void PutBe32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
}

// A btsnoop file whose records are one advertising report each, at the given
// timestamps.
std::string Capture(const std::vector<uint64_t>& timestamps) {
  ble::AdvReport report;
  report.address = {1, 2, 3, 4, 5, 6};
  report.data = {0x02, 0x01, 0x06};
  const ble::Bytes event = ble::EncodeReportEvent(report);
  std::string file("btsnoop\0", 8);
  PutBe32(file, 1);
  PutBe32(file, 1002);
  for (const uint64_t timestamp : timestamps) {
    PutBe32(file, static_cast<uint32_t>(event.size()));
    PutBe32(file, static_cast<uint32_t>(event.size()));
    PutBe32(file, 3);  // Received event.
    PutBe32(file, 0);
    PutBe32(file, static_cast<uint32_t>(timestamp >> 32));
    PutBe32(file, static_cast<uint32_t>(timestamp));
    file.append(event.begin(), event.end());
  }
  return file;
}

std::shared_ptr<const simhub::Scenario> LoopTimeline(FuzzInput& in) {
  auto scenario = std::make_shared<simhub::Scenario>();
  scenario->loopPeriodUs = std::max<uint64_t>(U64(in), 1);
  const size_t count = in.Byte() % 32 + 1;
  std::vector<uint64_t> offsets;
  for (size_t i = 0; i < count; ++i) offsets.push_back(U64(in) % scenario->loopPeriodUs);
  std::sort(offsets.begin(), offsets.end());
  for (const uint64_t offset : offsets) scenario->reports.push_back({offset, {}, {}});
  return scenario;
}

std::shared_ptr<const simhub::Scenario> CaptureTimeline(FuzzInput& in) {
  std::vector<uint64_t> timestamps(in.Byte() % 64 + 1);
  for (uint64_t& timestamp : timestamps) timestamp = U64(in);
  const std::string file = Capture(timestamps);
  const simhub::ScenarioLoad load =
      simhub::ScenarioFromBtsnoop(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  FUZZ_CHECK(load.scenario != nullptr && load.error.empty() && load.warning.empty());
  const simhub::Scenario& scenario = *load.scenario;
  FUZZ_CHECK(scenario.reports.size() == timestamps.size() && scenario.loopPeriodUs == 0);
  FUZZ_CHECK(scenario.reports.front().offsetUs == 0);
  for (size_t i = 1; i < scenario.reports.size(); ++i)
    FUZZ_CHECK(scenario.reports[i - 1].offsetUs <= scenario.reports[i].offsetUs);
  return load.scenario;
}

// How the oracle reads a due time: report i of cycle c is due at start +
// (c * period + offset) * nsPerUs, that product scaled by `scale` and
// shifted by `shift` nanoseconds to cover the scheduler's rounding.
struct DueRule {
  long double nsPerUs;
  long double scale;
  long double shift;
};

// Reports of `scenario` due by `now` when it started at `start`, under
// `rule`. A delay past the clock's range (292 years) is never due, whatever
// the start. Capped at `cap`.
long double DueCount(const simhub::Scenario& scenario, Clock::rep start, Clock::rep now,
                     const DueRule& rule, long double cap) {
  const long double elapsed =
      std::min(static_cast<long double>(now) - static_cast<long double>(start), kClockMax);
  const long double nsPerUs = rule.nsPerUs * rule.scale;
  long double due = 0;
  for (const simhub::TimedReport& report : scenario.reports) {
    const auto offset = static_cast<long double>(report.offsetUs);
    if (offset * nsPerUs + rule.shift > elapsed) continue;
    if (scenario.loopPeriodUs == 0) {
      due += 1;
    } else {
      // Cycles c >= 0 with (c * period + offset) * nsPerUs + shift <= elapsed.
      const auto period = static_cast<long double>(scenario.loopPeriodUs);
      due += std::floor(((elapsed - rule.shift) / nsPerUs - offset) / period) + 1;
    }
    if (due >= cap) return cap;
  }
  return due;
}

// The timing of one run, as the tool would take it from its command line or
// straight as raw values.
struct Timing {
  bool fromText = false;
  double speed = 1.0;
  double seconds = 0;   // From text: --duration.
  uint64_t spanNs = 0;  // Raw: how long the clock runs.
};

// Digits first, and nothing but digits, a point and an exponent.
bool IsPlainNumber(const std::string& text) {
  return !text.empty() &&
         (std::isdigit(static_cast<unsigned char>(text[0])) != 0 || text[0] == '.') &&
         text.find_first_not_of("0123456789.eE+-") == std::string::npos;
}

// False when the tool would refuse the text.
bool ReadTiming(FuzzInput& in, bool fromText, Timing& timing) {
  timing.fromText = fromText;
  if (!fromText) {
    const uint64_t bits = U64(in);
    std::memcpy(&timing.speed, &bits, sizeof(timing.speed));
    timing.spanNs = U64(in);
    return true;
  }
  const std::string speedText = Text(in);
  const std::string durationText = Text(in);
  const std::string speedError = scantool::ParseSpeed(speedText, timing.speed);
  const std::string durationError = scantool::ParseDuration(durationText, timing.seconds);
  // Rejected values name their option; accepted ones are in range, or
  // infinite for "max".
  FUZZ_CHECK(speedError.empty() || speedError.rfind("--speed '", 0) == 0);
  FUZZ_CHECK(durationError.empty() || durationError.rfind("--duration '", 0) == 0);
  if (!speedError.empty() || !durationError.empty()) return false;
  FUZZ_CHECK((timing.speed >= scantool::kMinSpeed && timing.speed <= scantool::kMaxSpeed) ||
             timing.speed == std::numeric_limits<double>::infinity());
  FUZZ_CHECK(timing.seconds >= 0 && timing.seconds <= scantool::kMaxDurationSeconds);
  // One rule for every number: an accepted one starts with a digit or a
  // point (no sign, blank, "inf" or "nan"), and is 0 or a normal double,
  // never a subnormal nor a nonzero text read as 0.
  FUZZ_CHECK(speedText == "max" || IsPlainNumber(speedText));
  FUZZ_CHECK(durationText.empty() || IsPlainNumber(durationText));
  FUZZ_CHECK(std::isnormal(timing.speed) || std::isinf(timing.speed));
  const std::string mantissa = durationText.substr(0, durationText.find_first_of("eE"));
  FUZZ_CHECK(timing.seconds == 0 ? mantissa.find_first_of("123456789") == std::string::npos
                                 : std::isnormal(timing.seconds));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t flags = in.Byte();
  Timing timing;
  if (!ReadTiming(in, (flags & 1) != 0, timing)) return 0;
  uint64_t count = 0;
  const std::string countText = Text(in);
  const std::string countError = scantool::ParseCount(countText, count);
  FUZZ_CHECK(countError.empty() ? count <= scantool::kMaxCount
                                : countError.rfind("--count '", 0) == 0);
  FUZZ_CHECK(!countError.empty() || countText.empty() || IsPlainNumber(countText) ||
             countText.rfind("0x", 0) == 0 || countText.rfind("0X", 0) == 0);

  const auto start = static_cast<Clock::rep>(U64(in));
  const std::shared_ptr<const simhub::Scenario> scenario =
      (flags & 2) != 0 ? CaptureTimeline(in) : LoopTimeline(in);
  const Clock::duration length = timing.fromText
                                     ? scantool::ScanLength(*scenario, timing.seconds)
                                     : Clock::duration(static_cast<Clock::rep>(timing.spanNs >> 1));
  FUZZ_CHECK(length.count() > 0 || !timing.fromText);
  const Clock::time_point begin{Clock::duration(start)};
  const Clock::time_point end = simhub::SaturatingAdd(begin, length);
  FUZZ_CHECK(end >= begin);

  simhub::AdvertisingScheduler scheduler;
  scheduler.Start(scenario, timing.speed, begin);
  // An infinite speed ("max") makes every report due at once: 0 ns per us.
  const double played = timing.speed > 0 && !std::isnan(timing.speed) ? timing.speed : 1.0;
  const long double nsPerUs = 1000.0L / static_cast<long double>(played);
  constexpr long double kSlack = 1e-9L;
  const DueRule earliest{nsPerUs, 1 - kSlack, -2};
  const DueRule latest{nsPerUs, 1 + kSlack, 2};

  std::vector<uint16_t> fractions(in.Byte() % 16);
  for (uint16_t& fraction : fractions) fraction = in.U16();
  std::sort(fractions.begin(), fractions.end());
  fractions.push_back(0xFFFF);  // The end of the scan.
  const long double span =
      static_cast<long double>(end.time_since_epoch().count()) - static_cast<long double>(start);
  long double taken = 0;
  Clock::time_point last = begin;
  for (const uint16_t fraction : fractions) {
    const long double at = static_cast<long double>(start) + std::floor(span * fraction / 65535.0L);
    const Clock::time_point now{Clock::duration(static_cast<Clock::rep>(std::min(at, kClockMax)))};
    if (now < last) continue;  // Rounding at the top of the range.
    last = now;
    const std::vector<const simhub::TimedReport*> due = scheduler.TakeDue(now, kMaxPerTake);
    taken += static_cast<long double>(due.size());
    // At the clock's very end everything saturated is due at once: no bound.
    const Clock::rep nowRep = now.time_since_epoch().count();
    if (nowRep == std::numeric_limits<Clock::rep>::max()) return 0;
    FUZZ_CHECK(taken <= DueCount(*scenario, start, nowRep, earliest, taken + 1));
    if (due.size() == kMaxPerTake) return 0;  // Capped: the rest may be due.
    FUZZ_CHECK(taken >= DueCount(*scenario, start, nowRep, latest, taken + 1));
    // What is left lies in the future.
    const std::optional<Clock::time_point> next = scheduler.NextDue();
    FUZZ_CHECK(next.has_value() == scheduler.Running());
    FUZZ_CHECK(!next || *next > now);
  }
  // The tool's default length covers a one-shot timeline, unless it lies
  // past the clock's range.
  if (timing.fromText && timing.seconds == 0 && scenario->loopPeriodUs == 0 &&
      length < Clock::duration::max() && end < Clock::time_point::max()) {
    FUZZ_CHECK(taken == static_cast<long double>(scenario->reports.size()));
    FUZZ_CHECK(!scheduler.Running());
  }
  return 0;
}
