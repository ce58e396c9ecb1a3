// SPDX-License-Identifier: Apache-2.0
// The replay speed without --speed: a capture file at once, as tshark reads
// one; a scenario of the hub's own in real time.

#include "hub_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace scantool {
namespace {

TEST(HubOptions, ACaptureReplaysAtOnceAndAScenarioInRealTimeByDefault) {
  constexpr double kMax = std::numeric_limits<double>::infinity();
  const struct {
    const char* label;
    std::string scenario;
    std::string speedText;
    double speed;
  } kCases[] = {
      {"capture", SSC_TEST_CAPTURE, "", kMax},
      {"capture_real_time", SSC_TEST_CAPTURE, "1", 1},
      {"looping_json", SSC_SOURCE_DIR "/hub/scenarios/office.json", "", 1},
      {"looping_json_max", SSC_SOURCE_DIR "/hub/scenarios/office.json", "max", kMax},
      {"built_in", "default", "", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    HubArguments args;
    args.scenario = c.scenario;
    args.speedText = c.speedText;
    standin::HostOptions options;
    double speed = 0;
    ASSERT_EQ(PrepareHost(args, options, speed), "");
    EXPECT_EQ(speed, c.speed);
    EXPECT_EQ(options.hub.speed, c.speed);
  }
}

}  // namespace
}  // namespace scantool
