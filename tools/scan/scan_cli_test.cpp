// SPDX-License-Identifier: Apache-2.0
// The command line as typed: every value kept, in the order typed, and the
// commands sent beside the scan start named for the report page.

#include "scan_cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scantool {
namespace {

// Parses `words` as the tool's command line; the exit status, -1 to go on.
int Parse(std::vector<std::string> words, ScanArguments& args) {
  CLI::App app;
  AddScanOptions(app, args, "never");
  words.insert(words.begin(), "ssc-ble-scan");
  std::vector<char*> argv;
  argv.reserve(words.size());
  for (std::string& word : words) argv.push_back(word.data());
  return ParseCommandLine(app, static_cast<int>(argv.size()), argv.data(), args);
}

TEST(ScanCli, EveryFilterValueKeptInTheOrderTyped) {
  ScanArguments args;
  ASSERT_EQ(Parse({"--name", "[TV]", "--uuid16", "180F", "--raw", "0157FD020001", "--uuid", "180D",
                   "--manufacturer", "0x004C", "--name", "B"},
                  args),
            -1);
  // --uuid and its sized spellings both count: neither replaces the other.
  const std::vector<TypedFilter> typed = TypedFilters(args);
  ASSERT_EQ(typed.size(), 4u);
  EXPECT_EQ(typed[0].text, "180D");
  EXPECT_EQ(typed[1].text, "180F");
  EXPECT_EQ(typed[2].text, "[TV]");
  EXPECT_EQ(FilterOptionsAsTyped(args),
            (std::vector<std::string>{"--name [TV]", "--uuid16 180F", "--raw 0157FD020001",
                                      "--uuid 180D", "--manufacturer 0x004C", "--name B"}));
  const std::vector<std::string> sent = CommandsSentBesideTheStart(args);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], "--raw, before the scan start: 0157fd020001");
  EXPECT_EQ(sent[1],
            "after the scan start, for --manufacturer and --address: 0157fd070600054c00ffff");
  EXPECT_EQ(sent[2].substr(0, sent[2].find(':') + 2),
            "after the scan start, for --manufacturer and --address: ");
}

// The sized UUID options are one option under three names: each is shown
// as typed, also after a word another option took as its value.
TEST(ScanCli, EachUuidOptionShownUnderTheNameTyped) {
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> typed;
  } kCases[] = {
      {{"--uuid32", "0000180D", "--uuid128=6E400001-B5A3-F393-E0A9-E50E24DCCA9E", "--uuid16",
        "180F", "--uuid", "FEAA"},
       {"--uuid32 0000180D", "--uuid128 6E400001-B5A3-F393-E0A9-E50E24DCCA9E", "--uuid16 180F",
        "--uuid FEAA"}},
      {{"--name", "--uuid32", "--uuid128", "180D"}, {"--name --uuid32", "--uuid128 180D"}},
  };
  for (const auto& c : kCases) {
    ScanArguments args;
    ASSERT_EQ(Parse(c.words, args), -1);
    EXPECT_EQ(FilterOptionsAsTyped(args), c.typed);
  }
}

}  // namespace
}  // namespace scantool
