// SPDX-License-Identifier: Apache-2.0
// The command line's numbers: strict bases and ranges, and a scan length
// that stays positive for every value the parsers accept.

#include "scan_numbers.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace scantool {
namespace {

TEST(ParseWhole, DecimalOrHexOnlyWithinRange) {
  const struct {
    const char* text;
    std::optional<uint64_t> value;
  } kCases[] = {
      {"0", 0},
      {"7", 7},
      {"010", 10},  // Not octal.
      {"0x10", 16},
      {"0XfF", 255},
      {"255", 255},
      {"256", std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"1.0", std::nullopt},
      {"0x1g", std::nullopt},
      {"18446744073709551616", std::nullopt},  // 2^64 wraps in a naive parser.
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(ParseWhole(c.text, 0, 255), c.value) << c.text;
  EXPECT_EQ(ParseWhole("18446744073709551615", 0, std::numeric_limits<uint64_t>::max()),
            std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(ParseWhole("0", 1, 64), std::nullopt);
}

TEST(ParseReal, FiniteDecimalWithinRange) {
  const struct {
    const char* text;
    std::optional<double> value;
  } kCases[] = {
      {"2", 2.0},
      {"0.5", 0.5},
      {"1e-3", 1e-3},
      {"1E2", 100.0},
      {"", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"-inf", std::nullopt},
      {"0x10", std::nullopt},
      {" 1", std::nullopt},
      {"1s", std::nullopt},
      {"1e400", std::nullopt},
      {"-1", std::nullopt},
      {"1001", std::nullopt},
      {"1e", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(ParseReal(c.text, 0, 1000), c.value) << c.text;
}

TEST(TimingOptions, OutOfRangeIsAnErrorNamingTheOption) {
  double speed = 0;
  EXPECT_EQ(ParseSpeed("1e-13", speed), "");
  EXPECT_EQ(speed, 1e-13);
  EXPECT_EQ(ParseSpeed("max", speed), "");
  EXPECT_EQ(speed, std::numeric_limits<double>::infinity());
  for (const char* bad : {"0", "-1", "nan", "inf", "1e-16", "1e16", "fast", "MAX"}) {
    EXPECT_NE(ParseSpeed(bad, speed).find("--speed"), std::string::npos) << bad;
  }
  double seconds = -1;
  EXPECT_EQ(ParseDuration("", seconds), "");
  EXPECT_EQ(seconds, 0);
  EXPECT_EQ(ParseDuration("1e10", seconds), "");
  EXPECT_NE(ParseDuration("1e13", seconds).find("--duration"), std::string::npos);
  uint64_t count = 7;
  EXPECT_EQ(ParseCount("", count), "");
  EXPECT_EQ(count, 0U);
  for (const char* bad : {"-1", "99999999999999999999999", "1e3", "1000000000000001"}) {
    EXPECT_NE(ParseCount(bad, count).find("--count"), std::string::npos) << bad;
  }
}

// One rule for every number on the command line: digits (and, for a real,
// a point and an exponent) only. No sign, blank, hex float, "inf" or "nan",
// and no value a double holds only as a subnormal or loses to 0.
TEST(EveryNumber, OneRuleForSignsExponentsAndSpecialValues) {
  const struct {
    const char* option;
    std::function<bool(const std::string&)> accepts;
    std::vector<const char*> good;
  } kOptions[] = {
      {"--duration",
       [](const std::string& t) {
         double v = 0;
         return ParseDuration(t, v).empty();
       },
       {"1", "0", "0.5", ".5", "1e0", "1E+0", "2e-3", "0e9"}},
      {"--speed",
       [](const std::string& t) {
         double v = 0;
         return ParseSpeed(t, v).empty();
       },
       {"1", "0.5", "1e-15", "1E+15", "max"}},
      {"--count",
       [](const std::string& t) {
         uint64_t v = 0;
         return ParseCount(t, v).empty();
       },
       {"0", "5", "0x10"}},
      // --batch, --log-level, --hub-filters, the faults' values, @INDEX and
      // #CLIENT: the whole-number parser they share.
      {"whole",
       [](const std::string& t) { return ParseWhole(t, 0, 1000).has_value(); },
       {"0", "1", "010", "0xA"}},
      {"real",
       [](const std::string& t) { return ParseReal(t, 0, 1000).has_value(); },
       {"0", "1.", "1e3", "0.0"}},
  };
  const char* const kRefused[] = {
      "+1",       "-1",     "+0",       "-0",     "+.5",      "- 1",   " 1",     "1 ",    "inf",
      "-inf",     "+inf",   "Infinity", "nan",    "NaN",      "-nan",  "nan(1)", "0x1p3", "0x1.8p1",
      "0X1P-2",   "0x.8p0", "1e-400",   "1e-320", "4.9e-324",
      "2.2e-308",  // Below the smallest normal double: a subnormal.
      "1e400",    "1e",     "e1",       ".",      "1..2",     "1e1.5", "0b1",    "1_000", "1,5",
      "\xD9\xA1",  // An Arabic-Indic one.
  };
  // 1e-330 written out: no exponent, and still too small.
  const std::string kTinyDecimal = "0." + std::string(329, '0') + "1";
  for (const auto& option : kOptions) {
    SCOPED_TRACE(option.option);
    for (const char* text : option.good) EXPECT_TRUE(option.accepts(text)) << text;
    for (const char* text : kRefused) EXPECT_FALSE(option.accepts(text)) << text;
    EXPECT_FALSE(option.accepts(kTinyDecimal));
  }
  double seconds = 0;
  EXPECT_EQ(ParseDuration("1e-400", seconds),
            "--duration '1e-400': too close to 0 for a double; expected seconds from 0 to 1e+12");
  EXPECT_EQ(ParseDuration("+1", seconds), "--duration '+1': expected seconds from 0 to 1e+12");
}

TEST(ScanDuration, AtLeastATickAndSaturatedPastTheClock) {
  using Clock = std::chrono::steady_clock;
  for (const double seconds : {1e-13, 1e-9, 3.0, kMaxDurationSeconds}) {
    const Clock::duration length = ScanDuration(seconds);
    EXPECT_GT(length.count(), 0) << seconds;
    if (seconds >= 1e-9 && seconds < 1e9) {
      EXPECT_NEAR(std::chrono::duration<double>(length).count(), seconds, 1e-9);
    }
  }
  EXPECT_EQ(ScanDuration(1e12), Clock::duration::max());
  EXPECT_EQ(ScanDuration(1e300), Clock::duration::max());
}

}  // namespace
}  // namespace scantool
