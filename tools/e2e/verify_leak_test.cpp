// SPDX-License-Identifier: Apache-2.0
// ssc-ble-scan --verify through the library against the simulated hub's
// replay of the test capture: with the leak fault, the reports it names are
// exactly those the hub leaked (each a "leaked" line of -v); without it,
// every report is explained and the exit status is 0.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

using ToolRun = testsupport::ChildRun;

ToolRun RunTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {SSC_BLE_SCAN, "--scenario", SSC_TEST_CAPTURE, "--speed",
                                   "max",        "-v",         "--log-level",    "1"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunChild(argv);
}

// The frame numbers of the lines matching `pattern`, whose group 1 is one.
std::multiset<std::string> Frames(const std::string& text, const std::regex& pattern) {
  std::multiset<std::string> frames;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    frames.insert((*it)[1].str());
  }
  return frames;
}

struct LeakCase {
  const char* label;
  std::vector<std::string> filters;
  const char* leak;
  const char* said = "";  // A line verify prints either way.
  // Without the leak: 0, or 1 where the controller refused a command sent.
  int statusFilteredRight = 0;
};

class VerifyLeak : public testing::TestWithParam<LeakCase> {};

TEST_P(VerifyLeak, NamesExactlyTheReportsTheHubLeaked) {
  const LeakCase& c = GetParam();
  std::vector<std::string> args = c.filters;
  args.insert(args.end(), {"--verify", "--fault", std::string("leak=") + c.leak});
  const ToolRun run = RunTool(args);
  const std::multiset<std::string> leaked = Frames(run.out, std::regex(R"(#(\d+) +leaked )"));
  const std::multiset<std::string> named =
      Frames(run.err, std::regex(R"(verify: frame (\d+) .* not explained by the filters sent)"));
  ASSERT_GT(leaked.size(), 10u) << run.err;
  EXPECT_EQ(named, leaked);
  const std::string tally = "verify: " + std::to_string(leaked.size()) + " of ";
  EXPECT_NE(run.err.find(tally), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the leak fault delivered " + std::to_string(leaked.size()) + " "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  EXPECT_EQ(run.status, 1);
}

TEST_P(VerifyLeak, ExplainsEveryReportOfAHubThatFiltersRight) {
  std::vector<std::string> args = GetParam().filters;
  args.emplace_back("--verify");
  const ToolRun run = RunTool(args);
  EXPECT_NE(run.err.find(GetParam().said), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("not explained"), std::string::npos) << run.err;
  EXPECT_TRUE(std::regex_search(run.err, std::regex(R"(verify: every one of [1-9]\d* reports)")))
      << run.err;
  EXPECT_EQ(run.status, GetParam().statusFilteredRight);
}

INSTANTIATE_TEST_SUITE_P(
    Capture, VerifyLeak,
    testing::Values(LeakCase{"manufacturer_and_service_data",
                             {"--manufacturer", "0x004C", "--service-data", "FE2C"},
                             "0.05"},
                    LeakCase{"name_and_uuid", {"--name", "S6", "--uuid", "FEAA"}, "0.3:7"},
                    LeakCase{"address_alone", {"--address", "FD:B1:0E:0A:47:DE,random"}, "0.3:7"},
                    LeakCase{"uuid_and_manufacturer_data",
                             {"--uuid", "FE9F", "--manufacturer", "0x0006"},
                             "0.5:3"},
                    // Scan responses paired with another advertising set of
                    // the same address.
                    LeakCase{"uuid16_fd82", {"--uuid16", "FD82"}, "0.3:1"},
                    LeakCase{"uuid16_fe03", {"--uuid16", "FE03"}, "0.3:1"},
                    // What an index remembers of a device hangs on reports
                    // the hub dropped and did not deliver.
                    LeakCase{"service_data_change",
                             {"--raw", "0157FD10 010005 4200 0000 01 80 00 0000 00 80 0000",
                              "--raw", "0157FD05 0700052CFE"},
                             "0.3:1"},
                    LeakCase{"on_found",
                             {"--raw", "0157FD07 060005 0600 FFFF", "--raw",
                              "0157FD10 010005 2000 0000 01 C4 01 0000 00 B0 0000"},
                             "0.3:1"},
                    // The second company's entry does not fit the table.
                    LeakCase{"refused_entry",
                             {"--manufacturer", "0x0006", "--manufacturer", "0x00E0",
                              "--hub-filter-entries", "1"},
                             "0.3:1",
                             "verify: the controller refused Manufacturer data add for filter "
                             "index 2 (status 0x07): not judged as in force\n",
                             1}),
    [](const testing::TestParamInfo<LeakCase>& param) { return std::string(param.param.label); });

TEST(Verify, RefusesACapturesOwnFilters) {
  const ToolRun run = RunTool({"--verify", "--capture-filters"});
  EXPECT_EQ(run.status, 2) << run.err;
}

}  // namespace
