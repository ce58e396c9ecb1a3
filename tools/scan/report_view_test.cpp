// SPDX-License-Identifier: Apache-2.0
// The views' rules without a link: when --devices prints a device again,
// what the summary computes and prints, and the lines' shape.

#include "report_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adv_report.h"
#include "device_table.h"

namespace scantool {
namespace {

struct Step {
  const char* name;
  int rssi;
  const char* change;  // What Add returns: new, name, rssi or -.
};

struct DeviceCase {
  const char* label;
  std::vector<Step> steps;
};

const char* ChangeText(DeviceChange change) {
  switch (change) {
    case DeviceChange::kNew:
      return "new";
    case DeviceChange::kName:
      return "name";
    case DeviceChange::kRssi:
      return "rssi";
    case DeviceChange::kNone:
      break;
  }
  return "-";
}

TEST(DeviceTable, PrintsADeviceWhenNewOrItsNameOrRssiStepChanges) {
  const DeviceCase kCases[] = {
      {"jitter_stays_quiet", {{"", -60, "new"}, {"", -63, "-"}, {"", -51, "-"}, {"", -69, "-"}}},
      // Measured from the RSSI last shown, not the last heard: a slow drift
      // is shown once it has moved the whole step.
      {"drift_shown_at_the_step",
       {{"", -60, "new"}, {"", -65, "-"}, {"", -69, "-"}, {"", -70, "rssi"}, {"", -75, "-"}}},
      {"step_either_way", {{"", -60, "new"}, {"", -50, "rssi"}, {"", -60, "rssi"}}},
      // A scan response brings the name; reports without one keep it.
      {"name_arrives_then_stays",
       {{"", -60, "new"}, {"Band", -60, "name"}, {"", -61, "-"}, {"Band", -62, "-"}}},
      {"name_changes", {{"A", -60, "new"}, {"B", -60, "name"}, {"B", -60, "-"}}},
      // A name change and an RSSI step at once: one line.
      {"both_at_once", {{"A", -60, "new"}, {"B", -80, "name"}, {"B", -82, "-"}}},
  };
  for (const DeviceCase& c : kCases) {
    SCOPED_TRACE(c.label);
    DeviceTable table;
    std::string got;
    std::string want;
    for (const Step& step : c.steps) {
      got += std::string(ChangeText(
                 table.Add({"C0:00:00:00:00:01", "random", "ADV_IND", step.name, step.rssi, 0}))) +
             " ";
      want += std::string(step.change) + " ";
    }
    EXPECT_EQ(got, want);
  }
}

TEST(DeviceTable, KeepsMinAverageMaxAndFirstLastSeenPerDevice) {
  DeviceTable table;
  const struct {
    const char* address;
    int rssi;
    double seconds;
  } kSightings[] = {{"A", -60, 1.0}, {"B", -90, 1.5}, {"A", -71, 2.0}, {"A", -50, 3.25}};
  for (const auto& s : kSightings)
    table.Add({s.address, "public", "ADV_IND", "", s.rssi, s.seconds});
  const DeviceStats& a = table.Devices().at("A");
  EXPECT_EQ(a.reports, 3U);
  EXPECT_EQ(a.minRssi, -71);
  EXPECT_EQ(a.maxRssi, -50);
  EXPECT_DOUBLE_EQ(a.AverageRssi(), -181.0 / 3);
  EXPECT_DOUBLE_EQ(a.firstSeen, 1.0);
  EXPECT_DOUBLE_EQ(a.lastSeen, 3.25);
  const DeviceStats& b = table.Devices().at("B");
  EXPECT_EQ(b.minRssi, -90) << "the first report sets both bounds";
  EXPECT_EQ(b.maxRssi, -90);
}

// One legacy report event from `address` (last byte), with a name or none.
std::vector<uint8_t> Report(uint8_t last, int8_t rssi, const std::string& name) {
  ble::AdvReport report;
  report.address = {last, 0, 0, 0, 0, 0xC0};
  report.addressType = 1;
  report.rssi = rssi;
  if (!name.empty())
    ble::AppendAdStructure(report.data, ble::kAdCompleteName, {name.begin(), name.end()});
  return ble::EncodeReportEvent(report);
}

// Runs `feed` on a view writing to memory; returns what it wrote.
template <typename Feed>
std::string Output(ViewMode mode, Feed&& feed) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  {
    ReportView view(mode, false, out);
    feed(view);
  }
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

TEST(ReportView, SummaryCountsInTheSingularAndKeepsColumnsPastLongNames) {
  const std::string longName(29, 'N');  // As long as a legacy report holds.
  const std::string text = Output(ViewMode::kLines, [&](ReportView& view) {
    view.Print(Report(1, -60, longName), 0.5);
    view.Print(Report(1, -70, ""), 1.5);
    view.Print(Report(2, -80, "x"), 2.0);
    view.PrintSummary();
  });
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 8U) << text;
  EXPECT_EQ(lines[4], "3 reports from 2 devices");
  // Every row's columns where the header's are, whatever the name's length.
  const std::string& header = lines[5];
  EXPECT_EQ(lines[6].substr(0, header.find("name")),
            "C0:00:00:00:00:01  random        2   -70  -65.0   -60     0.500s     1.500s  1000.0ms  ");
  EXPECT_EQ(lines[6].substr(header.find("name")), longName);
  EXPECT_EQ(lines[7].find('x'), header.find("name"));
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.empty() || line.back() != ' ') << "trailing space: '" << line << "'";
  }
  const std::string one = Output(ViewMode::kDevices, [&](ReportView& view) {
    view.Print(Report(1, -60, ""), 0.5);
    view.PrintSummary();
  });
  EXPECT_NE(one.find("\n1 report from 1 device\n"), std::string::npos) << one;
}

TEST(ReportView, DevicesViewPrintsOnlyChangesWithTheDevicesName) {
  const std::string text = Output(ViewMode::kDevices, [&](ReportView& view) {
    view.Print(Report(1, -60, ""), 0.1);
    view.Print(Report(1, -62, "Band"), 0.2);
    view.Print(Report(1, -61, ""), 0.3);
    view.Print(Report(1, -75, ""), 0.4);
  });
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 3U) << text;
  EXPECT_NE(lines[0].find("[NEW]  C0:00:00:00:00:01 random  -60 dBm  ADV_IND         -"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("[NAME]"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("[RSSI]"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("-75 dBm  ADV_IND         \"Band\""), std::string::npos)
      << "the name heard before: " << lines[2];
}

}  // namespace
}  // namespace scantool
