// SPDX-License-Identifier: Apache-2.0
// Numbers as printf writes them: the views' columns and the page's points
// must read exactly as they did when printf wrote them.

#include "number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace scantool {
namespace {

std::string Printf(double value, int decimals, int width = 0) {
  char text[512];
  std::snprintf(text, sizeof(text), "%*.*f", width, decimals, value);
  return text;
}

// Halves and near-halves (printf rounds the binary value, ties to even),
// signs, zeros, tiny and huge values, and what is no number.
TEST(NumberText, FixedIsPrintfsForEdgeValues) {
  const double kValues[] = {0.0,
                            -0.0,
                            0.5,
                            1.5,
                            2.5,
                            0.125,
                            0.375,
                            2.675,
                            1.0005,
                            0.0005,
                            -0.0004,
                            -1.25,
                            1e-9,
                            999.9995,
                            999999.9999995,
                            123456789.5,
                            1e11,
                            1e12,
                            4503599627370495.5,
                            1e300,
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
  for (const double value : kValues) {
    for (int decimals = 0; decimals <= 10; ++decimals) {
      EXPECT_EQ(Fixed(value, decimals), Printf(value, decimals).substr(0, 63))
          << value << " with " << decimals;
    }
  }
}

// Times and RSSI averages as the views write them, and padded columns.
TEST(NumberText, FixedIsPrintfsForManyValues) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> seconds(-1e4, 1e5);
  for (int i = 0; i < 200000; ++i) {
    // Whole milliseconds and microseconds as a capture's times are, and any.
    const double any = seconds(random);
    const double value =
        i % 3 == 0 ? std::round(any * 1e3) / 1e3 : (i % 3 == 1 ? std::round(any * 1e6) / 1e6 : any);
    const int decimals = i % 7;
    const int width = i % 11;
    std::string out = "x";
    AppendFixed(out, value, decimals, static_cast<size_t>(width));
    ASSERT_EQ(out, "x" + Printf(value, decimals, width)) << value << " with " << decimals;
  }
}

}  // namespace
}  // namespace scantool
