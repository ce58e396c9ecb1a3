// SPDX-License-Identifier: Apache-2.0
// ssc-ble-scan --json on the shared capture: one object per report, and per
// address as many objects, and as many scan responses, as the file's raw
// bytes hold, counted here without the codecs under test.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

struct Counts {
  std::map<std::string, size_t> perAddress;
  size_t scanResponses = 0;
  size_t reports = 0;
};

uint32_t Be32(const std::string& s, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(s[at + i]);
  return value;
}

// Records from byte 16, each a 24-byte header (its included length at 4)
// and an H4 packet; the extended report events (04 3E .. 0D n) hold n
// reports of 24 bytes and their data: event type at 0 (bit 3 a scan
// response), address at 3 (least significant byte first), data length at 23.
Counts CountCapture(const std::string& file) {
  Counts counts;
  for (size_t at = 16; at + 24 <= file.size();) {
    const std::string packet = file.substr(at + 24, Be32(file, at + 4));
    at += 24 + packet.size();
    if (packet.size() < 5 || packet[0] != 0x04 || packet[1] != 0x3E || packet[3] != 0x0D) continue;
    size_t report = 5;
    for (int n = 0; n < static_cast<uint8_t>(packet[4]); ++n) {
      char address[18];
      const auto byte = [&](size_t i) { return static_cast<uint8_t>(packet[report + i]); };
      std::snprintf(address, sizeof(address), "%02X:%02X:%02X:%02X:%02X:%02X", byte(8), byte(7),
                    byte(6), byte(5), byte(4), byte(3));
      ++counts.perAddress[address];
      if ((byte(0) & 0x08) != 0) ++counts.scanResponses;
      ++counts.reports;
      report += 24U + byte(23);
    }
  }
  return counts;
}

TEST(JsonView, HasEveryReportOfTheCaptureByAddressAndKind) {
  std::ifstream in(SSC_TEST_CAPTURE, std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  const Counts want = CountCapture(file.str());
  ASSERT_GT(want.reports, 1000U);
  ASSERT_GT(want.scanResponses, 0U);

  testsupport::RunningChild child = testsupport::StartChild(
      {SSC_BLE_SCAN, "-q", "--scenario", SSC_TEST_CAPTURE, "--speed", "1e6", "--json"}, true,
      false);
  const testsupport::ChildRun run = testsupport::FinishChild(child);
  Counts got;
  std::string line;
  double lastTime = 0;
  size_t notParsed = 0;
  for (const char c : run.out) {
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    line.clear();
    if (object.is_discarded() || !object.contains("pdu")) {
      ++notParsed;
      continue;
    }
    ++got.reports;
    ++got.perAddress[object.at("address").get<std::string>()];
    if (object.at("pdu").at("scan_response").get<bool>()) ++got.scanResponses;
    EXPECT_TRUE(object.at("pdu").at("extended_report").get<bool>());
    EXPECT_GE(object.at("time").get<double>(), lastTime) << "in the order taken";
    lastTime = object.at("time").get<double>();
  }
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(line, "") << "a last line without its newline";
  EXPECT_EQ(notParsed, 0U) << "stdout holds JSON objects of reports only";
  EXPECT_EQ(got.reports, want.reports);
  EXPECT_EQ(got.scanResponses, want.scanResponses);
  EXPECT_EQ(got.perAddress, want.perAddress);
}

// Every option that adds output beside the reports keeps standard output
// JSON: each line is one report object, whatever else the run prints.
TEST(JsonView, StandardOutputHoldsReportObjectsOnlyWithEveryOtherOutput) {
  const std::string capture = std::string(" --scenario ") + SSC_TEST_CAPTURE + " --speed max";
  const struct {
    std::string options;
    std::string onStderr;  // What the run says there instead.
  } cases[] = {
      {capture, "reports from"},
      {capture + " --explain", "no filter in force"},
      {capture + " --explain --uuid16 FD82", "every filter matched a report"},
      {capture + " --explain --uuid16 FD83/00FF", "hint: the mask is written like the UUID"},
      {capture + " --explain --raw 0157fd07030003180dffff", "raw filter 1"},
      {capture + " --uuid16 FD83/0000", "warning: filter 1 (--uuid16 FD83/0000) passes"},
      {capture + " --capture-filters", "reports passed no index"},
      {capture + " -v --count 5", "scanning"},
      {" --duration 0.3 --explain --name Nothing", "matched none of"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {SSC_BLE_SCAN, "--json"};
    std::istringstream words(c.options);
    for (std::string word; words >> word;) argv.push_back(word);
    const testsupport::ChildRun run = testsupport::RunChild(argv);
    std::string line;
    for (const char ch : run.out) {
      if (ch != '\n') {
        line.push_back(ch);
        continue;
      }
      const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
      EXPECT_TRUE(object.is_object() && (object.contains("pdu") || object.contains("error")))
          << c.options << ": " << line;
      line.clear();
    }
    EXPECT_EQ(run.status, 0) << c.options;
    EXPECT_EQ(line, "") << c.options;
    EXPECT_NE(run.err.find(c.onStderr), std::string::npos) << c.options << "\n" << run.err;
  }
}

}  // namespace
