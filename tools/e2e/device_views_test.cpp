// SPDX-License-Identifier: Apache-2.0
// ssc-ble-scan's device table and CSV files on the shared capture, against
// what the file's raw bytes hold, worked out here without the codecs under
// test: per address its reports, first and last time, and advertising
// interval (the median gap between its PDUs that are not scan responses,
// over its last 1024 gaps); and short scans that close the link without an
// error line.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

struct RawReport {
  uint64_t frame;
  double seconds;  // Since the capture's first record.
  std::string address;
  int rssi;
};

struct RawDevice {
  size_t reports = 0;
  double first = 0, last = 0;
  std::vector<double> advertising;  // Times of its PDUs that are not scan responses.
};

uint64_t Be(const std::string& s, size_t at, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value = value << 8 | static_cast<uint8_t>(s[at + i]);
  return value;
}

// Records from byte 16, each a 24-byte header (included length at 4,
// timestamp in microseconds at 16) and an H4 packet; the extended report
// events (04 3E .. 0D n) hold n reports of 24 bytes and their data: event
// type at 0 (bit 3 a scan response), address at 3 (least significant byte
// first), RSSI at 13, data length at 23.
std::vector<RawReport> ReadCapture(std::map<std::string, RawDevice>& devices) {
  std::ifstream in(SSC_TEST_CAPTURE, std::ios::binary);
  std::stringstream stream;
  stream << in.rdbuf();
  const std::string file = stream.str();
  std::vector<RawReport> reports;
  uint64_t frame = 0;
  uint64_t firstUs = 0;
  for (size_t at = 16; at + 24 <= file.size();) {
    const std::string packet = file.substr(at + 24, Be(file, at + 4, 4));
    const uint64_t us = Be(file, at + 16, 8);
    if (++frame == 1) firstUs = us;
    at += 24 + packet.size();
    if (packet.size() < 5 || packet[0] != 0x04 || packet[1] != 0x3E || packet[3] != 0x0D) continue;
    const double seconds = static_cast<double>(us - firstUs) / 1e6;
    size_t report = 5;
    for (int n = 0; n < static_cast<uint8_t>(packet[4]); ++n) {
      const auto byte = [&](size_t i) { return static_cast<uint8_t>(packet[report + i]); };
      char address[18];
      std::snprintf(address, sizeof(address), "%02X:%02X:%02X:%02X:%02X:%02X", byte(8), byte(7),
                    byte(6), byte(5), byte(4), byte(3));
      reports.push_back({frame, seconds, address, static_cast<int8_t>(byte(13))});
      RawDevice& device = devices[address];
      if (device.reports++ == 0) device.first = seconds;
      device.last = seconds;
      if ((byte(0) & 0x08) == 0) device.advertising.push_back(seconds);
      report += 24U + byte(23);
    }
  }
  return reports;
}

// The median of the last 1024 gaps, in ms; negative when there is none.
double IntervalMs(const std::vector<double>& times) {
  std::vector<double> gaps;
  for (size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  if (gaps.size() > 1024) gaps.erase(gaps.begin(), gaps.end() - 1024);
  if (gaps.empty()) return -1;
  std::sort(gaps.begin(), gaps.end());
  const size_t middle = gaps.size() / 2;
  const double median = gaps.size() % 2 == 1 ? gaps[middle] : (gaps[middle - 1] + gaps[middle]) / 2;
  return median * 1000;
}

// The fields of one CSV row written with every field quoted.
std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      field += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  fields.push_back(field);
  return fields;
}

std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) rows.push_back(CsvFields(line));
  return rows;
}

std::string TempPath(const char* name) {
  return testing::TempDir() + "ssc_views_" + std::to_string(getpid()) + "_" + name;
}

TEST(DeviceViews, SortedTableIntervalsAndCsvAgreeWithTheCapturesBytes) {
  std::map<std::string, RawDevice> devices;
  const std::vector<RawReport> reports = ReadCapture(devices);
  ASSERT_GT(reports.size(), 1000U);
  const std::string reportsCsv = TempPath("reports.csv");
  const std::string devicesCsv = TempPath("devices.csv");
  // No --speed: a capture replays at once by default.
  testsupport::RunningChild child =
      testsupport::StartChild({SSC_BLE_SCAN, "-q", "--scenario", SSC_TEST_CAPTURE, "--sort",
                               "count", "--csv", reportsCsv, "--devices-csv", devicesCsv},
                              false, false);
  ASSERT_EQ(testsupport::FinishChild(child).status, 0);

  const auto reportRows = ReadCsv(reportsCsv);
  ASSERT_EQ(reportRows.size(), reports.size() + 1);
  EXPECT_EQ(reportRows[0][0], "No.");
  for (size_t i = 0; i < reports.size(); ++i) {
    const std::vector<std::string>& row = reportRows[i + 1];
    ASSERT_EQ(row.size(), reportRows[0].size()) << "row " << i + 1;
    EXPECT_EQ(row[0], std::to_string(i + 1));
    EXPECT_EQ(row[2], std::to_string(reports[i].frame)) << "row " << i + 1;
    EXPECT_EQ(row[4], reports[i].address) << "row " << i + 1;
    EXPECT_EQ(row[6], std::to_string(reports[i].rssi)) << "row " << i + 1;
    EXPECT_NEAR(std::stod(row[1]), reports[i].seconds, 1e-6) << "row " << i + 1;
  }

  // Most reports first; equal counts in address order.
  std::vector<std::string> order;
  order.reserve(devices.size());
  for (const auto& [address, device] : devices) order.push_back(address);
  std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
    return devices[a].reports > devices[b].reports;
  });
  const auto deviceRows = ReadCsv(devicesCsv);
  ASSERT_EQ(deviceRows.size(), devices.size() + 1);
  size_t withInterval = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const std::vector<std::string>& row = deviceRows[i + 1];
    const RawDevice& want = devices[order[i]];
    SCOPED_TRACE(order[i]);
    ASSERT_EQ(row.size(), 10U);
    EXPECT_EQ(row[0], order[i]);
    EXPECT_EQ(row[2], std::to_string(want.reports));
    EXPECT_NEAR(std::stod(row[6]), want.first, 1e-6);
    EXPECT_NEAR(std::stod(row[7]), want.last, 1e-6);
    const double interval = IntervalMs(want.advertising);
    if (interval < 0) {
      EXPECT_EQ(row[8], "");
    } else {
      ++withInterval;
      EXPECT_NEAR(std::stod(row[8]), interval, 0.002);
    }
  }
  EXPECT_GT(withInterval, 30U);
  std::remove(reportsCsv.c_str());
  std::remove(devicesCsv.c_str());
}

void PutBe(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// A faulty report event in a capture: its intact report is shown, and a
// warning names its frame; the summary counts it.
TEST(DeviceViews, AFaultyReportEventOfACaptureIsShownAndNamedByItsFrame) {
  // Legacy reports (04 3E len 02 n ...): ADV_IND from random C0:00:00:00:00:0N, no
  // data, RSSI -60.
  const auto report = [](char last) {
    return std::string{
        0x00, 0x01, last, 0, 0, 0, 0, static_cast<char>(0xC0), 0x00, static_cast<char>(-60)};
  };
  const auto event = [](char count, const std::string& reports) {
    return std::string{0x04, 0x3E, static_cast<char>(reports.size() + 2), 0x02, count} + reports;
  };
  const std::string packets[] = {event(1, report(1)), event(2, report(2)), event(1, report(3))};
  std::string file = std::string("btsnoop") + '\0';
  PutBe(file, 1, 4);
  PutBe(file, 1002, 4);  // H4.
  uint64_t us = 0x00dcddb30f2f8000ULL + 1700000000000000ULL;
  for (const std::string& packet : packets) {
    PutBe(file, packet.size(), 4);
    PutBe(file, packet.size(), 4);
    PutBe(file, 3, 4);  // A received event.
    PutBe(file, 0, 4);
    PutBe(file, us += 100000, 8);
    file += packet;
  }
  const std::string path = TempPath("faulty.btsnoop");
  std::ofstream(path, std::ios::binary) << file;
  const testsupport::ChildRun run = testsupport::RunChild({SSC_BLE_SCAN, "-q", "--scenario", path});
  std::remove(path.c_str());
  // The warning on standard error, the lines and the summary on standard output.
  const std::string text = run.err + run.out;
  EXPECT_NE(text.find("warning: frame 2: claims 2 reports, holds 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("0.100s  C0:00:00:00:00:02 random  -60 dBm  ADV_IND"), std::string::npos)
      << text;
  EXPECT_NE(
      text.find("\n3 reports from 3 devices\n1 report event with a fault (see the warnings)\n"),
      std::string::npos)
      << text;
}

// Short scans of a flood of reports stop the scan and take the hub's last
// reports before closing: no error line of the library's ("tavro_ble E")
// or the tool's on standard error.
// The page's "as sent" list, between its cell's tags.
std::string SentOnPage(const std::string& path) {
  std::ifstream in(path);
  std::stringstream page;
  page << in.rdbuf();
  const std::string html = page.str();
  const std::string open = "<th>as sent</th><td><code>";
  const size_t at = html.find(open);
  if (at == std::string::npos) return {};
  return html.substr(at + open.size(), html.find("</code>", at) - at - open.size());
}

// The phone's build has no hub to tell what it took: its page lists the
// commands as the library encodes them, which are what the workstation's
// hub decoded from the same command line.
TEST(DeviceViews, ThePhonesPageListsTheCommandsTheHubWasSent) {
  const std::vector<std::string> filters = {"--duration",     "0.2",     "--uuid16", "180F",
                                            "--name",         "Therm@4", "--raw",    "0157FD020001",
                                            "--manufacturer", "0x004C"};
  std::string sent[2];
  const char* const tools[2] = {SSC_BLE_SCAN_DEVICE, SSC_BLE_SCAN};
  for (int i = 0; i < 2; ++i) {
    const std::string page = TempPath(i == 0 ? "phone.html" : "workstation.html");
    std::vector<std::string> args = {tools[i], "--report", page};
    args.insert(args.end(), filters.begin(), filters.end());
    testsupport::RunningChild child = testsupport::StartChild(args, false, false);
    EXPECT_EQ(testsupport::FinishChild(child).status, 0) << tools[i];
    sent[i] = SentOnPage(page);
    std::remove(page.c_str());
  }
  EXPECT_NE(sent[0].find("index 1 service UUID: 0157fd070300010f18ffff<br>"), std::string::npos)
      << sent[0];
  EXPECT_NE(sent[0].find("--raw, before the scan start: 0157fd020001<br>"), std::string::npos)
      << sent[0];
  EXPECT_EQ(sent[0], sent[1]);
}

TEST(DeviceViews, ShortScansCloseTheLinkWithoutAnErrorLine) {
  const std::vector<std::string> runs[] = {
      {SSC_BLE_SCAN, "-q", "--duration", "0.3", "--speed", "max"},
      {SSC_BLE_SCAN, "-q", "--duration", "0.3"},
      // The phone's build: no stop status to wait for, a quiet spell instead.
      {SSC_BLE_SCAN_DEVICE, "--duration", "0.3"},
  };
  constexpr int kRunsEach = 10;
  std::vector<testsupport::RunningChild> children;
  for (const std::vector<std::string>& run : runs) {
    for (int i = 0; i < kRunsEach; ++i) {
      // Run at once, side by side: their standard error.
      children.push_back(testsupport::StartChild(run, false, true));
      ASSERT_GE(children.back().pid, 0);
    }
  }
  // A library error line, or any line naming an error or a warning.
  const auto hasErrorLine = [](const std::string& err) {
    size_t begin = 0;
    while (begin < err.size()) {
      const size_t end = std::min(err.find('\n', begin), err.size());
      const std::string line = err.substr(begin, end - begin);
      if (line.rfind("tavro_ble E", 0) == 0 || line.find("error") != std::string::npos ||
          line.find("warning") != std::string::npos) {
        return true;
      }
      begin = end + 1;
    }
    return false;
  };
  for (size_t i = 0; i < children.size(); ++i) {
    const testsupport::ChildRun run = testsupport::FinishChild(children[i]);
    EXPECT_FALSE(hasErrorLine(run.err)) << runs[i / kRunsEach][0] << run.err;
  }
}

}  // namespace
