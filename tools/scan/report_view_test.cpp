// SPDX-License-Identifier: Apache-2.0
// The views' rules without a link: when --devices prints a device again,
// what the summary computes and prints, and the lines' shape.

#include "report_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "adv_report.h"
#include "device_table.h"
#include "hex_text.h"
#include "pdu_kind.h"
#include "report_page.h"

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
    case DeviceChange::kUntabled:
      return "untabled";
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
  EXPECT_EQ(
      lines[6].substr(0, header.find("name")),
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

// Runs `feed` on a view with `options`; returns what it wrote to its output,
// and its warnings in `warnings`.
template <typename Feed>
std::string OutputWith(const ViewOptions& options, Feed&& feed, std::string* warnings = nullptr,
                       bool terminal = false) {
  char* buffer = nullptr;
  size_t size = 0;
  char* warnBuffer = nullptr;
  size_t warnSize = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  std::FILE* warn = open_memstream(&warnBuffer, &warnSize);
  {
    ReportView view(options, terminal, out, warn);
    feed(view);
  }
  std::fclose(out);
  std::fclose(warn);
  std::string text(buffer, size);
  if (warnings != nullptr) warnings->assign(warnBuffer, warnSize);
  std::free(buffer);
  std::free(warnBuffer);
  return text;
}

// A stream in memory, its text read once closed.
struct MemoryFile {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* file = open_memstream(&buffer, &size);
  std::string Close() const {
    std::fclose(file);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
  }
};

std::vector<uint8_t> Extended(uint16_t eventType, int8_t rssi) {
  ble::AdvReport report;
  report.extended = true;
  report.eventType = eventType;
  report.address = {9, 0, 0, 0, 0, 0xC0};
  report.rssi = rssi;
  return ble::EncodeReportEvent(report);
}

// Every decoded field a line can show, in its order and shape; the legacy
// PDU's columns with the extended report's own.
// Under a filter a device's interval is that of what was delivered, which
// the summary says; unfiltered, or with no device, it has nothing to say.
TEST(ReportView, SummarySaysFilteredIntervalsAreOfTheDelivered) {
  for (const bool filtered : {false, true}) {
    for (const bool anyReport : {false, true}) {
      ViewOptions options = OptionsOf(ViewMode::kLines);
      options.filtered = filtered;
      const std::string text = OutputWith(options, [&](ReportView& view) {
        if (anyReport) view.Print(Report(1, -60, ""), 0.5);
        view.PrintSummary();
      });
      EXPECT_EQ(text.find(kFilteredIntervalNote) != std::string::npos, filtered && anyReport)
          << "filtered " << filtered << ", report " << anyReport << ": " << text;
    }
  }
}

TEST(ReportView, LineShowsEachDecodedFieldInItsShape) {
  ble::AdvReport report;
  report.extended = true;
  report.eventType = 0x0001;  // Connectable, not legacy.
  report.address = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45};
  report.addressType = 0;
  report.rssi = -7;
  report.secondaryPhy = ble::kPhy2M;
  report.sid = 3;
  report.txPower = -5;
  report.periodicInterval = 6;
  const auto add = [&report](uint8_t type, const ble::Bytes& content) {
    ble::AppendAdStructure(report.data, type, content);
  };
  add(ble::kAdCompleteName, {'A', '"', 0x01});
  add(ble::kAdFlags, {0x06});
  add(ble::kAdTxPower, {0xF7});
  add(ble::kAdComplete16, {0x0D, 0x18, 0x0F, 0x18});
  add(ble::kAdComplete32, {0x78, 0x56, 0x34, 0x12});
  const ble::Bytes uuid128 = {0x9E, 0xCA, 0xDC, 0x24, 0x0E, 0xE5, 0xA9, 0xE0,
                              0x93, 0xF3, 0xA3, 0xB5, 0x01, 0x00, 0x40, 0x6E};
  add(ble::kAdComplete128, uuid128);
  add(ble::kAdSolicit16, {0x0A, 0x18});
  add(ble::kAdServiceData16, {0xAA, 0xFE, 0x01, 0xF2});
  ble::Bytes serviceData128 = uuid128;
  serviceData128.push_back(0x5A);
  add(ble::kAdServiceData128, serviceData128);
  add(ble::kAdManufacturer, {0x06, 0x00, 0xAB, 0xCD});
  const std::vector<uint8_t> event = ble::EncodeReportEvent(report);
  const std::string text = Output(ViewMode::kLines, [&](ReportView& v) { v.Print(event, 1.5); });
  EXPECT_EQ(text,
            "   1.500s  45:67:89:AB:CD:EF public   -7 dBm  EXT_ADV:conn    \"A\\x22\\x01\" "
            "phy=1M/2M sid=3 tx=-5dBm periodic=7.50ms flags=06 txlevel=-9dBm uuid16=180D,180F "
            "uuid32=12345678 uuid128=6E400001-B5A3-F393-E0A9-E50E24DCCA9E solicit16=180A "
            "sd=FEAA:01f2 sd=6E400001-B5A3-F393-E0A9-E50E24DCCA9E:5a mfr=0006:abcd\n");
}

// The time column rounds as printf's "%8.3f" does, ties to even on the
// binary value included, and widens past 8 characters instead of cutting.
TEST(ReportView, TimeColumnRoundsAsPrintfDoes) {
  const double kSeconds[] = {0,
                             0.0625,
                             0.0005,
                             1.0005,
                             2.0625,
                             0.9995,
                             59.99951,
                             12345678.5,
                             1e12 + 0.0005,
                             4.5e-9,
                             7.4255,
                             1234.5675,
                             18446744073709.551615};
  for (const double seconds : kSeconds) {
    char expected[64];
    std::snprintf(expected, sizeof(expected), "%8.3fs  C0:", seconds);
    const std::string line =
        Output(ViewMode::kLines, [&](ReportView& v) { v.Print(Report(1, -60, ""), seconds); });
    EXPECT_EQ(line.rfind(expected, 0), 0U) << seconds << ": " << line;
  }
}

TEST(ReportView, ShowsReservedEventTypeBitsAndRssiNotAvailableAsSent) {
  const struct {
    const char* label;
    std::vector<uint8_t> event;
    const char* inLine;  // Found in the line.
    const char* notInLine;
    const char* inJson;
  } kCases[] = {
      {"reserved_bit_15", Extended(0x8013, -60), "-60 dBm  ADV_IND         - evt=0x8013", "n/a",
       R"("rssi":-60,"pdu":{"kind":"ADV_IND","event_type":32787,"reserved_bits":32768,)"},
      {"no_reserved_bits", Extended(0x0013, -60), "-60 dBm  ADV_IND         -",
       "evt=", R"("event_type":19,"reserved_bits":0,)"},
      {"extended_rssi_127", Extended(0x0013, 127), " n/a dBm  ADV_IND", "127", R"("rssi":null,)"},
      {"legacy_rssi_127", Report(9, 127, ""), " n/a dBm  ADV_IND", "127",
       R"("rssi":null,"pdu":{"kind":"ADV_IND","event_type":0,"reserved_bits":null,)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string line = Output(ViewMode::kLines, [&](ReportView& v) { v.Print(c.event, 1); });
    EXPECT_NE(line.find(c.inLine), std::string::npos) << line;
    EXPECT_EQ(line.find(c.notInLine), std::string::npos) << line;
    const std::string json = Output(ViewMode::kJson, [&](ReportView& v) { v.Print(c.event, 1); });
    EXPECT_NE(json.find(c.inJson), std::string::npos) << json;
  }
  // RSSI 127 counts as a report, in no RSSI figure.
  const std::string summary = Output(ViewMode::kDevices, [&](ReportView& view) {
    for (const int rssi : {-60, 127, -70}) view.Print(Report(1, static_cast<int8_t>(rssi), ""), 1);
    view.Print(Report(2, 127, ""), 2);
    view.PrintSummary();
  });
  EXPECT_NE(summary.find("C0:00:00:00:00:01  random        3   -70  -65.0   -60"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("C0:00:00:00:00:02  random        1   n/a    n/a   n/a"),
            std::string::npos)
      << summary;
}

// Two legacy reports from C0:..:01 and C0:..:02 in one event claiming `count`.
std::vector<uint8_t> TwoReports(uint8_t count) {
  std::vector<uint8_t> event = Report(1, -50, "");
  const std::vector<uint8_t> second = Report(2, -55, "");
  event.insert(event.end(), second.begin() + 5, second.end());
  event[2] = static_cast<uint8_t>(event.size() - 3);
  event[4] = count;
  return event;
}

TEST(ReportView, ShowsAFaultyEventsIntactReportsAndWarnsOncePerFrame) {
  std::vector<uint8_t> pastEnd = TwoReports(2);
  pastEnd[5 + 10 + 8] = 9;  // The second report's data runs past the event.
  const struct {
    const char* label;
    std::vector<std::pair<std::vector<uint8_t>, uint64_t>> events;  // With their frames.
    size_t lines;
    const char* warnings;
    const char* summary;
  } kCases[] = {
      {"well_formed", {{TwoReports(2), 7}}, 2, "", "2 reports from 2 devices\n"},
      {"claims_more",
       {{TwoReports(3), 7}},
       2,
       "warning: frame 7: claims 3 reports, holds 2\n",
       "1 report event with a fault (see the warnings)\n"},
      {"past_end_no_frame",
       {{pastEnd, 0}},
       1,
       "warning: report event at 1.500s: claims 2 reports; report 2 runs past the event's end, "
       "1 intact before it\n",
       "1 report from 1 device\n1 report event with a fault"},
      // A frame named once, however often it comes (a looping replay); each counted.
      {"same_frame_twice",
       {{TwoReports(3), 7}, {TwoReports(3), 7}, {TwoReports(3), 8}},
       6,
       "warning: frame 7: claims 3 reports, holds 2\nwarning: frame 8: claims 3 reports, holds 2\n",
       "3 report events with a fault"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    std::string warnings;
    const std::string text = OutputWith(
        OptionsOf(ViewMode::kLines),
        [&](ReportView& view) {
          for (const auto& [event, frame] : c.events) view.Print(event, 1.5, frame);
          view.PrintSummary();
        },
        &warnings);
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_NE(text.find(c.summary), std::string::npos) << text;
    size_t reportLines = 0;
    for (const std::string& line : Lines(text)) {
      if (line.find(" dBm  ADV_IND") != std::string::npos) ++reportLines;
    }
    EXPECT_EQ(reportLines, c.lines) << text;
  }
}

TEST(ReportView, ShowsTheFrameAndFilterIndicesWhenKnown) {
  std::bitset<256> passed;
  passed.set(1).set(3);
  const struct {
    const char* label;
    ReportStamp stamp;
    bool showOrigin;
    const char* inLine;
    const char* notInLine;
    const char* inJson;
  } kCases[] = {
      {"all_known",
       {2.5, 245, "own-data", passed},
       true,
       "   2.500s #245    own-data    C0:",
       "unfiltered",
       R"({"time":2.5,"passed":"own-data","frame":245,"filter_indexes":[1,3],)"},
      {"indices_end_the_line", {2.5, 245, "own-data", passed}, true, "- filter=1,3\n", "#0", ""},
      // No index in use: the word after the frame says so, no indices follow.
      {"unfiltered",
       {2.5, 245, "unfiltered", std::bitset<256>()},
       true,
       "#245    unfiltered  C0:",
       "filter=",
       R"("passed":"unfiltered","frame":245,"filter_indexes":[],)"},
      {"not_asked_for", {2.5, 245, "own-data", passed}, false, "   2.500s  C0:", "#245", ""},
      // The phone knows none of it.
      {"unknown",
       {2.5, 0, nullptr, std::nullopt},
       true,
       "   2.500s  C0:",
       "filter",
       R"({"time":2.5,"passed":null,"frame":null,"filter_indexes":null,)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    ViewOptions options = OptionsOf(ViewMode::kLines);
    options.showOrigin = c.showOrigin;
    const std::string line =
        OutputWith(options, [&](ReportView& view) { view.Print(Report(1, -60, ""), c.stamp); });
    EXPECT_NE(line.find(c.inLine), std::string::npos) << line;
    EXPECT_EQ(line.find(c.notInLine), std::string::npos) << line;
    options.mode = ViewMode::kJson;
    const std::string json =
        OutputWith(options, [&](ReportView& view) { view.Print(Report(1, -60, ""), c.stamp); });
    EXPECT_NE(json.find(c.inJson), std::string::npos) << json;
  }
}

TEST(DeviceTable, SortsItsRowsByEachOrder) {
  DeviceTable table;
  // address, name, rssi, seconds; C reports thrice, B twice.
  const struct {
    const char* address;
    const char* name;
    int rssi;
    double seconds;
  } kSightings[] = {{"C", "", -80, 1},     {"A", "Zed", -50, 2}, {"B", "Amp", -70, 3},
                    {"C", "", -80, 4},     {"B", "", -70, 5},    {"C", "", -80, 6},
                    {"D", "Mid", 127, 0.5}};
  for (const auto& s : kSightings)
    table.Add({s.address, "public", "ADV_IND", s.name, s.rssi, s.seconds});
  const struct {
    const char* sort;
    const char* order;
  } kCases[] = {{"address", "ABCD"}, {"rssi", "ABCD"}, {"count", "CBAD"},
                {"first", "DCAB"},   {"last", "CBAD"}, {"name", "BDAC"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sort);
    const std::optional<DeviceSort> sort = ParseDeviceSort(c.sort);
    ASSERT_TRUE(sort);
    std::string order;
    for (const DeviceRow& row : DeviceRows(table, *sort)) order += *row.address;
    EXPECT_EQ(order, c.order);
  }
  EXPECT_FALSE(ParseDeviceSort("RSSI"));
}

TEST(DeviceTable, IntervalIsTheMedianGapBetweenAdvertisingPdus) {
  struct Seen {
    double seconds;
    bool advertising;
  };
  std::vector<Seen> capped;
  // 1000 gaps of 1 s, then 600 of 0.1 s: the median of all is 1 s, of the
  // last kIntervalGaps 0.1 s.
  for (int i = 0; i <= 1000; ++i) capped.push_back({i * 1.0, true});
  for (int i = 1; i <= 600; ++i) capped.push_back({1000 + i * 0.1, true});
  ASSERT_EQ(kIntervalGaps, 1024U);
  const struct {
    const char* label;
    std::vector<Seen> seen;
    std::optional<double> interval;
  } kCases[] = {
      {"one_pdu", {{1, true}}, std::nullopt},
      {"odd_gaps", {{0, true}, {0.1, true}, {0.3, true}, {0.4, true}}, 0.1},
      {"even_gaps", {{0, true}, {0.1, true}, {0.4, true}}, 0.2},
      // A scan response follows its advertising PDU by a few ms: no gap of its own.
      {"scan_responses_left_out",
       {{0, true}, {0.002, false}, {0.1, true}, {0.102, false}, {0.2, true}},
       0.1},
      {"only_scan_responses", {{0, false}, {0.1, false}}, std::nullopt},
      {"last_gaps_only", capped, 0.1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    DeviceTable table;
    for (const Seen& s : c.seen) {
      table.Add({"A", "public", "ADV_IND", "", -60, s.seconds, s.advertising});
    }
    const std::optional<double> got = table.Devices().at("A").Interval();
    ASSERT_EQ(got.has_value(), c.interval.has_value());
    if (got) {
      EXPECT_NEAR(*got, *c.interval, 1e-9);
    }
  }
}

TEST(DeviceTable, ThePagesRowsHaveNoRssiFigureWithoutAnRssiAndTheInterval) {
  DeviceTable table;
  table.Add({"A", "public", "ADV_IND", "", ble::kNoRssi, 0});
  table.Add({"B", "public", "ADV_IND", "", -60, 0});
  table.Add({"B", "public", "SCAN_RSP", "", -70, 0.01, false});
  table.Add({"B", "public", "ADV_IND", "", -80, 0.1});
  const std::vector<PageDeviceRow> rows = PageDeviceRows(table);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].reports, 1U);
  EXPECT_FALSE(rows[0].minRssi || rows[0].avgRssi || rows[0].maxRssi || rows[0].intervalMs);
  EXPECT_EQ(rows[1].minRssi, -80);
  EXPECT_EQ(rows[1].maxRssi, -60);
  ASSERT_TRUE(rows[1].intervalMs);
  EXPECT_NEAR(*rows[1].intervalMs, 100, 1e-9);
}

TEST(ReportView, MinRssiAndCountLimitWhatIsShownCountedAndWrittenToCsv) {
  MemoryFile reports;
  MemoryFile devices;
  ViewOptions options = OptionsOf(ViewMode::kLines);
  options.minRssi = -70;
  options.maxReports = 3;
  options.reportsCsv = reports.file;
  options.devicesCsv = devices.file;
  uint64_t shown = 0;
  const std::string text = OutputWith(options, [&](ReportView& view) {
    view.Print(Report(1, -60, "A \"q\""), 1.0, 11);
    view.Print(Report(1, -80, ""), 1.25, 12);  // Below the minimum.
    view.Print(Report(2, 127, ""), 1.5, 13);   // No RSSI: below any minimum.
    view.Print(Report(1, -70, ""), 2.0, 14);   // At the minimum.
    view.Print(Report(2, -65, ""), 2.5, 15);
    view.Print(Report(2, -65, ""), 3.0, 16);  // Past the count.
    shown = view.Reports();
    view.PrintSummary();
  });
  EXPECT_EQ(shown, 3U);
  EXPECT_NE(text.find("\n3 reports from 2 devices\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("-80"), std::string::npos) << text;
  // Names escaped as everywhere, fields empty where there is nothing.
  EXPECT_EQ(
      reports.Close(),
      std::string(kReportsCsvHeader) +
          R"("1","1.000000","11","","C0:00:00:00:00:01","random","-60","ADV_IND","0x0000","A \x22q\x22","","06094120227122")"
          "\n"
          R"("2","2.000000","14","","C0:00:00:00:00:01","random","-70","ADV_IND","0x0000","","","")"
          "\n"
          R"("3","2.500000","15","","C0:00:00:00:00:02","random","-65","ADV_IND","0x0000","","","")"
          "\n");
  EXPECT_EQ(
      devices.Close(),
      std::string(kDevicesCsvHeader) +
          R"("C0:00:00:00:00:01","random","2","-70","-65.0","-60","1.000000","2.000000","1000.000","A \x22q\x22")"
          "\n"
          R"("C0:00:00:00:00:02","random","1","-65","-65.0","-65","2.500000","2.500000","","")"
          "\n");
}

// A view added beside the others takes each shown report, decoded once, in
// order; one of every report takes those --min-rssi and the count leave out.
TEST(ReportView, AddedSinksTakeTheShownReportsOrEveryReport) {
  struct Recorded final : ReportSink {
    std::string taken;
    void Take(const DeliveredReport& delivered) override {
      taken += std::to_string(delivered.stamp.frame) + (delivered.shown ? "+" : "-") +
               (delivered.ad.completeName ? *delivered.ad.completeName : "") +
               (delivered.shown ? std::to_string(delivered.number) : "") + " ";
    }
  };
  Recorded shown;
  Recorded every;
  ViewOptions options = OptionsOf(ViewMode::kLines);
  options.minRssi = -70;
  options.maxReports = 2;
  OutputWith(options, [&](ReportView& view) {
    view.AddSink(&shown);
    view.AddSink(&every, true);
    view.Print(Report(1, -60, "A"), 1.0, 11);
    view.Print(Report(1, -80, "B"), 1.25, 12);  // Below the minimum.
    view.Print(Report(2, -65, "C"), 2.5, 13);
    view.Print(Report(2, -65, "D"), 3.0, 14);  // Past the count.
  });
  EXPECT_EQ(shown.taken, "11+A1 13+C2 ");
  EXPECT_EQ(every.taken, "11+A1 12-B 13+C2 14-D ");
}

// A sink added beside the views is told what they are: each report event
// before its reports (faulty or not), one without a report, the progress,
// and the end.
TEST(ReportView, AnAddedSinkIsToldOfEachEventTheProgressAndTheEnd) {
  struct Told final : ReportSink {
    std::string told;
    void Take(const DeliveredReport& /*delivered*/) override { told += "report "; }
    void TakeNotAReport(const std::vector<uint8_t>& /*bytes*/,
                        const ReportStamp& /*stamp*/) override {
      told += "none ";
    }
    void TakeEvent(const ble::CheckedReports& checked, const ReportStamp& /*stamp*/) override {
      told += checked.fault != ble::ReportFault::kNone ? "faulty-event " : "event ";
    }
    void ShowProgress(const Progress& /*progress*/) override { told += "progress "; }
    void Finish() override { told += "end"; }
  };
  Told sink;
  OutputWith(OptionsOf(ViewMode::kLines), [&](ReportView& view) {
    view.AddSink(&sink);
    view.Print(TwoReports(3), 1.0, 7);  // Claims a third report it lacks.
    view.Print({0x0E, 0x04, 0x01, 0x01, 0x20, 0x00}, 1.5);
    view.ShowProgress({});
    view.PrintSummary();
  });
  EXPECT_EQ(sink.told, "faulty-event report report event none progress end");
}

// On a terminal the progress line stays at the bottom: drawn in place, and
// cleared before the next report's line and before the summary. The JSON
// view keeps its output for JSON alone.
TEST(ReportView, ProgressLineIsClearedBeforeOtherOutputAndNotDrawnInJson) {
  for (const ViewMode mode : {ViewMode::kLines, ViewMode::kDevices, ViewMode::kJson}) {
    const std::string text = OutputWith(
        OptionsOf(mode),
        [&](ReportView& view) {
          view.Print(Report(1, -60, ""), 0.5);
          view.ShowProgress({1.5, 1.0, 2.0});
          view.Print(Report(2, -60, ""), 1.0);
          view.ShowProgress({2.5, 2.0, 2.0});
          view.PrintSummary();
        },
        nullptr, true);
    if (mode == ViewMode::kJson) {
      EXPECT_EQ(text.find('\r'), std::string::npos) << text;
      continue;
    }
    const std::string first =
        "\r\033[K[replay 1.0 of 2.0 s, 1 report from 1 device, 1.5 s]\r\033[K";
    const std::string second =
        "\r\033[K[replay 2.0 of 2.0 s, 2 reports from 2 devices, 2.5 s]\r\033[K\n2 reports from";
    const size_t drawn = text.find(first);
    ASSERT_NE(drawn, std::string::npos) << text;
    EXPECT_EQ(text.substr(drawn + first.size(), 9), "   1.000s") << "the next line: " << text;
    EXPECT_NE(text.find(second), std::string::npos) << text;
  }
}

// Whatever a field holds, it stays one field: a quote in it is doubled.
TEST(ReportView, ACsvFieldIsQuotedWithItsQuotesDoubled) {
  const struct {
    const char* text;
    const char* field;
  } kCases[] = {
      {"", R"("")"},
      {"a", R"("a")"},
      {R"(a"b)", R"("a""b")"},
      {R"(")", R"("""")"},
      {R"(""x")", R"("""""x""")"},
      {"a,b\nc", "\"a,b\nc\""},
  };
  for (const auto& c : kCases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

// A text cell a spreadsheet would take for a formula is led by a quote
// mark; a number, negative ones included, stays a number.
TEST(ReportView, ACsvCellThatWouldBeAFormulaIsNeutralised) {
  const struct {
    const char* text;
    const char* field;
  } kCases[] = {
      {"=HYPERLINK(\"x\")", R"csv("'=HYPERLINK(""x"")")csv"},
      {"+1", R"("'+1")"},
      {"-x", R"("'-x")"},
      {"@SUM(A1)", R"csv("'@SUM(A1)")csv"},
      {"\tx", "\"'\tx\""},
      {"\rx", "\"'\rx\""},
      {"-", R"("'-")"},
      {"-60", R"("-60")"},
      {"-65.5", R"("-65.5")"},
      {"a=b", R"("a=b")"},
  };
  for (const auto& c : kCases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

// A row longer than the writer's kept storage, between short ones: each
// row whole and in its place, its cells quoted as CsvField quotes them.
TEST(ReportView, ACsvRowLongerThanItsKeptStorageIsWrittenWhole) {
  ble::AdvReport report;
  report.extended = true;
  report.eventType = 0x13;  // A legacy ADV_IND: no extended columns.
  report.address = {1, 0, 0, 0, 0, 0xC0};
  report.addressType = 1;
  report.rssi = -60;
  ble::AppendAdStructure(report.data, ble::kAdFlags, {0x06});
  // A formula's first mark, then quotes: each escaped to four characters.
  const std::string name = "=" + std::string(199, '"');
  ble::AppendAdStructure(report.data, ble::kAdCompleteName, {name.begin(), name.end()});
  std::string shownName = "=";
  for (int i = 0; i < 199; ++i) shownName += "\\x22";
  const std::string longRow = CsvField("2") + "," + CsvField("2.000000") + "," + CsvField("12") +
                              ",\"\"," + CsvField("C0:00:00:00:00:01") + "," + CsvField("random") +
                              "," + CsvField("-60") + "," + CsvField(ble::PduKindName(report)) +
                              "," + CsvField("0x0013") + "," + CsvField(shownName) + "," +
                              CsvField("flags=06") + "," +
                              CsvField(ble::ToHex(report.data.data(), report.data.size())) + "\n";
  ASSERT_GT(longRow.size(), 1024U);  // Past twice the room first made.
  const std::string shortRow =
      R"("1","1.000000","11","","C0:00:00:00:00:01","random","-60","ADV_IND","0x0000","","","")"
      "\n";
  MemoryFile reports;
  ViewOptions options = OptionsOf(ViewMode::kLines);
  options.reportsCsv = reports.file;
  OutputWith(options, [&](ReportView& view) {
    view.Print(Report(1, -60, ""), 1.0, 11);
    view.Print(ble::EncodeReportEvent(report), 2.0, 12);
    view.Print(Report(1, -60, ""), 3.0, 13);
    view.PrintSummary();
  });
  std::string third = shortRow;
  third.replace(0, 19, R"("3","3.000000","13")");
  EXPECT_EQ(reports.Close(), std::string(kReportsCsvHeader) + shortRow + longRow + third);
}

// Payloads decoded once are kept by slot: more of them than slots, heard
// twice over, each line still says its own report's name and fields.
TEST(ReportView, EachLineDecodesItsOwnPayloadAmongMany) {
  const auto payload = [](int i) {
    ble::AdvReport report;
    report.address = {1, 0, 0, 0, 0, 0xC0};
    report.addressType = 1;
    report.rssi = -60;
    ble::AppendAdStructure(report.data, ble::kAdFlags, {static_cast<uint8_t>(i)});
    const std::string name = "N" + std::to_string(i);
    ble::AppendAdStructure(report.data, ble::kAdCompleteName, {name.begin(), name.end()});
    return ble::EncodeReportEvent(report);
  };
  constexpr int kPayloads = 200;
  const std::string text = OutputWith(OptionsOf(ViewMode::kLines), [&](ReportView& view) {
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < kPayloads; ++i) view.Print(payload(i), 1.0);
    }
  });
  std::string want;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kPayloads; ++i) {
      char flags[3];
      std::snprintf(flags, sizeof(flags), "%02X", i);
      want += "\"N" + std::to_string(i) + "\" flags=" + flags + "\n";
    }
  }
  std::string got;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const size_t quote = text.find('"', at);
    if (quote < end) got += text.substr(quote, end + 1 - quote);
  }
  EXPECT_EQ(got, want);
}

// A name's characters beyond ASCII: as they are where the output takes
// UTF-8, escaped where it does not, and kept in the CSV either way; a
// shortened name and a malformed AD structure are marked on the line.
TEST(ReportView, NamesInUtf8AndTheLinesMarks) {
  const std::string cafe = "Caf\xC3\xA9";
  ble::AdvReport shortened;
  shortened.address = {2, 0, 0, 0, 0, 0xC0};
  shortened.addressType = 1;
  shortened.rssi = -60;
  ble::AppendAdStructure(shortened.data, ble::kAdShortName, {'T', 'h'});
  shortened.data.insert(shortened.data.end(), {0x05, 0xFF, 0x4C});  // Runs past the end.
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "utf8" : "ascii");
    MemoryFile reports;
    ViewOptions options = OptionsOf(ViewMode::kLines);
    options.utf8 = utf8;
    options.reportsCsv = reports.file;
    const std::string text = OutputWith(options, [&](ReportView& view) {
      view.Print(Report(1, -60, cafe + "\xC2\x9B"), 1.0);
      view.Print(ble::EncodeReportEvent(shortened), 2.0);
      view.PrintSummary();
    });
    const std::string shown = utf8 ? cafe + "\\xC2\\x9B" : R"(Caf\xC3\xA9\xC2\x9B)";
    EXPECT_NE(text.find("ADV_IND         \"" + shown + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  " + shown + "\n"), std::string::npos) << text;  // The summary.
    EXPECT_NE(text.find("\"Th\"(short) ad=malformed\n"), std::string::npos) << text;
    EXPECT_NE(reports.Close().find(",\"" + cafe + "\\xC2\\x9B\","), std::string::npos);
  }
}

// The address of device `n`, as the views write it.
std::string AddressOf(uint64_t n) {
  std::array<uint8_t, 6> address{};
  for (size_t i = 0; i < address.size(); ++i) address[i] = static_cast<uint8_t>(n >> (8 * i));
  return ble::FormatAddress(address);
}

// The first devices heard are tabled, up to the cap; the rest are counted,
// told apart up to their own bound, then as a floor.
TEST(DeviceTable, TablesTheFirstDevicesHeardAndCountsTheRest) {
  DeviceTable table;
  Sighting seen;
  seen.rssi = -50;
  const auto add = [&](uint64_t n) {
    seen.address = AddressOf(n);
    return table.Add(seen);
  };
  for (uint64_t n = 0; n < kMaxTabledDevices; ++n) ASSERT_EQ(add(n), DeviceChange::kNew);
  EXPECT_EQ(add(kMaxTabledDevices), DeviceChange::kUntabled);
  EXPECT_EQ(add(kMaxTabledDevices), DeviceChange::kUntabled);
  EXPECT_EQ(add(kMaxTabledDevices + 1), DeviceChange::kUntabled);
  // A device tabled before the cap keeps its statistics.
  EXPECT_EQ(add(0), DeviceChange::kNone);
  EXPECT_EQ(table.Devices().size(), kMaxTabledDevices);
  EXPECT_EQ(table.Devices().at(AddressOf(0)).reports, 2U);
  EXPECT_EQ(table.UntabledDevices(), 2U);
  EXPECT_EQ(table.UntabledReports(), 3U);
  EXPECT_FALSE(table.UntabledFloor());
  EXPECT_EQ(UntabledText(table), "2 more devices heard, not tabled (3 reports)");
  for (uint64_t n = kMaxTabledDevices + 2; n < kMaxTabledDevices + kMaxUntabledCounted; ++n) add(n);
  EXPECT_FALSE(table.UntabledFloor());
  add(kMaxTabledDevices + 5);  // Told apart: no floor yet.
  EXPECT_FALSE(table.UntabledFloor());
  const std::string told =
      std::to_string(kMaxUntabledCounted) + " more devices heard, not tabled (";
  EXPECT_EQ(UntabledText(table).rfind(told, 0), 0U) << UntabledText(table);
  // One past those told apart: more than they, so at least one more.
  add(kMaxTabledDevices + kMaxUntabledCounted);
  EXPECT_TRUE(table.UntabledFloor());
  EXPECT_EQ(table.UntabledDevices(), kMaxUntabledCounted + 1);
  EXPECT_EQ(UntabledText(table).rfind("at least " + std::to_string(kMaxUntabledCounted + 1) +
                                          " more devices heard, not tabled (",
                                      0),
            0U)
      << UntabledText(table);
}

// The summary, the devices view and the devices CSV hold the tabled devices;
// the summary's line counts the others.
TEST(ReportView, ADeviceTableAtItsCapSaysWhatItLeftOut) {
  for (const ViewMode mode : {ViewMode::kLines, ViewMode::kDevices}) {
    MemoryFile devices;
    ViewOptions options = OptionsOf(mode);
    options.devicesCsv = devices.file;
    const std::string text = OutputWith(options, [&](ReportView& view) {
      for (uint64_t n = 0; n < kMaxTabledDevices + 2; ++n) {
        ble::AdvReport report;
        report.address = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0, 0, 0xC0};
        report.rssi = -60;
        view.Print(ble::EncodeReportEvent(report), 1.0);
      }
      view.Print(Report(0, -60, ""), 2.0);
      view.PrintSummary();
    });
    EXPECT_NE(text.find("\n" + std::to_string(kMaxTabledDevices + 3) + " reports from " +
                        std::to_string(kMaxTabledDevices) +
                        " devices\n2 more devices heard, not tabled (2 reports)\n"),
              std::string::npos)
        << text.substr(text.size() > 400 ? text.size() - 400 : 0);
    if (mode == ViewMode::kDevices) {
      EXPECT_EQ(text.find("[NEW]  C0:00:00:00:" + AddressOf(kMaxTabledDevices).substr(12)),
                std::string::npos);
    }
    const std::string rows = devices.Close();
    EXPECT_EQ(static_cast<size_t>(std::count(rows.begin(), rows.end(), '\n')),
              kMaxTabledDevices + 1);
  }
}

}  // namespace
}  // namespace scantool
