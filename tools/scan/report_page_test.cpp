// SPDX-License-Identifier: Apache-2.0
// The report page's bounded series, its escaping and its structure, on
// hand-made reports; tools/e2e checks the page of the capture in a browser.

#include "report_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace scantool {
namespace {

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

TEST(BucketSeries, OnePointPerReportUntilTheCapThenBoundedMinMaxBuckets) {
  for (const size_t reports :
       {size_t{1}, kMaxPointsPerSeries, kMaxPointsPerSeries + 1, size_t{100000}}) {
    BucketSeries series;
    for (size_t i = 0; i < reports; ++i) {
      // A saw-tooth RSSI from -90 to -31: every bucket's range stays inside it.
      series.Add(static_cast<double>(i) * 0.1, -90 + static_cast<int>(i % 60));
    }
    EXPECT_EQ(series.Count(), reports);
    EXPECT_LE(series.Buckets().size(), kMaxPointsPerSeries) << reports;
    EXPECT_EQ(series.Decimated(), reports > kMaxPointsPerSeries) << reports;
    if (!series.Decimated()) {
      EXPECT_EQ(series.Buckets().size(), reports);
    }
    uint64_t counted = 0;
    int low = 0;
    int high = -200;
    for (const TimeBucket& b : series.Buckets()) {
      counted += b.count;
      EXPECT_LE(b.first, b.last);
      low = std::min(low, b.minRssi);
      high = std::max(high, b.maxRssi);
    }
    EXPECT_EQ(counted, reports);
    EXPECT_EQ(low, -90);
    EXPECT_EQ(high, reports >= 60 ? -31 : -90 + static_cast<int>(reports) - 1);
  }
}

TEST(ReportPageRecorder, CountsEveryReportChartsOnlyThoseWithAnRssi) {
  ReportPageRecorder recorder;
  std::bitset<256> index3;
  index3.set(3);
  std::bitset<256> indexes3And5 = index3;
  indexes3And5.set(5);
  const std::bitset<256> none;
  recorder.Add({"AA:00:00:00:00:01", 1.0, -60, false, &index3, 40});
  recorder.Add({"AA:00:00:00:00:01", 1.5, kRssiNotAvailable, true, &indexes3And5, 12});
  recorder.Add({"AA:00:00:00:00:01", 2.0, -62, true, &none, 0});
  recorder.Add({"AA:00:00:00:00:02", 4.0, -70, false, nullptr, 97});
  const ReportPageRecorder::DeviceSeries& first = recorder.Devices().at("AA:00:00:00:00:01");
  EXPECT_EQ(first.reports, 3U);
  EXPECT_EQ(first.rssiNotAvailable, 1U);
  EXPECT_EQ(first.adverts.Count(), 1U);
  EXPECT_EQ(first.scanResponses.Count(), 1U);
  EXPECT_EQ(recorder.Filters().at(3).Count(), 2U);
  EXPECT_EQ(recorder.Filters().at(5).Count(), 1U) << "a report passed by two counts in both";
  EXPECT_EQ(recorder.Filters().at(kIndexNone).Count(), 1U);
  EXPECT_EQ(recorder.Filters().size(), 3U) << "an unknown index is no strip";
  EXPECT_EQ(recorder.FirstFrame(), 12U);
  EXPECT_EQ(recorder.LastFrame(), 97U);
  EXPECT_DOUBLE_EQ(recorder.First(), 1.0);
  EXPECT_DOUBLE_EQ(recorder.Last(), 4.0);
}

TEST(ReportPageRecorder, ChartsABoundedNumberOfDevices) {
  ReportPageRecorder recorder;
  for (size_t i = 0; i < kMaxChartedDevices + 5; ++i) {
    recorder.Add({"device " + std::to_string(i), 0.0, -50, false, nullptr});
  }
  EXPECT_EQ(recorder.Devices().size(), kMaxChartedDevices);
  EXPECT_EQ(recorder.NotCharted(), 5U);
  EXPECT_EQ(recorder.Reports(), kMaxChartedDevices + 5);
}

TEST(HtmlEscape, MarkupAndControlBytesNeverPassRaw) {
  const struct {
    std::string in, out;
  } kCases[] = {
      {"plain name", "plain name"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a&b\"c'd", "a&amp;b&quot;c&#39;d"},
      {std::string("\x1b[31m\x07", 6) + "x", "\\x1b[31m\\x07x"},
      {std::string("nul\0z", 5), "nul\\x00z"},
      {"two\nlines", "two\nlines"},
  };
  for (const auto& c : kCases) EXPECT_EQ(HtmlEscape(c.in), c.out) << c.in;
}

TEST(RenderReportPage, HostileTextStaysTextAndOnlyThePagesScriptRemains) {
  const std::string hostile = "<script>document.title='pwned'</script><img src=x onerror=x()>";
  ReportPageData data;
  data.header = {{"scanned", hostile}};
  data.filtersTyped = {"--name " + hostile};
  PageDeviceRow row;
  row.address = "C0:11:22:33:44:55";
  row.name = hostile;
  row.reports = 2;
  data.devices = {row};
  data.findings = {{"explain", hostile}};
  ReportPageRecorder recorder;
  std::bitset<256> index1;
  index1.set(1);
  recorder.Add({row.address, 0.5, -40, false, &index1});
  recorder.Add({row.address, 0.7, -44, true, &index1});
  const std::string page = RenderReportPage(data, recorder);
  EXPECT_EQ(Occurrences(page, "<script"), 1U) << "only the table sort's script";
  EXPECT_EQ(Occurrences(page, "<img"), 0U);
  EXPECT_NE(page.find("&lt;script&gt;document.title=&#39;pwned&#39;"), std::string::npos);
  EXPECT_NE(page.find("Content-Security-Policy"), std::string::npos);
  EXPECT_NE(page.find(ReportPageScript()), std::string::npos);
  // One point per report, the scan response told apart.
  EXPECT_EQ(Occurrences(page, "<circle class='adv'"), 1U);
  EXPECT_EQ(Occurrences(page, "<circle class='rsp'"), 1U);
  EXPECT_NE(page.find("data-index='1' data-reports='2'"), std::string::npos);
}

// The page's policy, directive by directive: nothing loads from anywhere,
// and of scripts only the page's own, by its hash, runs.
TEST(RenderReportPage, ItsPolicyLoadsNothingAndRunsOnlyItsOwnScript) {
  const std::string page = RenderReportPage({}, {});
  const std::string kMeta = R"(http-equiv="Content-Security-Policy" content=")";
  const size_t begin = page.find(kMeta);
  ASSERT_NE(begin, std::string::npos) << page.substr(0, 300);
  const size_t from = begin + kMeta.size();
  std::istringstream policy(page.substr(from, page.find('"', from) - from));
  std::map<std::string, std::vector<std::string>> directives;
  for (std::string directive; std::getline(policy, directive, ';');) {
    std::istringstream words(directive);
    std::string name;
    words >> name;
    for (std::string source; words >> source;) directives[name].push_back(source);
  }
  ASSERT_EQ(directives.count("script-src"), 1U);
  ASSERT_EQ(directives["script-src"].size(), 1U);
  const std::string& hash = directives["script-src"][0];
  EXPECT_EQ(hash.rfind("'sha256-", 0), 0U) << hash;
  EXPECT_EQ(hash.size(), 2 + 7 + 44U) << hash;  // Quoted, "sha256-", 32 bytes in base64.
  const std::map<std::string, std::vector<std::string>> kExpected = {
      {"default-src", {"'none'"}}, {"style-src", {"'unsafe-inline'"}}, {"script-src", {hash}}};
  EXPECT_EQ(directives, kExpected);
}

TEST(RenderReportPage, ALongSilenceBreaksTheLine) {
  ReportPageData data;
  ReportPageRecorder recorder;
  for (const double t : {0.0, 0.1, 0.2, 0.3, 30.0, 30.1, 30.2}) {
    recorder.Add({"AA:BB:CC:DD:EE:FF", t, -50, false, nullptr});
  }
  const std::string page = RenderReportPage(data, recorder);
  EXPECT_EQ(Occurrences(page, "<polyline class='trace'"), 2U);
  EXPECT_NE(page.find("did not say which filter index"), std::string::npos);
}

TEST(RenderReportPage, EveryFilterIndexHasItsLabelledStripAndCountsTakeTheirPlural) {
  ReportPageData data;
  data.filterLabels = {{1, "service data"}, {4, "local name"}};
  PageDeviceRow row;
  row.address = "AA:BB:CC:DD:EE:FF";
  row.reports = 1;
  data.devices = {row};
  ReportPageRecorder recorder;
  std::bitset<256> index1;
  index1.set(1);
  recorder.Add({row.address, 2.0, -50, false, &index1});
  const std::string page = RenderReportPage(data, recorder);
  EXPECT_NE(page.find("data-index='1' data-reports='1'"), std::string::npos);
  EXPECT_NE(page.find("data-index='4' data-reports='0'"), std::string::npos)
      << "an index that passed nothing keeps its strip";
  EXPECT_NE(page.find("index 4: local name (0 reports)"), std::string::npos);
  EXPECT_NE(page.find("index 1: service data: 1 report<"), std::string::npos);
  EXPECT_NE(page.find("1 device;"), std::string::npos);
  EXPECT_EQ(Occurrences(page, "reports</span>"), 0U) << "one report is singular";
  EXPECT_NE(page.find("<svg class='overlay'"), std::string::npos);
}

TEST(ScanPageData, HeaderFromTheRecordAndTheVerifyFindings) {
  ScanRecord record;
  record.source = "capture.btsnoop (3 reports)";
  record.verifyFindings = "verify: 1 of 3 reports not explained by the filters sent\n";
  const ReportPageData data = ScanPageData(record, {"--uuid 180D"}, 1);
  ASSERT_FALSE(data.header.empty());
  EXPECT_EQ(data.header.front().second, record.source);
  EXPECT_EQ(data.header.back(), std::make_pair(std::string("exit status"), std::string("1")));
  ASSERT_EQ(data.findings.size(), 1U);
  EXPECT_EQ(data.findings[0].first, "--verify");
  const std::string page = RenderReportPage(data, ReportPageRecorder{});
  EXPECT_NE(page.find("verify: 1 of 3 reports not explained"), std::string::npos);
}

// A replay that delivered no report is not called "not a capture".
TEST(ScanPageData, CaptureFramesSayWhyThereAreNone) {
  const struct {
    const char* label;
    std::vector<uint64_t> frames;  // One report each.
    const char* said;
  } kCases[] = {
      {"no report", {}, "none (no report)"},
      {"reports of no record", {0, 0}, "none (not a capture)"},
      {"capture records", {40, 12, 97}, "12 to 97"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    ScanRecord record;
    for (const uint64_t frame : c.frames) {
      record.recorder.Add({"AA:00:00:00:00:01", 1.0, -60, false, nullptr, frame});
    }
    const ReportPageData data = ScanPageData(record, {}, 0);
    const auto row = std::find_if(data.header.begin(), data.header.end(), [](const auto& entry) {
      return entry.first == "capture frames";
    });
    ASSERT_NE(row, data.header.end());
    EXPECT_EQ(row->second, c.said);
  }
}

}  // namespace
}  // namespace scantool
