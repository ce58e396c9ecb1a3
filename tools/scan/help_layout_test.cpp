// SPDX-License-Identifier: Apache-2.0
#include "help_layout.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace scantool {
namespace {

TEST(WrapText, BreaksAtSpacesWithinTheWidth) {
  struct Case {
    std::string text;
    size_t width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", 10, {}},
      {"one two three", 13, {"one two three"}},  // Exactly the width: one line.
      {"one two three", 12, {"one two", "three"}},
      {"  spaced   out  ", 20, {"spaced out"}},
      // A word wider than the line stands alone, whole: hex is not cut.
      {"raw 0157FD020001 sent", 8, {"raw", "0157FD020001", "sent"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapText(c.text, c.width), c.lines) << c.text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Options added out of the groups' order: one whose names pass the
// description column, one with a description of several lines, one that
// excludes another.
std::string SampleHelp() {
  CLI::App app{"Scans."};
  std::string text;
  std::vector<std::string> texts;
  bool flag = false;
  bool other = false;
  app.add_option("--fault", texts,
                 "a fault of the stand-in: absent (no BLE sensor found), lookup-delay=MS (the "
                 "lookup answers MS ms late), lookup-never (it never answers)")
      ->type_name("FAULT")
      ->group(kGroupSimulatedHub);
  app.add_option("--uuid16,--uuid32,--uuid128", texts, "the same as --uuid")
      ->type_name("UUID")
      ->group(kGroupFilters);
  CLI::Option* devices = app.add_flag("--devices", flag, "a line per device")->group(kGroupViews);
  app.add_flag("--json", other, "a JSON object per report")->excludes(devices)->group(kGroupViews);
  app.add_option("--duration", text, "seconds to scan (default: to the end of a capture)")
      ->type_name("SECONDS")
      ->group(kGroupScan);
  UseHelpLayout(app, {"ssc-ble-scan --duration 1", "ssc-ble-scan --json"});
  return app.help();
}

TEST(HelpLayout, FitsEightyColumnsInTheGroupsOrderWithExamplesLast) {
  const std::vector<std::string> lines = Lines(SampleHelp());
  std::vector<std::string> headings;
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), kHelpWidth) << line;
    if (!line.empty() && line.back() == ':' && line[0] != ' ') headings.push_back(line);
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"Scan:", "Filters:", "Views:",
                                                "Simulated hub (workstation only):", "Examples:"}));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 4], "  ssc-ble-scan --duration 1");
  EXPECT_EQ(lines.back(), "Every option in full: man ssc-ble-scan");
}

TEST(HelpLayout, EachOptionLineStartsWithItsNamesAndNothingElseDoes) {
  // The bash completion and the man page's test read the names from lines
  // that start "  -"; a wrapped description must never look like one.
  std::vector<std::string> named;
  for (const std::string& line : Lines(SampleHelp())) {
    if (line.rfind("  -", 0) == 0) named.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  EXPECT_EQ(named, (std::vector<std::string>{"--duration", "--uuid16,--uuid32,--uuid128",
                                             "-h,--help", "--devices", "--json", "--fault"}));
}

TEST(HelpLayout, DescriptionsStartInTheirColumnAndExcludesIsLeftOut) {
  const std::string help = SampleHelp();
  EXPECT_EQ(help.find("Excludes"), std::string::npos) << help;
  const std::string indent(kHelpColumn, ' ');
  // Short names: the description beside them, wrapped under its own start.
  EXPECT_NE(help.find("\n  --fault FAULT ..." + std::string(kHelpColumn - 19, ' ') +
                      "a fault of the stand-in: absent (no BLE sensor\n" + indent +
                      "found), lookup-delay=MS (the lookup answers MS ms\n" + indent +
                      "late), lookup-never (it never answers)\n"),
            std::string::npos)
      << help;
  // Names that reach the column: the description on the next line.
  EXPECT_NE(
      help.find("\n  --uuid16,--uuid32,--uuid128 UUID ...\n" + indent + "the same as --uuid\n"),
      std::string::npos)
      << help;
}

}  // namespace
}  // namespace scantool
