// SPDX-License-Identifier: Apache-2.0
// The command line's numbers: strict bases and ranges, and a scan length
// that stays positive for every value the parsers accept.

#include "scan_numbers.h"

#include <gtest/gtest.h>

#include <limits>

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
