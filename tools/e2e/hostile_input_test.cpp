// SPDX-License-Identifier: Apache-2.0
// ssc-ble-scan against hostile command lines and files: each is refused with
// exit 2 and one clear line, or, where the input is partly usable, used with
// a warning; none hangs, crashes or reaches the terminal raw. Each failure
// path has its exit status; and a short scan through the tool prints exactly
// what its scenario holds.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
  int status = -1;  // Exit code; -1 when it had to be killed.
  std::string out, err;
  double seconds = 0;
};

// One folder per run, removed at its end: runs from several build trees at
// once must not write each other's files.
const std::string& Dir() { return testsupport::ProcessDir(); }

// A regular file's bytes; nothing of a device (/dev/full reads forever).
std::string ReadAll(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Where the tool's standard output and error go: files of the run's folder
// unless named; standard error appended to its file, or sharing standard
// output's (2>&1). With `cutPath`, that file is cut to `cutTo` bytes once
// the tool says it is scanning: its first read is done, its play not.
struct Streams {
  std::string out, err;
  bool appendErr = false;
  bool errToOut = false;
  std::string cutPath{};
  off_t cutTo = 0;
};

// Runs the tool; sends `signal` after `termAfterMs` when that is not 0, and
// again every `termAfterMs` up to `terms` times; `fileSizeLimit` bytes, when
// not 0, is the largest file it may write (as `ulimit -f`). Killed after
// 20 s, which counts as a hang.
Outcome RunTool(const std::vector<std::string>& args, int termAfterMs = 0, int terms = 1,
                int signal = SIGTERM, rlim_t fileSizeLimit = 0, const Streams& streams = {}) {
  using To = testsupport::ChildStream::To;
  const std::string out = streams.out.empty() ? Dir() + "stdout" : streams.out;
  const std::string err = streams.err.empty() ? Dir() + "stderr" : streams.err;
  // Emptied before the child starts, so that a cut waits for this run's line.
  if (!streams.appendErr) std::ofstream(err, std::ios::trunc).close();
  testsupport::ChildLaunch launch{
      {SSC_BLE_SCAN}, {To::kFile, out}, {To::kFile, err}, fileSizeLimit};
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  if (streams.appendErr) launch.err.to = To::kAppend;
  if (streams.errToOut) launch.err.to = To::kOut;
  const auto begin = Clock::now();
  testsupport::RunningChild child = testsupport::StartChild(std::move(launch));
  const pid_t pid = child.pid;
  int termsSent = 0;
  bool cut = streams.cutPath.empty();
  const testsupport::ChildRun run = testsupport::FinishChild(child, std::chrono::seconds(20), [&] {
    if (!cut && ReadAll(err).find("scanning") != std::string::npos) {
      cut = truncate(streams.cutPath.c_str(), streams.cutTo) == 0;
    }
    if (termAfterMs != 0 && termsSent < terms &&
        Clock::now() - begin >= std::chrono::milliseconds(termAfterMs) * (termsSent + 1)) {
      kill(pid, signal);
      ++termsSent;
    }
  });
  Outcome outcome;
  outcome.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  outcome.status = run.timedOut ? -1 : run.status;
  outcome.out = ReadAll(out);
  outcome.err = ReadAll(err) + (run.timedOut ? "\n(killed after 20 s)" : "");
  return outcome;
}

void PutBe32(std::string& file, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) file[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

uint32_t Be32(const std::string& file, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(file[at + i]);
  return value;
}

// The byte offset of the first record past the middle of the capture.
size_t RecordPastTheMiddle(const std::string& capture) {
  size_t at = 16;
  while (at < capture.size() / 2) at += 24 + Be32(capture, at + 4);
  return at;
}

// The frame (from 1) of a btsnoop capture's record that holds byte `at`.
size_t FrameAt(const std::string& capture, size_t at) {
  size_t frame = 1;
  for (size_t record = 16; record + 24 + Be32(capture, record + 4) <= at; ++frame) {
    record += 24 + Be32(capture, record + 4);
  }
  return frame;
}

void PutLe32(std::string& file, uint32_t value) {
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>(value >> (8 * i)));
}

// A btsnoop capture (H4 datalink) as pcap of H4 packets with the direction
// header; with the frame that holds byte `at` of the pcap in `frameAt`.
std::string AsPcap(const std::string& btsnoop, size_t at, size_t& frameAt) {
  constexpr uint64_t kEpochOffsetUs = 0x00dcddb30f2f8000ULL;
  std::string pcap;
  for (const uint32_t field : {0xA1B2C3D4U, 0x00040002U, 0U, 0U, 65535U, 201U}) {
    if (field == 0x00040002U) {  // Version 2.4: two 16-bit halves.
      pcap += std::string("\x02\x00\x04\x00", 4);
    } else {
      PutLe32(pcap, field);
    }
  }
  pcap.resize(24);
  frameAt = 0;
  size_t frame = 0;
  for (size_t record = 16; record + 24 <= btsnoop.size();) {
    const uint32_t size = Be32(btsnoop, record + 4);
    const uint64_t stamp =
        (static_cast<uint64_t>(Be32(btsnoop, record + 16)) << 32 | Be32(btsnoop, record + 20)) -
        kEpochOffsetUs;
    ++frame;
    PutLe32(pcap, static_cast<uint32_t>(stamp / 1000000));
    PutLe32(pcap, static_cast<uint32_t>(stamp % 1000000));
    PutLe32(pcap, size + 4);
    PutLe32(pcap, size + 4);
    pcap += std::string("\0\0\0", 3) + static_cast<char>(Be32(btsnoop, record + 8) & 1);
    pcap += btsnoop.substr(record + 24, size);
    if (frameAt == 0 && pcap.size() > at) frameAt = frame;
    record += 24 + size;
  }
  return pcap;
}

std::string Write(const std::string& name, const std::string& bytes) {
  std::string path = Dir() + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A btsnoop record (H4 datalink) of `event`, hex, at `timestampUs`.
std::string EventRecord(const std::string& hex, uint64_t timestampUs) {
  std::string event;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    event.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  std::string record(24, '\0');
  PutBe32(record, 0, static_cast<uint32_t>(event.size()));
  PutBe32(record, 4, static_cast<uint32_t>(event.size()));
  PutBe32(record, 8, 3);
  PutBe32(record, 16, static_cast<uint32_t>(timestampUs >> 32));
  PutBe32(record, 20, static_cast<uint32_t>(timestampUs));
  return record + event;
}

// One advertising record of a btsnoop capture (H4 datalink) at `timestampUs`.
std::string CaptureRecord(uint64_t timestampUs) {
  return EventRecord("043E0F0201000106050403020103020106C4", timestampUs);
}

// A one-shot timeline of 300 ms: Alpha at 0, 100 and 200 ms, Beta 7.919 ms
// after each (the scenario staggers its devices).
const char kTwoDevices[] = R"({"loop": false, "period_ms": 300, "devices": [
    {"address": "C0:00:00:00:00:0A", "name": "Alpha", "rssi": -50},
    {"address": "C0:00:00:00:00:0B", "name": "Beta", "uuids": ["180D"]}]})";

// Less than the traces of three reports take, more than their output.
constexpr rlim_t kTraceLimit = 2048;

struct Fixtures {
  std::string fifo, cut, claims4GiB, centuries, hostileName, bigJson, goodTrace, twoDevices,
      unknownKey, notJson, evilKey, evilPathScenario, evilBytes, limitedTrace, captureCopy,
      linkToJson, hardLinkA, sameA, zeroLength, longLength, playedBtsnoop, playedPcap, shortEvents;
  size_t cutAt = 0;  // The byte offset of the record both captures break in.
  size_t cutAtFrame = 0;
  size_t playedSize = 0, playedPcapSize = 0;    // Before they are cut to kCutWhilePlayed.
  size_t playedFrame = 0, playedPcapFrame = 0;  // The frames they are cut in.
};

// Past the btsnoop reader's first window, before the test capture's end.
constexpr off_t kCutWhilePlayed = 300000;

const Fixtures& Files() {
  static const Fixtures files = [] {
    Fixtures f;
    f.fifo = Dir() + "fifo";
    unlink(f.fifo.c_str());
    mkfifo(f.fifo.c_str(), 0600);
    const std::string capture = ReadAll(SSC_TEST_CAPTURE);
    const size_t record = RecordPastTheMiddle(capture);
    f.cutAt = record;
    f.cut = Write("cut.btsnoop", capture.substr(0, record + 30));
    std::string claims = capture;
    PutBe32(claims, record + 4, 0xFFFFFFFF);
    f.claims4GiB = Write("claims.btsnoop", claims);
    f.cutAtFrame = FrameAt(capture, record);
    std::string zero = capture;
    PutBe32(zero, record + 4, 0);
    f.zeroLength = Write("zero.btsnoop", zero);
    std::string longer = capture;
    PutBe32(longer, record, 300000);
    PutBe32(longer, record + 4, 300000);
    f.longLength = Write("long.btsnoop", longer);
    f.playedBtsnoop = Write("played.btsnoop", capture);
    f.playedSize = capture.size();
    f.playedFrame = FrameAt(capture, kCutWhilePlayed);
    const std::string pcap = AsPcap(capture, kCutWhilePlayed, f.playedPcapFrame);
    f.playedPcap = Write("played.pcap", pcap);
    f.playedPcapSize = pcap.size();
    std::string header("btsnoop\0\0\0\0\x01\0\0\x03\xEA", 16);
    const uint64_t k400YearsUs = 400ULL * 365 * 24 * 3600 * 1000000;
    f.centuries = Write("centuries.btsnoop",
                        header + CaptureRecord(1000000) + CaptureRecord(1000000 + k400YearsUs));
    // Report events cut short or holding no report, between two whole ones.
    std::string shortEvents = header + CaptureRecord(1000000);
    uint64_t at = 1000000;
    for (const char* hex :
         {"043E010D", "043E0102", "043E020200", "043E00", "043E0A0B010101665544332211"}) {
      shortEvents += EventRecord(hex, at += 1000);
    }
    f.shortEvents = Write("short_events.btsnoop", shortEvents + CaptureRecord(at + 1000));
    f.hostileName = Write("hostile.json", R"({"loop": false, "period_ms": 100, "devices": [
        {"address": "C0:00:00:00:00:01", "interval_ms": 100,
         "name": "\u001b]0;owned\u0007\u001b[2J\u001b[31mX"},
        {"address": "C0:00:00:00:00:02", "interval_ms": 100, "name": "A\u0000B"}]})");
    f.bigJson = Write("big.json", "{");
    truncate(f.bigJson.c_str(), off_t{9} << 20);  // Sparse.
    f.goodTrace = Dir() + "good.jsonl";
    f.twoDevices = Write("two.json", kTwoDevices);
    f.unknownKey = Write("colour.json", R"({"devices": [
        {"address": "C0:00:00:00:00:01"}, {"address": "C0:00:00:00:00:02", "colour": "red"}]})");
    f.notJson = Write("not.json", "# a comment is not JSON\n");
    f.limitedTrace = Dir() + "limited.jsonl";
    f.evilKey =
        Write("evil_key.json",
              R"({"devices": [{"address": "C0:00:00:00:00:01", "\u001b[31mEVIL\u0007": 1}]})");
    f.evilPathScenario = Write("\x1b[31mtwo.json", kTwoDevices);
    f.evilBytes = Write("evil_bytes.json", "\x1b[31m\x07{");
    f.captureCopy = Write("c.btsnoop", capture);
    f.linkToJson = Dir() + "link.json";
    symlink(f.twoDevices.c_str(), f.linkToJson.c_str());
    f.sameA = Dir() + "a";
    f.hardLinkA = Dir() + "hard_a";
    Write("a", "");
    link(f.sameA.c_str(), f.hardLinkA.c_str());
    return f;
  }();
  return files;
}

struct Case {
  const char* label;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> errHas;  // In standard error: the one line for exit 2.
  std::string outHas{};             // In standard output.
  int termAfterMs = 0;              // Then SIGTERM,
  std::string outLacks = "\x01";    // Not in standard output.
  int terms = 1;                    // this many times, termAfterMs apart.
  std::string errLacks = "\x01";    // Not in standard error.
  int signal = SIGTERM;             // The signal sent.
  rlim_t fileSizeLimit = 0;         // Bytes a file may hold; 0: no limit.
  std::string cutPath{};            // Cut to kCutWhilePlayed once scanning.
};

// 17 clients, each its own filter index: one more than the hub's table holds.
std::vector<std::string> SeventeenClients() {
  std::vector<std::string> args = {"--duration", "5"};
  for (int i = 0; i < 17; ++i) {
    args.emplace_back("--name");
    args.emplace_back("N");
  }
  return args;
}

// A capture cut to kCutWhilePlayed once scanning, in `frame` of its
// `size` bytes: the scan fails, saying where the file ended.
Case CutWhilePlayed(const char* label, const std::string& path, size_t frame, size_t size) {
  Case c{label, {"--speed", "150", "--scenario", path}, 1, {}};
  c.errHas = {"error: scenario " + path + ": the file ended early, at byte " +
              std::to_string(kCutWhilePlayed) + " in frame " + std::to_string(frame) + " (it had " +
              std::to_string(size) + " bytes when opened); the replay stopped after "};
  c.cutPath = path;
  return c;
}

TEST(HostileInput, RefusedWithOneLineOrUsedWithAWarning) {
  const Fixtures& f = Files();
  const Case kCases[] = {
      // Numbers.
      {"count_negative", {"--count", "-1"}, 2, {"error: --count '-1': expected a whole number"}},
      {"count_huge", {"--count", "99999999999999999999999"}, 2, {"error: --count '9999"}},
      {"speed_nan", {"--speed", "nan"}, 2, {"error: --speed 'nan': expected a factor"}},
      {"speed_zero", {"--speed", "0"}, 2, {"error: --speed '0'"}},
      {"speed_too_small", {"--speed", "1e-16"}, 2, {"error: --speed '1e-16'"}},
      {"duration_inf", {"--duration", "inf"}, 2, {"error: --duration 'inf'"}},
      {"duration_negative", {"--duration", "-1"}, 2, {"error: --duration '-1'"}},
      // One rule for every number: no sign, and nothing that a double loses to 0.
      {"duration_plus", {"--duration", "+1"}, 2, {"error: --duration '+1': expected seconds"}},
      {"count_plus", {"--count", "+5"}, 2, {"error: --count '+5': expected a whole number"}},
      {"speed_plus", {"--speed", "+1"}, 2, {"error: --speed '+1': expected a factor"}},
      {"duration_underflow",
       {"--duration", "1e-400"},
       2,
       {"error: --duration '1e-400': too close to 0 for a double"}},
      {"duration_subnormal", {"--duration", "4.9e-324"}, 2, {"error: --duration '4.9e-324'"}},
      {"duration_hex_float", {"--duration", "0x1p3"}, 2, {"error: --duration '0x1p3'"}},
      {"batch_plus", {"--batch", "+8"}, 2, {"error: --batch '+8'"}},
      {"lookup_delay_float",
       {"--fault", "lookup-delay=1e3"},
       2,
       {"error: fault lookup-delay: '1e3'"}},
      {"send_throw_negative", {"--fault", "send-throw=-2"}, 2, {"error: fault send-throw: '-2'"}},
      {"index_out_of_range", {"--name", "A@0x100"}, 2, {"filter index after '@' must be 0..255"}},
      {"batch_zero", {"--batch", "0"}, 2, {"error: --batch '0'"}},
      {"log_level_octal_looking", {"--log-level", "09"}, 2, {"error: --log-level '09'"}},
      {"hub_filters_zero", {"--hub-filters", "0"}, 2, {"error: --hub-filters '0': expected"}},
      // As many as a Command Complete counts, as in a scenario.
      {"hub_filters_beyond_a_count_byte",
       {"--hub-filters", "256"},
       2,
       {"error: --hub-filters '256': expected a whole number from 1 to 255"}},
      {"capture_filters_without_a_capture",
       {"--capture-filters"},
       2,
       {"error: --capture-filters: the scenario 'default' is not a capture (btsnoop, pcap or "
        "pcapng)"}},
      // CLI11's own errors, with the usage exit code.
      {"unknown_option", {"--frobnicate"}, 2, {"error: unknown option --frobnicate (see --help)"}},
      {"missing_value", {"--speed"}, 2, {"error: --speed: 1 required"}},
      {"speed_max_is_a_word", {"--speed", "MAX"}, 2, {"error: --speed 'MAX'", ", or max"}},
      {"speed_negative", {"--speed", "-1"}, 2, {"error: --speed '-1': expected a factor"}},
      // Filters, modes and faults the tool does not know.
      {"uuid_not_hex", {"--uuid16", "XYZ"}, 2, {"error: filter 'XYZ': expected a UUID"}},
      {"uuid_mask_size", {"--uuid16", "180D/FF"}, 2, {"the mask must have the UUID's size"}},
      {"empty_name", {"--name", ""}, 2, {"error: filter '': a name prefix holds 1 to 29 bytes"}},
      {"service_data_mask_size",
       {"--service-data", "FEAA:1234:FF"},
       2,
       {"error: filter 'FEAA:1234:FF': the mask must be hex of the pattern's size"}},
      {"filter_index_beyond_a_byte", {"--name", "A@300"}, 2, {"after '@' must be 0..255"}},
      {"scan_mode_word", {"--scan-mode", "fast"}, 2, {"error: --scan-mode 'fast': expected"}},
      // A number the library does not map is sent, with what the library makes of it.
      {"scan_mode_unmapped",
       {"--scan-mode", "7", "--duration", "0.05"},
       0,
       {"warning: --scan-mode 7: the library maps only 1026 (balanced) and 1027 (low-latency); "
        "it sends scan mode 0"}},
      {"scan_mode_mapped_number",
       {"--scan-mode", "1026", "--duration", "0.05"},
       0,
       {"scanning"},
       "",
       0,
       "\x01",
       1,
       "warning"},
      {"quiet_and_verbose", {"-q", "-v"}, 2, {"error: --verbose excludes --quiet"}},
      {"verbose_and_quiet", {"-vv", "--quiet"}, 2, {"error: --verbose excludes --quiet"}},
      {"unknown_fault", {"--fault", "melt"}, 2, {"error: unknown fault 'melt'"}},
      {"leak_share_beyond_one", {"--fault", "leak=1.5"}, 2, {"error: fault leak: '1.5'"}},
      {"verify_of_a_delete",
       {"--verify", "--raw", "0157FD03010103"},
       2,
       {"error: --verify follows APCF adds and enable only"}},
      {"raw_too_short", {"--raw", "0102"}, 2, {"error: --raw '0102': expected at least 3 bytes"}},
      // Timing that once ended at once or ran away.
      {"duration_beyond_the_clock",
       {"-q", "--count", "5", "--duration", "1e10"},
       0,
       {"scanning"},
       "reports from",
       0,
       "\n0 reports"},
      {"tiny_speed",
       {"-q", "--speed", "1e-13", "--duration", "0.5"},
       0,
       {"scanning"},
       "\n1 report from 1 device"},
      {"records_centuries_apart",
       {"-q", "--scenario", f.centuries, "--count", "1"},
       0,
       {"scanning"},
       "\n1 report from 1 device"},
      // Outputs.
      {"trace_missing_dir",
       {"--trace-json", "/nonexistent/t.jsonl"},
       2,
       {"error: --trace-json '/nonexistent/t.jsonl': No such file or directory"}},
      {"trace_fifo", {"--trace-json", f.fifo}, 2, {"a FIFO or socket"}},
      {"trace_btsnoop_full",
       {"--trace-btsnoop", "/dev/full"},
       2,
       {"error: trace /dev/full: No space left on device"}},
      {"trace_bad_beside_good",
       {"--trace-json", f.goodTrace, "--trace-btsnoop", "/nonexistent/b"},
       2,
       {"error: --trace-btsnoop '/nonexistent/b': No such file"}},
      {"trace_json_full",
       {"-q", "--duration", "0.2", "--trace-json", "/dev/full"},
       1,
       {"error: trace /dev/full: write failed: No space left on device"}},
      // An output never reaches an input or another output.
      {"trace_over_the_capture",
       {"--scenario", f.captureCopy, "--trace-btsnoop", f.captureCopy},
       2,
       {"error: --trace-btsnoop '" + f.captureCopy + "' is the same file as --scenario '" +
        f.captureCopy + "'"}},
      {"trace_json_over_a_json_scenario",
       {"--scenario", f.twoDevices, "--trace-json", f.twoDevices},
       2,
       {"error: --trace-json '" + f.twoDevices + "' is the same file as --scenario"}},
      {"trace_pcap_through_a_symlink",
       {"--scenario", f.twoDevices, "--trace-pcap", f.linkToJson},
       2,
       {"error: --trace-pcap '" + f.linkToJson + "' is the same file as --scenario"}},
      {"two_traces_one_file",
       {"--trace-json", f.sameA, "--trace-btsnoop", f.sameA},
       2,
       {"error: --trace-btsnoop '" + f.sameA + "' is the same file as --trace-json"}},
      {"two_traces_through_a_hard_link",
       {"--trace-pcap", f.hardLinkA, "--trace-json", f.sameA},
       2,
       {"error: --trace-pcap '" + f.hardLinkA + "' is the same file as --trace-json '" + f.sameA}},
      {"trace_is_the_standard_output",
       {"--trace-json", Dir() + "stdout"},
       2,
       {"error: --trace-json '" + Dir() + "stdout' is the same file as the standard output"}},
      {"csv_over_the_scenario",
       {"--scenario", f.twoDevices, "--csv", f.twoDevices},
       2,
       {"error: --csv '" + f.twoDevices + "' is the same file as --scenario"}},
      {"report_over_a_trace",
       {"--trace-btsnoop", f.sameA, "--report", f.hardLinkA},
       2,
       {"error: --report '" + f.hardLinkA + "' is the same file as --trace-btsnoop '" + f.sameA}},
      // A file-size limit fails the trace's write like a full disk: the scan
      // still stops and closes cleanly, with its summary.
      {"file_size_limit",
       {"--count", "3", "--trace-json", f.limitedTrace},
       1,
       {"error: trace " + f.limitedTrace + ": write failed: File too large"},
       "\n3 reports from 3 devices",
       0,
       "\x01",
       1,
       "\x01",
       SIGTERM,
       kTraceLimit},
      // What a message quotes from outside reaches the terminal escaped.
      {"json_key_with_controls",
       {"--scenario", f.evilKey},
       2,
       {"error: scenario " + f.evilKey + ": devices[0].\\x1B[31mEVIL\\x07: unknown key"}},
      {"json_bytes_with_controls", {"--scenario", f.evilBytes}, 2, {"error: scenario "}},
      {"scenario_path_with_controls",
       {"--scenario", Dir() + "\x1b[31mmissing.json"},
       2,
       {"error: scenario " + Dir() + "\\x1B[31mmissing.json: No such file"}},
      {"scanning_line_with_controls",
       {"-q", "--speed", "max", "--scenario", f.evilPathScenario},
       0,
       {"scanning " + Dir() + "\\x1B[31mtwo.json (6 reports)"}},
      {"trace_path_with_controls",
       {"--trace-json", "/nonexistent/\x1b[31m.jsonl"},
       2,
       {"error: --trace-json '/nonexistent/\\x1B[31m.jsonl': No such file"}},
      {"duration_with_controls", {"--duration", "\x1b[31m"}, 2, {"error: --duration '\\x1B[31m'"}},
      {"batch_with_controls", {"--batch", "\x07"}, 2, {"error: --batch '\\x07'"}},
      {"fault_with_controls", {"--fault", "\x1b[31m"}, 2, {"error: unknown fault '\\x1B[31m'"}},
      {"fault_value_with_controls",
       {"--fault", "lookup-delay=\x1b"},
       2,
       {"error: fault lookup-delay: '\\x1B'"}},
      {"filter_with_controls", {"--uuid", "\x1b[31m"}, 2, {"error: filter '\\x1B[31m'"}},
      {"raw_with_controls", {"--raw", "\x1b[31m"}, 2, {"error: --raw '\\x1B[31m'"}},
      {"scan_mode_with_controls", {"--scan-mode", "\x1b"}, 2, {"error: --scan-mode '\\x1B'"}},
      {"unknown_option_with_controls", {"--\x1b[31m"}, 2, {"--\\x1B[31m"}},
      {"explained_filter_with_controls",
       {"-q", "--duration", "0.2", "--explain", "--name", "\x1b[31mX"},
       0,
       {},
       "filter 1 (--name \\x1B[31mX)"},
      {"csv_write_failed_path_with_controls",
       {"--count", "60", "--speed", "max", "--csv", Dir() + "\x1b[31m.csv"},
       1,
       {"error: --csv '" + Dir() + "\\x1B[31m.csv': write failed (File too large)"},
       "",
       0,
       "\x01",
       1,
       "\x01",
       SIGTERM,
       kTraceLimit},
      // Scenario files.
      {"scenario_missing",
       {"--scenario", "/nonexistent/scenario.json"},
       2,
       {"error: scenario /nonexistent/scenario.json: No such file or directory"}},
      {"trace_pcap_missing_dir",
       {"--trace-pcap", "/nonexistent/link.pcapng"},
       2,
       {"error: --trace-pcap '/nonexistent/link.pcapng': No such file or directory"}},
      {"scenario_not_json", {"--scenario", f.notJson}, 2, {": scenario: not valid JSON"}},
      {"scenario_short_address",
       {"--scenario", SSC_SCENARIO_DIR "/bad_address.json"},
       2,
       {"bad_address.json: devices[0].address: expected an address like C0:11:22:33:44:55"}},
      {"scenario_device",
       {"--scenario", "/dev/zero"},
       2,
       {"error: scenario /dev/zero: not a regular"}},
      {"scenario_fifo", {"--scenario", f.fifo}, 2, {"not a regular file"}},
      {"scenario_too_big", {"--scenario", f.bigJson}, 2, {"larger than the 8 MiB"}},
      {"scenario_unknown_key",
       {"--scenario", f.unknownKey},
       2,
       {"error: scenario " + f.unknownKey + ": devices[1].colour: unknown key"}},
      {"capture_cut",
       {"-q", "--speed", "1e6", "--scenario", f.cut},
       0,
       {"warning: scenario " + f.cut + ": truncated record at byte " + std::to_string(f.cutAt),
        "; replaying the ", " reports before it"}},
      {"capture_claims_4_GiB",
       {"-q", "--speed", "1e6", "--scenario", f.claims4GiB},
       0,
       {"warning: scenario " + f.claims4GiB + ": truncated record at byte " +
            std::to_string(f.cutAt) + ": it claims 4294967295 bytes",
        "; replaying the ", " reports before it"}},
      // The first bad record is named, not a byte the reading stepped to past it.
      {"capture_record_of_nothing",
       {"-q", "--speed", "max", "--scenario", f.zeroLength},
       0,
       {"warning: scenario " + f.zeroLength + ": bad record at byte " + std::to_string(f.cutAt) +
            " (frame " + std::to_string(f.cutAtFrame) + "): it claims 0 bytes; replaying the ",
        " reports before it"}},
      {"capture_record_longer_than_a_packet",
       {"-q", "--speed", "max", "--scenario", f.longLength},
       0,
       {"warning: scenario " + f.longLength + ": bad record at byte " + std::to_string(f.cutAt) +
        " (frame " + std::to_string(f.cutAtFrame) + "): it claims 300000 bytes"}},
      // A capture cut while it is played: the scan does not pass for a whole one.
      CutWhilePlayed("capture_cut_while_played", f.playedBtsnoop, f.playedFrame, f.playedSize),
      CutWhilePlayed("pcap_cut_while_played", f.playedPcap, f.playedPcapFrame, f.playedPcapSize),
      // Each report event too short for a report, or holding none, warned of
      // by its frame and counted.
      {"short_report_events",
       {"-q", "--speed", "max", "--scenario", f.shortEvents},
       0,
       {"warning: frame 2: the report event ends before its report count\n",
        "warning: frame 3: the report event ends before its report count\n",
        "warning: frame 4: claims 0 reports\n",
        "warning: frame 5: an LE Meta event with no subevent\n",
        std::string("warning: frame 6: claims 1 report of 16 bytes each in a directed report ") +
            "event of 13 bytes\n"},
       "\n5 report events with a fault (see the warnings)\n"},
      // Radio bytes reach the terminal escaped.
      {"hostile_name",
       {"-q", "--scenario", f.hostileName},
       0,
       {"scanning"},
       R"("\x1B]0;owned\x07\x1B[2J\x1B[31mX")"},
      {"nul_in_name", {"-q", "--scenario", f.hostileName}, 0, {"scanning"}, R"("A\x00B")"},
      {"hostile_name_json",
       {"-q", "--scenario", f.hostileName, "--json"},
       0,
       {"scanning"},
       R"("name":"\u001b]0;owned\u0007\u001b[2J\u001b[31mX")"},
      {"nul_in_name_json",
       {"-q", "--scenario", f.hostileName, "--json"},
       0,
       {"scanning"},
       R"("A\u0000B")"},
      // One view at a time.
      {"two_views", {"--json", "--devices"}, 2, {"error: --devices excludes --json"}},
      // Signals end the scan cleanly, after the stop and close: 128 + the signal.
      {"sigterm", {"--duration", "100"}, 128 + SIGTERM, {"interrupted"}, "reports from", 300},
      {"sigint",
       {"--duration", "100"},
       128 + SIGINT,
       {"interrupted"},
       "reports from",
       300,
       "\x01",
       1,
       "\x01",
       SIGINT},
      // A second one ends it at once, even while the lookup (2 s) is pending.
      {"second_sigterm",
       {"--fault", "lookup-never"},
       128 + SIGTERM,
       {"interrupted again: exiting at once"},
       "",
       300,
       "\x01",
       2},
      // The link or the scan start failed: exit 1, a line that says what to
      // do, and no close of a link that never opened.
      {"create_fails",
       {"--fault", "create-fail"},
       1,
       {"error: the link to the hub did not open (rerun with -vv"},
       "",
       0,
       "reports from",
       1,
       "CloseBleSsc"},
      {"sensor_absent",
       {"--fault", "absent"},
       1,
       {"error: the link to the hub did not open (rerun with -vv"},
       "",
       0,
       "reports from",
       1,
       "CloseBleSsc"},
      {"sensor_absent_verbose",
       {"-vv", "--fault", "absent"},
       1,
       {"timeout waiting for getting suid", "did not open (see the log above)"}},
      {"scan_start_unanswered",
       {"--fault", "send-throw"},
       1,
       {"error: the hub did not answer the scan start"},
       "\n0 reports"},
      {"scan_start_refused",
       SeventeenClients(),
       1,
       {"error: the hub refused the scan start: status 5"},
       "\n0 reports"},
      // The library's progress only when asked for; errors always.
      {"quiet_by_default", {"--duration", "0.1"}, 0, {"scanning"}, "", 0, "\x01", 1, "tavro_ble I"},
      // The scan's length as typed, not rounded to a tenth.
      {"duration_as_typed", {"--duration", "0.05"}, 0, {"for 0.05 s\n"}},
      {"duration_whole", {"--duration", "1e-1"}, 0, {"for 0.1 s\n"}},
      // -v is the tool's own lines; the library's log starts at -vv.
      {"verbose_is_the_tools_own",
       {"-v", "--duration", "0.1"},
       0,
       {"scanning"},
       "",
       0,
       "\x01",
       1,
       "tavro_ble"},
      {"verbose",
       {"-vv", "--duration", "0.1"},
       0,
       {"tavro_ble I OpenBleSsc"},
       "",
       0,
       "\x01",
       1,
       "tavro_ble D"},
      {"very_verbose", {"-vvv", "--duration", "0.1"}, 0, {"tavro_ble D EventCb"}},
      {"log_level_beats_verbose",
       {"-vvv", "--log-level", "0", "--fault", "absent"},
       1,
       {"did not open"},
       "",
       0,
       "\x01",
       1,
       "tavro_ble"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    Streams streams;
    streams.cutPath = c.cutPath;
    streams.cutTo = kCutWhilePlayed;
    const Outcome run = RunTool(c.args, c.termAfterMs, c.terms, c.signal, c.fileSizeLimit, streams);
    EXPECT_EQ(run.status, c.status) << run.err;
    for (const std::string& text : c.errHas)
      EXPECT_NE(run.err.find(text), std::string::npos) << text << " in:\n" << run.err;
    EXPECT_EQ(run.err.find(c.errLacks), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(c.outHas), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(c.outLacks), std::string::npos) << run.out;
    if (c.status == 2) {
      // One line, and nothing else: not the usage text, not a log.
      EXPECT_EQ(run.err.rfind("error: ", 0), 0U) << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
      EXPECT_EQ(run.out, "");
    }
    // No radio byte, and no byte quoted from outside, reaches the terminal
    // as a control character.
    for (const std::string* stream : {&run.out, &run.err}) {
      for (const char byte : *stream) {
        const auto value = static_cast<unsigned char>(byte);
        EXPECT_TRUE(value == '\n' || (value >= 0x20 && value < 0x7F)) << int{value} << *stream;
      }
    }
    // Far below the 100 s scan, with room for slow sanitizer builds; the
    // exit status tells a second signal's exit from the clean one.
    if (c.termAfterMs != 0) {
      EXPECT_LT(run.seconds, 10.0);
    }
  }
}

// Past a file-size limit each trace ends on its last whole record: a JSON
// line, a btsnoop record, a pcapng block; each CSV file on its last whole row.
// Standard output is an output like the others: a failed write ends the
// scan with exit 1, the summary and the error on standard error, a file on
// its last whole line. Standard error that reaches an input or a named
// output is refused, with nothing written to the input.
TEST(HostileInput, StandardOutputAndErrorAreOutputsLikeTheOthers) {
  const Fixtures& f = Files();
  const std::string capture = ReadAll(f.captureCopy);
  const std::string limited = Dir() + "limited_stdout.txt";
  const std::string csv = Dir() + "stderr.csv";
  const std::string both = Dir() + "both.txt";
  const std::vector<std::string> replay = {"--scenario", f.captureCopy, "--speed", "max"};
  std::vector<std::string> replayJson = replay;
  replayJson.emplace_back("--json");
  const std::string kFull = "error: the standard output: write failed (No space left on device)\n";
  const struct {
    const char* label;
    std::vector<std::string> args;
    Streams streams;
    int status;
    std::vector<std::string> errHas;
    std::string outHas;  // When standard output is a file.
    rlim_t fileSizeLimit = 0;
  } kCases[] = {
      {"full_disk", replay, {"/dev/full", ""}, 1, {"reports from", kFull}, ""},
      {"full_disk_json", replayJson, {"/dev/full", ""}, 1, {"reports from", kFull}, ""},
      {"file_size_limit",
       replay,
       {limited, ""},
       1,
       {"reports from", "error: the standard output: write failed (File too large)\n"},
       "",
       8192},
      {"stderr_appends_to_the_capture",
       {"--scenario", f.captureCopy},
       {"", f.captureCopy, true},
       2,
       {},
       "error: --scenario '" + f.captureCopy +
           "' is the same file as the standard error: give another path\n"},
      {"stderr_is_the_csv",
       {"--duration", "0.1", "--csv", csv},
       {"", csv, false},
       2,
       {"error: --csv '" + csv + "' is the same file as the standard error"},
       ""},
      {"stderr_shares_standard_output",
       {"--duration", "0.1"},
       {both, both, false, true},
       0,
       {},
       "reports from"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const Outcome run = RunTool(c.args, 0, 1, SIGTERM, c.fileSizeLimit, c.streams);
    EXPECT_EQ(run.status, c.status) << run.err;
    for (const std::string& text : c.errHas) {
      EXPECT_NE(run.err.find(text), std::string::npos) << text << " in:\n" << run.err;
    }
    EXPECT_NE(run.out.find(c.outHas), std::string::npos) << run.out;
    if (!run.out.empty()) {
      EXPECT_EQ(run.out.back(), '\n') << "a line cut short";
    }
  }
  EXPECT_GT(ReadAll(limited).size(), 4096U) << "the output was written up to the limit";
  EXPECT_TRUE(ReadAll(f.captureCopy) == capture) << "the capture was written to";
}

// A closed pipe on standard output, a hang-up and SIGTERM end the scan as
// Ctrl-C does: the CSV on whole rows, the page written, the summary told,
// then the exit status of the signal.
TEST(HostileInput, AClosedPipeOrAHangUpEndsTheScanCleanly) {
  Files();  // Makes the folder.
  const struct {
    const char* label;
    int signal;  // SIGPIPE: the reader closes the pipe.
    const char* said;
  } kCases[] = {{"closed_pipe", SIGPIPE, "stopped: the standard output was closed\n"},
                {"hang_up", SIGHUP, "interrupted\n"},
                {"terminated", SIGTERM, "interrupted\n"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string csv = Dir() + c.label + ".csv";
    const std::string page = Dir() + c.label + ".html";
    const std::string err = Dir() + c.label + ".err";
    using To = testsupport::ChildStream::To;
    testsupport::RunningChild child = testsupport::StartChild(
        {{SSC_BLE_SCAN, "--duration", "100", "--csv", csv, "--report", page},
         {To::kPipe},
         {To::kFile, err}});
    ASSERT_GE(child.pid, 0);
    // The first line, then the pipe closed or the signal sent; what follows
    // is read to its end.
    std::string out;
    char byte = 0;
    while (out.find('\n') == std::string::npos && read(child.out, &byte, 1) == 1) out += byte;
    if (c.signal == SIGPIPE) {
      close(child.out);
      child.out = -1;
    } else {
      kill(child.pid, c.signal);
    }
    const testsupport::ChildRun run = testsupport::FinishChild(child);
    out += run.out;
    EXPECT_EQ(run.status, 128 + c.signal);
    const std::string said = ReadAll(err);
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    // The summary where standard output still takes it, else on standard error.
    EXPECT_NE((c.signal == SIGPIPE ? said : out).find("\ndevice "), std::string::npos)
        << said << out;
    const std::string rows = ReadAll(csv);
    ASSERT_GT(rows.size(), 100U);
    EXPECT_EQ(rows.back(), '\n') << "a CSV row cut short";
    const std::string html = ReadAll(page);
    ASSERT_GT(html.size(), 16U);
    EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
  }
}

TEST(HostileInput, AFileSizeLimitLeavesWholeRecords) {
  Files();  // Makes the folder.
  const std::string json = Dir() + "cut.jsonl";
  const std::string btsnoop = Dir() + "cut_trace.btsnoop";
  const std::string pcapng = Dir() + "cut.pcapng";
  const std::string csv = Dir() + "cut.csv";
  const Outcome run = RunTool({"--count", "40", "--speed", "max", "--trace-json", json,
                               "--trace-btsnoop", btsnoop, "--trace-pcap", pcapng, "--csv", csv},
                              0, 1, SIGTERM, kTraceLimit);
  EXPECT_EQ(run.status, 1) << run.err;
  for (const std::string& path : {json, btsnoop, pcapng}) {
    EXPECT_NE(run.err.find("error: trace " + path + ": write failed: File too large"),
              std::string::npos)
        << run.err;
  }
  EXPECT_NE(run.err.find("error: --csv '" + csv + "': write failed (File too large)"),
            std::string::npos)
      << run.err;
  // Standard output as well, on its last whole line.
  EXPECT_NE(run.err.find("error: the standard output: write failed (File too large)"),
            std::string::npos)
      << run.err;
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), '\n') << "a line cut short";
  const std::string rows = ReadAll(csv);
  ASSERT_GT(rows.size(), 100U);
  EXPECT_EQ(rows.back(), '\n') << "a CSV row cut short";
  std::istringstream csvIn(rows);
  for (std::string row; std::getline(csvIn, row);) {
    EXPECT_TRUE(row.front() == '"' && row.back() == '"') << row;
  }
  const std::string lines = ReadAll(json);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), '\n') << "a JSON line cut short";
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(line.front() == '{' && line.back() == '}') << line;
  }
  const std::string snoop = ReadAll(btsnoop);
  size_t at = 16;
  while (at + 24 <= snoop.size()) at += 24 + Be32(snoop, at + 4);
  EXPECT_EQ(at, snoop.size()) << "a btsnoop record cut short";
  EXPECT_GT(at, 16U);
  const std::string blocks = ReadAll(pcapng);
  at = 0;
  while (at + 12 <= blocks.size()) {
    uint32_t length = 0;  // Little-endian, as the writer's section says.
    for (size_t i = 0; i < 4; ++i) {
      length |= uint32_t{static_cast<uint8_t>(blocks[at + 4 + i])} << (8 * i);
    }
    if (length < 12) break;
    at += length;
  }
  EXPECT_EQ(at, blocks.size()) << "a pcapng block cut short";
}

// The summary's report count for `address`, or -1 when it has no line.
int SummaryCount(const std::string& out, const std::string& address) {
  const size_t at = out.find("\n" + address + "  ");
  if (at == std::string::npos) return -1;
  std::istringstream line(out.substr(at + 1, out.find('\n', at + 1) - at - 1));
  std::string field;
  std::string name;
  int reports = -1;
  line >> field >> name >> reports;
  return reports;
}

// The report lines: those that start with a time.
std::vector<std::string> ReportLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 9 && line[8] == 's' && line[4] == '.') lines.push_back(line);
  }
  return lines;
}

TEST(ToolScan, PrintsExactlyWhatTheTimelineHolds) {
  const Fixtures& f = Files();
  const struct {
    const char* label;
    std::vector<std::string> args;
    size_t lines;
    int alpha, beta;                 // Per device in the summary; -1: absent.
    std::vector<std::string> times;  // The first report lines' times, on the timeline.
    std::string errHas{};            // In standard error.
  } kCases[] = {
      // --count 3 stops at the third report, batched one per event.
      {"count", {"--batch", "1", "--count", "3"}, 3, 2, 1, {"   0.000s", "   0.008s", "   0.100s"}},
      {"count_batched", {"--batch", "8", "--count", "3", "--speed", "max"}, 3, 2, 1, {}},
      // The reports that come after the count, before the stop, are not checked either.
      {"count_verified",
       {"--batch", "1", "--count", "3", "--speed", "max", "--verify"},
       3,
       2,
       1,
       {},
       "verify: every one of 3 reports explained"},
      // The whole timeline, at once, and the scan ends with it.
      {"played", {"--speed", "max"}, 6, 3, 3, {"   0.000s", "   0.008s", "   0.100s", "   0.108s"}},
      {"filtered", {"--uuid16", "180D", "--batch", "1"}, 3, -1, 3, {"   0.008s", "   0.108s"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"--scenario", f.twoDevices};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = ReportLines(run.out);
    EXPECT_EQ(lines.size(), c.lines) << run.out;
    EXPECT_EQ(SummaryCount(run.out, "C0:00:00:00:00:0A"), c.alpha) << run.out;
    EXPECT_EQ(SummaryCount(run.out, "C0:00:00:00:00:0B"), c.beta) << run.out;
    const std::string total = "\n" + std::to_string(c.lines) + " reports from ";
    EXPECT_NE(run.out.find(total), std::string::npos) << run.out;
    for (size_t i = 0; i < c.times.size() && i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].substr(0, c.times[i].size()), c.times[i]) << lines[i];
    }
    EXPECT_NE(run.err.find(c.errHas), std::string::npos) << run.err;
    // A one-shot timeline of 0.3 s ends with its last report, not a second
    // later (generous for sanitizer builds, below the old extra second).
    EXPECT_LT(run.seconds, 0.9);
  }
}

TEST(ToolScan, ReplayPrintsCaptureTimeAndFrames) {
  // The capture's first advertising report is frame 245, 1.343154 s after
  // its first frame (tshark: frame.time_relative); the second, frame 246.
  Files();  // Makes the folder.
  const std::string trace = Dir() + "replay.btsnoop";
  const Outcome run = RunTool({"--scenario", SSC_TEST_CAPTURE, "--speed", "max", "--count", "2",
                               "-v", "--trace-btsnoop", trace});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = ReportLines(run.out);
  ASSERT_EQ(lines.size(), 2U) << run.out;
  EXPECT_EQ(lines[0].substr(0, 17), "   1.343s #245   ");
  EXPECT_EQ(lines[1].substr(0, 17), "   1.344s #246   ");
  // The trace keeps the capture's timestamps: frame 245's, exactly.
  const std::string capture = ReadAll(SSC_TEST_CAPTURE);
  const std::string written = ReadAll(trace);
  ASSERT_GT(written.size(), 16U + 24U);
  size_t at = 16;
  for (int frame = 1; frame < 245; ++frame) at += 24 + Be32(capture, at + 4);
  EXPECT_EQ(written.substr(16 + 16, 8), capture.substr(at + 16, 8)) << "first record's timestamp";
}

}  // namespace
