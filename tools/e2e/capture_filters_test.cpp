// SPDX-License-Identifier: Apache-2.0
// ssc-ble-scan and the hub's filters, through the library: the Command
// Complete each raw APCF command gets in the btsnoop trace, a capture's own
// APCF commands replayed (--capture-filters), and a raw manufacturer-data
// filter against the capture. Everything expected is read from file bytes
// here, without the codecs under test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string bytes = text.str();
  return Bytes(bytes.begin(), bytes.end());
}

// Runs the tool with -q; returns its standard output, and its exit status in `status`.
std::string RunTool(const std::vector<std::string>& args, int& status) {
  std::vector<std::string> argv = {SSC_BLE_SCAN, "-q"};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::RunningChild child = testsupport::StartChild(argv, true, false);
  testsupport::ChildRun run = testsupport::FinishChild(child);
  status = run.status;
  return std::move(run.out);
}

uint32_t Be32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

struct Record {
  bool received;
  Bytes packet;  // H4: the files here are datalink 1002.
  uint64_t timeUs = 0;
};

std::vector<Record> Records(const Bytes& file) {
  std::vector<Record> records;
  for (size_t at = 16; at + 24 <= file.size();) {
    const size_t length = Be32(file, at + 4);
    if (at + 24 + length > file.size()) break;
    const auto begin = file.begin() + static_cast<std::ptrdiff_t>(at + 24);
    const uint64_t timeUs = static_cast<uint64_t>(Be32(file, at + 16)) << 32 | Be32(file, at + 20);
    records.push_back({(Be32(file, at + 8) & 1U) != 0,
                       Bytes(begin, begin + static_cast<std::ptrdiff_t>(length)), timeUs});
    at += 24 + length;
  }
  return records;
}

bool IsApcfCommand(const Record& r) {
  return !r.received && r.packet.size() > 4 && r.packet[0] == 0x01 && r.packet[1] == 0x57 &&
         r.packet[2] == 0xFD;
}

// The return parameters of an APCF Command Complete; empty for another packet.
Bytes ApcfAnswer(const Record& r) {
  const Bytes& p = r.packet;
  if (!r.received || p.size() < 7 || p[0] != 0x04 || p[1] != 0x0E || p[4] != 0x57 || p[5] != 0xFD) {
    return {};
  }
  return Bytes(p.begin() + 6, p.end());
}

// Each APCF command of a file with the Command Complete that answers it: a
// controller answers in the order it was sent, so the n-th APCF Command
// Complete answers the n-th command (empty when it has none).
std::vector<std::pair<Bytes, Bytes>> CommandsAndAnswers(const Bytes& file) {
  std::vector<std::pair<Bytes, Bytes>> out;
  size_t answered = 0;
  for (const Record& r : Records(file)) {
    if (IsApcfCommand(r)) {
      out.emplace_back(r.packet, Bytes());
      continue;
    }
    Bytes answer = ApcfAnswer(r);
    if (!answer.empty() && answered < out.size()) out[answered++].second = std::move(answer);
  }
  return out;
}

std::string Hex(const Bytes& bytes) {
  std::string text;
  char two[3];
  for (const uint8_t byte : bytes) {
    std::snprintf(two, sizeof(two), "%02x", byte);
    text += two;
  }
  return text;
}

// Reports (legacy 0x02, extended 0x0D) in the capture, and those whose data
// holds a manufacturer structure of `company`.
struct ReportCounts {
  size_t reports = 0;
  size_t ofCompany = 0;
};

ReportCounts CountReports(const Bytes& file, uint16_t company) {
  ReportCounts counts;
  for (const Record& r : Records(file)) {
    const Bytes& p = r.packet;
    if (!r.received || p.size() < 5 || p[0] != 0x04 || p[1] != 0x3E) continue;
    if (p[3] != 0x02 && p[3] != 0x0D) continue;
    const size_t fixed = p[3] == 0x02 ? 8 : 23;  // Bytes before a report's data length.
    size_t at = 5;
    for (uint8_t n = p[4]; n > 0 && at + fixed < p.size(); --n) {
      const size_t data = at + fixed + 1;
      const size_t end = std::min(p.size(), data + p[at + fixed]);
      ++counts.reports;
      for (size_t q = data; q + 3 < end && p[q] != 0; q += 1U + p[q]) {
        if (p[q] >= 3 && p[q + 1] == 0xFF && (p[q + 2] | p[q + 3] << 8) == company) {
          ++counts.ofCompany;
          break;
        }
      }
      at = end + (p[3] == 0x02 ? 1 : 0);  // Legacy: RSSI after the data.
    }
  }
  return counts;
}

std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The count of the summary's "N reports from M devices"; all ones when absent.
uint64_t Delivered(const std::string& out) {
  for (const std::string& line : Lines(out)) {
    unsigned long long reports = 0;
    unsigned long long devices = 0;
    if (std::sscanf(line.c_str(), "%llu reports from %llu devices", &reports, &devices) == 2) {
      return reports;
    }
  }
  return ~0ULL;
}

// The filter tallies printed after a scan: per index its count and features,
// then the reports no index passed and those passed with no filter in force.
struct Tallies {
  std::map<unsigned, std::pair<uint64_t, std::string>> indexes;
  uint64_t passedNoIndex = ~0ULL;
  uint64_t unfiltered = ~0ULL;
  bool operator==(const Tallies& other) const {
    return indexes == other.indexes && passedNoIndex == other.passedNoIndex &&
           unfiltered == other.unfiltered;
  }
};

Tallies ParseTallies(const std::string& out) {
  Tallies tallies;
  const std::vector<std::string> lines = Lines(out);
  auto line = std::find(lines.begin(), lines.end(), "index    passed  features");
  if (line == lines.end()) return tallies;
  for (++line; line != lines.end(); ++line) {
    unsigned index = 0;
    unsigned long long passed = 0;
    unsigned long long unfiltered = 0;
    int features = 0;
    if (std::sscanf(line->c_str(), "%llu reports passed no index; %llu passed with no filter",
                    &passed, &unfiltered) == 2) {
      tallies.passedNoIndex = passed;
      tallies.unfiltered = unfiltered;
      break;
    }
    if (std::sscanf(line->c_str(), "%u %llu  %n", &index, &passed, &features) == 2 &&
        features > 0) {
      tallies.indexes[index] = {passed, line->substr(static_cast<size_t>(features))};
    }
  }
  return tallies;
}

// ctest runs each test in its own process, in parallel: one trace file per test.
std::string TracePath() {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  return testsupport::ProcessDir() + "capture_filters_test." + test->name() + ".btsnoop";
}
// Filtering parameters of index 3 (manufacturer data), and its pattern: company 0x0006.
const char kManufacturerParameters[] = "0157fd1001000320000000008000000000800000";
const char kMicrosoft[] = "0157fd070600030600ffff";

TEST(HubFilters, EachRawApcfCommandsCommandCompleteIsInTheTrace) {
  struct Step {
    std::string command;
    std::string answer;  // Return parameters: status, sub-command, action, spaces left.
  };
  struct Case {
    const char* label;
    std::vector<std::string> options;
    std::vector<Step> steps;
  };
  const Case kCases[] = {
      {"defaults",
       {},
       {{kManufacturerParameters, "0001000f"},
        {kMicrosoft, "0006001f"},
        {"0157fd03010109", "0201010f"},  // Parameters of an index not in use.
        {"0157fd03080003", "0108"},      // Transport discovery: not offered.
        {"0157fd020000", "000000"}}},
      {"one_filter_index",
       {"--hub-filters", "1"},
       {{kManufacturerParameters, "00010000"},
        {"0157fd1001000420000000008000000000800000", "07010000"}}},
  };
  const std::string trace = TracePath();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"--duration", "0.05", "--trace-btsnoop", trace};
    args.insert(args.end(), c.options.begin(), c.options.end());
    for (const Step& step : c.steps) args.insert(args.end(), {"--raw", step.command});
    int status = -1;
    RunTool(args, status);
    // A command refused (a status other than 00) fails the scan.
    const bool refused = std::any_of(c.steps.begin(), c.steps.end(), [](const Step& step) {
      return step.answer.rfind("00", 0) != 0;
    });
    EXPECT_EQ(status, refused ? 1 : 0);
    const auto answered = CommandsAndAnswers(ReadFile(trace));
    ASSERT_EQ(answered.size(), c.steps.size());
    for (size_t i = 0; i < answered.size(); ++i) {
      EXPECT_EQ(Hex(answered[i].first), c.steps[i].command);
      EXPECT_EQ(Hex(answered[i].second), c.steps[i].answer) << c.steps[i].command;
    }
  }
  std::remove(trace.c_str());
}

// The capture's own 112 APCF commands, replayed through the library with
// the table sizes and the profile the capture's controller showed: each
// reaches the hub as the capture holds it and is answered as the phone's
// controller answered it, and every report the controller delivered is
// delivered. Every filter index they name gets its line, and the tallies
// are the same at any speed: commands keep their place among the reports.
TEST(HubFilters, TheCapturesOwnCommandsReplayedAndTallied) {
  const Bytes capture = ReadFile(SSC_TEST_CAPTURE);
  ASSERT_FALSE(capture.empty()) << SSC_TEST_CAPTURE;
  const auto expected = CommandsAndAnswers(capture);
  ASSERT_EQ(expected.size(), 112U);
  // Sub-command (and action) of each, as the capture's host sent them.
  std::map<std::string, size_t> kinds;
  std::set<unsigned> indexes;
  for (const auto& [command, answer] : expected) {
    ASSERT_GE(command.size(), 5U);
    const bool hasIndex = command[4] != 0x00 && command[4] != 0xFF;
    kinds[Hex(Bytes(command.begin() + 4, command.begin() + (hasIndex ? 6 : 5)))]++;
    if (hasIndex && command.size() > 6) indexes.insert(command[6]);
  }
  EXPECT_EQ(kinds,
            (std::map<std::string, size_t>{
                {"00", 20}, {"0100", 34}, {"0101", 33}, {"0200", 1}, {"0700", 23}, {"ff", 1}}));

  const std::string trace = TracePath();
  int status = -1;
  const std::string out = RunTool({"--scenario", SSC_TEST_CAPTURE, "--speed", "10000",
                                   "--capture-filters", "--trace-btsnoop", trace},
                                  status);
  EXPECT_EQ(status, 0);
  const auto replayed = CommandsAndAnswers(ReadFile(trace));
  std::remove(trace.c_str());
  ASSERT_EQ(replayed.size(), expected.size());
  for (size_t i = 0; i < replayed.size(); ++i) {
    EXPECT_EQ(Hex(replayed[i].first), Hex(expected[i].first));
    EXPECT_EQ(Hex(replayed[i].second), Hex(expected[i].second)) << Hex(expected[i].first);
  }

  const Tallies tallies = ParseTallies(out);
  ASSERT_NE(tallies.passedNoIndex, ~0ULL) << out;
  EXPECT_EQ(Delivered(out), CountReports(capture, 0).reports) << "as the controller delivered";
  EXPECT_EQ(tallies.passedNoIndex, 0U);
  EXPECT_EQ(tallies.unfiltered, 0U) << "filters are in force before the first report";
  // The sizes the capture's controller used: its first answer for each
  // table it answered for, its vendor capabilities' max_filter for the rest.
  const std::vector<std::string> lines = Lines(out);
  // The filtering-parameters answers count the places before each command:
  // a table of 64, not the 57 its capabilities say.
  for (const char* line :
       {"filter indices          64  the capture's first answer, frame 142",
        "broadcaster address     64  the capture's first answer, frame 140",
        "local name              57  the capture's vendor capabilities, frame 62"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << out;
  }
  for (const unsigned index : indexes) {
    const auto line = tallies.indexes.find(index);
    ASSERT_NE(line, tallies.indexes.end()) << "index " << index << "\n" << out;
    EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(line->second.second[0])) != 0)
        << "index " << index << ": " << line->second.second;
  }
  // Index 1 selects no feature: it passes every report while it is set.
  ASSERT_EQ(tallies.indexes.count(1), 1U);
  EXPECT_GT(tallies.indexes.at(1).first, 0U);
  EXPECT_EQ(tallies.indexes.at(1).second, "none");

  const std::string fastest =
      RunTool({"--scenario", SSC_TEST_CAPTURE, "--speed", "max", "--capture-filters"}, status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(ParseTallies(fastest) == tallies) << fastest;

  // Why each passed: the summary counts both reasons, and each JSON object
  // says its own; those passed as the other PDU are scan responses here.
  unsigned long long own = 0;
  unsigned long long other = 0;
  for (const std::string& line : Lines(out)) {
    if (std::sscanf(line.c_str(), "%llu passed on their own data; %llu as the other PDU", &own,
                    &other) == 2) {
      break;
    }
  }
  EXPECT_EQ(own + other, CountReports(capture, 0).reports);
  EXPECT_GT(other, 0U);
  const std::string json = RunTool(
      {"--scenario", SSC_TEST_CAPTURE, "--speed", "max", "--capture-filters", "--json"}, status);
  EXPECT_EQ(status, 0);
  std::map<std::string, uint64_t> passed;
  for (const std::string& line : Lines(json)) {
    const size_t at = line.find(R"("passed":")");
    ASSERT_NE(at, std::string::npos) << line;
    const std::string reason = line.substr(at + 10, line.find('"', at + 10) - at - 10);
    ++passed[reason];
    if (reason == "other-pdu") {
      EXPECT_NE(line.find("SCAN_RSP"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(passed, (std::map<std::string, uint64_t>{{"other-pdu", other}, {"own-data", own}}));
}

// Each report frame of `capture` with the frame of the capture's command its
// filters date from: the last one accepted (by the capture's own answer,
// which the hub gives) before the report, by its own frame; a controller
// that judges a report logged before a command's Command Complete under the
// command too (window-either) takes it from there.
std::map<uint64_t, uint64_t> CommandsInForce(const Bytes& capture) {
  const auto answered = CommandsAndAnswers(capture);
  std::map<uint64_t, uint64_t> inForce;
  uint64_t current = 0;
  uint64_t frame = 0;
  size_t commands = 0;
  for (const Record& r : Records(capture)) {
    ++frame;
    if (IsApcfCommand(r)) {
      const Bytes& answer = answered.at(commands++).second;
      if (!answer.empty() && answer[0] == 0x00) current = frame;
    } else if (r.received && r.packet.size() > 3 && r.packet[1] == 0x3E &&
               (r.packet[3] == 0x02 || r.packet[3] == 0x0D)) {
      inForce[frame] = current;
    }
  }
  return inForce;
}

// With -v each replayed report names the capture's command in force. The
// test capture's commands change it often (and its controller is
// window-either); phone 8's log has reports after a command its controller
// refused, which leaves the one before in force.
TEST(HubFilters, EachReportNamesTheCaptureCommandInForce) {
  const struct {
    std::string capture;
    size_t commandsNamed;  // At least.
  } kCases[] = {{SSC_TEST_CAPTURE, 10}, {SSC_PHONE_LOGS "/phone-08.btsnoop", 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.capture);
    std::map<uint64_t, uint64_t> inForce = CommandsInForce(ReadFile(c.capture));
    const testsupport::ChildRun run =
        testsupport::RunChild({SSC_BLE_SCAN, "-v", "--scenario", c.capture, "--capture-filters"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<uint64_t> named;
    size_t checked = 0;
    for (const std::string& line : Lines(run.out)) {
      unsigned long long reportFrame = 0;
      if (std::sscanf(line.c_str(), "%*s #%llu", &reportFrame) != 1) continue;
      // None before the capture's first command: filters set before it began.
      const size_t at = line.find(" apcf=#");
      const uint64_t command = at == std::string::npos ? 0 : std::stoull(line.substr(at + 7));
      EXPECT_EQ(command, inForce[reportFrame]) << line;
      named.insert(command);
      ++checked;
    }
    EXPECT_EQ(checked, inForce.size()) << "every report delivered, as the controller did";
    EXPECT_GE(named.size(), c.commandsNamed);
  }
}

// At full speed each of the capture's commands is sent when the timeline
// reaches it, once the one before was answered, as the phone's host sent
// them: a trace of the replay has at most one APCF command outstanding, and
// stamps each at the capture's own time (those before the first report at
// the first report, where the timeline begins).
TEST(HubFilters, AtFullSpeedEachCaptureCommandIsSentAtItsOwnTime) {
  const std::string trace = TracePath();
  for (const std::string& capture :
       {std::string(SSC_TEST_CAPTURE), std::string(SSC_PHONE_LOGS "/phone-16.btsnoop")}) {
    SCOPED_TRACE(capture);
    int status = -1;
    RunTool(
        {"--scenario", capture, "--speed", "max", "--capture-filters", "--trace-btsnoop", trace},
        status);
    ASSERT_EQ(status, 0);
    uint64_t firstReportUs = 0;
    std::vector<uint64_t> sentUs;
    for (const Record& r : Records(ReadFile(capture))) {
      // LE Advertising Report and Extended Advertising Report: where the timeline begins.
      const bool report = r.received && r.packet.size() > 3 && r.packet[0] == 0x04 &&
                          r.packet[1] == 0x3E && (r.packet[3] == 0x02 || r.packet[3] == 0x0D);
      if (report && firstReportUs == 0) firstReportUs = r.timeUs;
      if (IsApcfCommand(r)) sentUs.push_back(r.timeUs);
    }
    size_t outstanding = 0;
    size_t most = 0;
    std::vector<uint64_t> tracedUs;
    for (const Record& r : Records(ReadFile(trace))) {
      if (IsApcfCommand(r)) {
        tracedUs.push_back(r.timeUs);
        most = std::max(most, ++outstanding);
      } else if (!ApcfAnswer(r).empty() && outstanding != 0) {
        --outstanding;
      }
    }
    EXPECT_EQ(most, 1U);
    ASSERT_EQ(tracedUs.size(), sentUs.size());
    for (size_t i = 0; i < sentUs.size(); ++i) {
      EXPECT_EQ(tracedUs[i], std::max(sentUs[i], firstReportUs)) << "command " << i + 1;
    }
  }
  std::remove(trace.c_str());
}

// At a finite speed the tool sends each of the capture's commands at its
// time, mostly ahead of the hub's timeline, which holds it until it gets
// there: its Command Complete lands in the trace between the same reports
// as when each command is sent only once awaited.
TEST(HubFilters, ACommandSentAheadIsAnsweredWhereThePacedOneIs) {
  const auto received = [](const std::string& path) {
    std::vector<Bytes> packets;
    for (const Record& r : Records(ReadFile(path))) {
      if (r.received) packets.push_back(r.packet);
    }
    return packets;
  };
  const std::string trace = TracePath();
  std::vector<std::vector<Bytes>> traced;
  for (const char* speed : {"max", "1e9"}) {
    int status = -1;
    RunTool({"--scenario", SSC_TEST_CAPTURE, "--speed", speed, "--capture-filters",
             "--trace-btsnoop", trace},
            status);
    ASSERT_EQ(status, 0) << speed;
    traced.push_back(received(trace));
  }
  std::remove(trace.c_str());
  const auto answers = std::count_if(traced[0].begin(), traced[0].end(),
                                     [](const Bytes& p) { return p.size() > 1 && p[1] == 0x0E; });
  EXPECT_GT(answers, 100);
  ASSERT_EQ(traced[1].size(), traced[0].size());
  for (size_t i = 0; i < traced[0].size(); ++i) {
    ASSERT_EQ(traced[1][i], traced[0][i]) << "received packet " << i + 1 << " of the trace";
  }
}

// Each phone's log replayed with its own commands: every Command Complete
// (status and available spaces) equal to the phone's, every report the phone
// delivered delivered, and the profile the log's answers show named in the
// summary. Profiles: spaces counted after or before; per-feature tables or
// one shared pool; identical entries sharing a place; which indices count;
// the absent delete's answer; the read extended features answer.
TEST(HubFilters, EachPhonesLogIsAnsweredAsThePhoneAnswered) {
  // Most logs hold records between a command and its Command Complete.
  const std::string perFeature = "after,per-feature,entries-own,any-index,";
  const std::string phones = std::string(SSC_PHONE_LOGS) + "/";
  const std::vector<std::pair<std::string, std::string>> kCases = {
      {phones + "phone-01.btsnoop", perFeature + "absent-0x02,features-0x01,window-answer"},
      {phones + "phone-02.btsnoop", perFeature + "absent-0x02,features-0x01,window-either"},
      {phones + "phone-03.btsnoop", perFeature + "absent-0x02,features-0x01,window-answer"},
      {phones + "phone-04.btsnoop", perFeature + "absent-0x02,features-0x01,window-answer"},
      {phones + "phone-05.btsnoop", perFeature + "absent-0x02,features-read,window-answer"},
      // Nine filters set before the log began, deleted in it.
      {phones + "phone-06.btsnoop", perFeature + "absent-0x02,features-read,window-either"},
      {phones + "phone-07.btsnoop", perFeature + "absent-0x17,features-read,window-either"},
      {phones + "phone-08.btsnoop", perFeature + "absent-0x02,features-0x01,window-either"},
      {phones + "phone-09.btsnoop", perFeature + "absent-0x02,features-0x01,window-either"},
      {phones + "phone-10.btsnoop", perFeature + "absent-0x02,features-0x01,window-either"},
      {phones + "phone-11.btsnoop",
       "after,shared-pool,entries-shared,any-index,absent-0x02,features-read,window-either"},
      {phones + "phone-12.btsnoop",
       "before,shared-pool,entries-own,parameters-only,absent-0x02,features-read,window-either"},
      {phones + "phone-13.btsnoop",
       "before,shared-pool,entries-shared,parameters-only,absent-0x02,features-read,"
       "window-either"},
      {phones + "phone-14.btsnoop",
       "after,shared-pool,entries-own,any-index,absent-0x02,features-read,window-answer"},
      {phones + "phone-15.btsnoop", perFeature + "absent-ok,features-0x01,window-either"},
      {phones + "phone-16.btsnoop",
       "before,shared-pool,entries-shared,parameters-only,absent-0x02,features-read,"
       "window-either"},
      {SSC_TEST_CAPTURE,
       "before,per-feature,entries-own,parameters-only,absent-0x02,features-read,window-either"},
  };
  // Reports the phone delivered that the replay does not, by log, with why
  // no rule delivers them.
  const std::map<std::string, uint64_t> kReportsNotDelivered = {
      // Frame 306, logged between a filtering-parameters add and its
      // Command Complete, passes neither the filters before the add nor
      // those after it.
      {phones + "phone-02.btsnoop", 1},
  };
  const std::string trace = TracePath();
  size_t answers = 0;
  for (const auto& [log, profile] : kCases) {
    SCOPED_TRACE(log);
    const Bytes capture = ReadFile(log);
    ASSERT_FALSE(capture.empty());
    int status = -1;
    const std::string out = RunTool(
        {"--scenario", log, "--speed", "max", "--capture-filters", "--trace-btsnoop", trace},
        status);
    EXPECT_EQ(status, 0);
    const auto expected = CommandsAndAnswers(capture);
    const auto replayed = CommandsAndAnswers(ReadFile(trace));
    ASSERT_EQ(replayed.size(), expected.size());
    for (size_t i = 0; i < replayed.size(); ++i) {
      EXPECT_EQ(Hex(replayed[i].second), Hex(expected[i].second))
          << "command " << i << ": " << Hex(expected[i].first);
    }
    answers += expected.size();
    const auto missing = kReportsNotDelivered.find(log);
    EXPECT_EQ(Delivered(out) + (missing != kReportsNotDelivered.end() ? missing->second : 0),
              CountReports(capture, 0).reports);
    const std::vector<std::string> lines = Lines(out);
    const std::string named = "controller profile " + profile + ", from the capture's answers";
    EXPECT_NE(std::find(lines.begin(), lines.end(), named), lines.end()) << out;
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("no rule explains"), std::string::npos) << line;
    }
  }
  std::remove(trace.c_str());
  EXPECT_EQ(answers, 3307U + 112U);
}

// A profile chosen by --controller or a scenario's "controller" key is the
// one the controller answers by, over a capture's own inference; a bad name
// is refused with the word at fault, and --controller help lists the rules.
TEST(HubFilters, AChosenProfileAnswers) {
  testsupport::TempDir dir("capture_filters_test");
  const std::string before = dir.Path() + "before.json";
  const std::string bad = dir.Path() + "bad.json";
  std::ofstream(before) << R"({"loop": false, "controller": "before,absent-0x17", "devices": []})";
  std::ofstream(bad) << R"({"devices": [], "controller": "before,fore"})";
  const std::string trace = TracePath();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* answer;  // Of the first APCF command; empty: no trace.
    const char* said;    // A line of standard output, or standard error's start.
  };
  const Case kCases[] = {
      // The delete of an index not held is refused, which fails the scan.
      {{"--raw", kManufacturerParameters, "--raw", "0157fd03010109"}, 1, "0001000f", ""},
      {{"--scenario", before, "--raw", kManufacturerParameters, "--raw", "0157fd03010109"},
       1,
       "00010010",
       ""},
      {{"--scenario", before, "--controller", "after", "--raw", kManufacturerParameters},
       0,
       "0001000f",
       ""},
      {{"--scenario", SSC_TEST_CAPTURE, "--capture-filters", "--controller",
        "after,parameters-only"},
       0,
       "00ff0700",
       "controller profile "
       "after,per-feature,entries-own,parameters-only,absent-0x02,features-read,window-answer, "
       "from the command line"},
      {{"--scenario", bad}, 2, "", "scenario.controller: 'fore' is no controller rule choice"},
      {{"--controller", "after,before"}, 2, "", "error: --controller 'before': the spaces rule"},
      {{"--controller", "help"}, 0, "", "  before                    available spaces counted"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = {"--duration", "0.05", "--speed", "max"};
    if (*c.answer != '\0') args.insert(args.end(), {"--trace-btsnoop", trace});
    args.insert(args.end(), c.args.begin(), c.args.end());
    int status = -1;
    const std::string out = RunTool(args, status);
    EXPECT_EQ(status, c.status) << out;
    if (*c.answer != '\0') {
      const auto answered = CommandsAndAnswers(ReadFile(trace));
      ASSERT_FALSE(answered.empty());
      EXPECT_EQ(Hex(answered[0].second), c.answer);
      std::remove(trace.c_str());
    }
    if (c.status == 2) {
      // The one line goes to standard error.
      std::vector<std::string> argv = {SSC_BLE_SCAN, "-q"};
      argv.insert(argv.end(), args.begin(), args.end());
      testsupport::RunningChild child = testsupport::StartChild(argv, false, true);
      const std::string err = testsupport::FinishChild(child).err;
      const std::string line = err.substr(0, err.find('\n'));
      EXPECT_NE(line.find(c.said), std::string::npos) << err;
    } else if (*c.said != '\0') {
      const std::vector<std::string> lines = Lines(out);
      EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                             [&c](const std::string& l) { return l.rfind(c.said, 0) == 0; }),
                lines.end())
          << out;
    }
  }
}

// Where an index asks a delivery the model does not do as asked, the
// summary says so, once per index; immediate delivery goes unremarked.
TEST(HubFilters, ADeliveryTheModelDoesOtherwiseIsSaidOnce) {
  struct Case {
    const char* parameters;
    const char* said;  // Empty: nothing.
  };
  const Case kCases[] = {
      {kManufacturerParameters, ""},
      {"0157fd1001000320000000008002000000800000", "filter 3 asks batched delivery"},
      {"0157fd100100032000000000c401f40102b51027", "filter 3 asks on-found delivery"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.parameters);
    int status = -1;
    const std::string out =
        RunTool({"--duration", "0.05", "--raw", c.parameters, "--raw", kMicrosoft}, status);
    EXPECT_EQ(status, 0);
    size_t notes = 0;
    for (const std::string& line : Lines(out)) {
      if (line.rfind("filter ", 0) != 0) continue;
      ++notes;
      EXPECT_EQ(line.rfind(c.said, 0), 0U) << line;
    }
    EXPECT_EQ(notes, *c.said == '\0' ? 0U : 1U) << out;
  }
}

// A manufacturer-data filter sent raw delivers exactly the capture's reports
// that carry that company id.
TEST(HubFilters, ARawManufacturerFilterDeliversExactlyThatCompany) {
  const Bytes capture = ReadFile(SSC_TEST_CAPTURE);
  const ReportCounts counts = CountReports(capture, 0x0006);
  ASSERT_GT(counts.ofCompany, 100U);
  ASSERT_LT(counts.ofCompany, counts.reports);
  int status = -1;
  const std::string out = RunTool({"--scenario", SSC_TEST_CAPTURE, "--speed", "10000", "--raw",
                                   kManufacturerParameters, "--raw", kMicrosoft},
                                  status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Delivered(out), counts.ofCompany);
}

// A command sent for --raw, --manufacturer or --address that the controller
// refuses fails the scan: one line naming the option as typed and the
// command, exit status 1, the scan run without it. The hub's error events
// and a capture's own refused commands are not the user's: no line.
TEST(HubFilters, ACommandTheControllerRefusesFailsTheScan) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* said;  // Standard error's line; empty: none that names a refusal.
  } kCases[] = {
      {{"--raw", "0157fd0112"},
       1,
       "error: the controller refused --raw 0157fd0112: APCF sub-command 0x12 (status 0x01)\n"},
      {{"--hub-filter-entries", "1", "--manufacturer", "0x004C", "--manufacturer", "76@2"},
       1,
       "error: the controller refused --manufacturer 76@2: Manufacturer data add for filter "
       "index 2 (status 0x07)\n"},
      // An index's filtering parameters are named by the first option under it.
      {{"--hub-filters", "1", "--manufacturer", "0x0075@3", "--manufacturer", "0x004C@2",
        "--address", "C0:11:22:33:44:01@3"},
       1,
       "error: the controller refused --manufacturer 0x004C@2: Set filtering parameters add for "
       "filter index 2 (status 0x07)\n"},
      {{"--fault", "error-events", "--raw", "0157FD020001"}, 0, ""},
      {{"--scenario", SSC_PHONE_LOGS "/phone-01.btsnoop", "--capture-filters"}, 0, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> argv = {SSC_BLE_SCAN, "-q", "--duration", "0.1"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testsupport::ChildRun run = testsupport::RunChild(argv);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (*c.said != '\0') {
      EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
      // The scan ran without it.
      EXPECT_NE(run.out.find(" from "), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.err.find("refused"), std::string::npos) << run.err;
    }
  }
}

}  // namespace
