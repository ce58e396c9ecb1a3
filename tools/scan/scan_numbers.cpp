// SPDX-License-Identifier: Apache-2.0
#include "scan_numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "hex_text.h"

namespace scantool {

namespace {

int DigitValue(char c, unsigned base) {
  int value = -1;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  }
  return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

// "1e+15" rather than 1000000000000000.000000.
std::string Readable(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", value);
  return text;
}

}  // namespace

std::optional<uint64_t> ParseWhole(const std::string& text, uint64_t low, uint64_t high) {
  unsigned base = 10;
  size_t at = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    at = 2;
  }
  if (at == text.size()) return std::nullopt;
  uint64_t value = 0;
  for (; at < text.size(); ++at) {
    const int digit = DigitValue(text[at], base);
    if (digit < 0) return std::nullopt;
    const auto d = static_cast<uint64_t>(digit);
    if (value > (std::numeric_limits<uint64_t>::max() - d) / base) return std::nullopt;
    value = value * base + d;
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

namespace {

enum class RealStatus { kOk, kMalformed, kOutOfRange, kUnderflow };

RealStatus ReadReal(const std::string& text, double low, double high, double& value) {
  // No sign, as for whole numbers: "+1" and "-0" are refused alike. strtod
  // alone would also take blanks, hex, "inf" and "nan".
  if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '.')) {
    return RealStatus::kMalformed;
  }
  for (const char c : text) {
    const bool allowed =
        (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    if (!allowed) return RealStatus::kMalformed;
  }
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  if (*end != '\0') return RealStatus::kMalformed;
  if (!std::isfinite(value)) return RealStatus::kOutOfRange;
  // "1e-400" is not 0: a value that a double holds only as a subnormal, or
  // not at all, is out of range rather than silently another number.
  const std::string mantissa = text.substr(0, text.find_first_of("eE"));
  const bool zeroDigits = mantissa.find_first_of("123456789") == std::string::npos;
  if (value == 0 ? !zeroDigits : !std::isnormal(value)) return RealStatus::kUnderflow;
  if (value < low || value > high) return RealStatus::kOutOfRange;
  return RealStatus::kOk;
}

// What an option says after its value: why, then what it takes.
std::string Expected(RealStatus status, const std::string& takes) {
  return status == RealStatus::kUnderflow ? "too close to 0 for a double; expected " + takes
                                          : "expected " + takes;
}

}  // namespace

std::optional<double> ParseReal(const std::string& text, double low, double high) {
  double value = 0;
  if (ReadReal(text, low, high, value) != RealStatus::kOk) return std::nullopt;
  return value;
}

std::string ParseSpeed(const std::string& text, double& speed) {
  if (text == "max") {
    speed = std::numeric_limits<double>::infinity();
    return {};
  }
  double value = 0;
  const RealStatus status = ReadReal(text, kMinSpeed, kMaxSpeed, value);
  if (status != RealStatus::kOk) {
    return "--speed '" + ble::Printable(text) + "': " +
           Expected(status, "a factor from " + Readable(kMinSpeed) + " to " + Readable(kMaxSpeed) +
                                ", or max");
  }
  speed = value;
  return {};
}

std::string ParseDuration(const std::string& text, double& seconds) {
  if (text.empty()) {
    seconds = 0;
    return {};
  }
  double value = 0;
  const RealStatus status = ReadReal(text, 0, kMaxDurationSeconds, value);
  if (status != RealStatus::kOk) {
    return "--duration '" + ble::Printable(text) +
           "': " + Expected(status, "seconds from 0 to " + Readable(kMaxDurationSeconds));
  }
  seconds = value;
  return {};
}

std::string ParseCount(const std::string& text, uint64_t& count) {
  if (text.empty()) {
    count = 0;
    return {};
  }
  const std::optional<uint64_t> value = ParseWhole(text, 0, kMaxCount);
  if (!value) {
    return "--count '" + ble::Printable(text) + "': expected a whole number from 0 (no limit) to " +
           std::to_string(kMaxCount);
  }
  count = *value;
  return {};
}

std::chrono::steady_clock::duration ScanDuration(double seconds) {
  using Clock = std::chrono::steady_clock;
  const double ticks =
      std::chrono::duration<double, Clock::period>(std::chrono::duration<double>(seconds)).count();
  // 2^63: the first double past the largest tick count.
  constexpr double kLimit = 9223372036854775808.0;
  if (!(ticks < kLimit)) return Clock::duration::max();
  // A positive duration below a tick still scans for one.
  return std::max(Clock::duration(static_cast<Clock::rep>(ticks)), Clock::duration(1));
}

}  // namespace scantool
