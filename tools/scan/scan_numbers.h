// SPDX-License-Identifier: Apache-2.0
#pragma once

// Numbers on ssc-ble-scan's command line, parsed strictly: a typo or an
// out-of-range value is an error, never a silent "no limit" or a reading in
// another base.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace scantool {

// Decimal digits, or hex digits after "0x"; no sign, blank or suffix, and a
// leading zero does not mean octal.
std::optional<uint64_t> ParseWhole(const std::string& text, uint64_t low, uint64_t high);

// A finite decimal number such as "2", "0.5" or "1e-3", within [low, high];
// no sign (as ParseWhole), hex, "inf" or "nan", and nothing that a double
// holds only as a subnormal or rounds to 0 ("1e-400" is not 0).
std::optional<double> ParseReal(const std::string& text, double low, double high);

// The bounds of the timing options, for their help and messages.
constexpr double kMinSpeed = 1e-15;
constexpr double kMaxSpeed = 1e15;
// Past about 292 years the scan runs until interrupted.
constexpr double kMaxDurationSeconds = 1e12;
constexpr uint64_t kMaxCount = 1000000000000000;  // 1e15.

// Each returns an error message naming the option, empty on success. A
// speed of "max" is infinite: every report due at once.
std::string ParseSpeed(const std::string& text, double& speed);
std::string ParseDuration(const std::string& text, double& seconds);  // Empty text: 0.
std::string ParseCount(const std::string& text, uint64_t& count);     // Empty text: 0.

// How long a scan of `seconds` (> 0, as ParseDuration gives it) runs on the
// steady clock: at least one tick, and the clock's end past its range.
std::chrono::steady_clock::duration ScanDuration(double seconds);

}  // namespace scantool
