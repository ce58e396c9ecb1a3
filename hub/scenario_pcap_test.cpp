// SPDX-License-Identifier: Apache-2.0
// pcap and pcapng captures: the test capture in each form replays as the
// btsnoop does, and the files that are none of those are named.

#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "btsnoop.h"
#include "capture_files.h"
#include "child_process.h"
#include "scenario.h"
#include "temp_dir.h"

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.
namespace {

std::string ReadAll(const std::string& path) {
  std::string bytes;
  std::string error;
  EXPECT_TRUE(ble::ReadRegularFile(path, size_t{64} << 20, bytes, error)) << path << ": " << error;
  return bytes;
}

// The test capture's packets written by libpcap with `linkType`; the Unix
// time of a btsnoop timestamp is the pcap one.
void WritePcap(const std::string& path, int linkType) {
  const std::string file = ReadAll(SSC_TEST_CAPTURE);
  BtsnoopReader reader(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  pcap_t* dead = pcap_open_dead(linkType, 65535);
  pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
  ASSERT_NE(dumper, nullptr) << pcap_geterr(dead);
  CapturedPacket packet;
  while (reader.Next(packet)) {
    Bytes bytes;
    if (linkType == DLT_BLUETOOTH_HCI_H4_WITH_PHDR)
      bytes = {0, 0, 0, static_cast<uint8_t>(packet.received ? 1 : 0)};
    bytes.insert(bytes.end(), packet.h4.begin(), packet.h4.end());
    const uint64_t unixUs = packet.timestampUs - kBtsnoopEpochOffsetUs;
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<time_t>(unixUs / 1000000);
    header.ts.tv_usec = static_cast<suseconds_t>(unixUs % 1000000);
    header.caplen = header.len = static_cast<bpf_u_int32>(bytes.size());
    pcap_dump(reinterpret_cast<u_char*>(dumper), &header, bytes.data());
  }
  pcap_dump_close(dumper);
  pcap_close(dead);
}

void AppendLe(Bytes& out, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A pcapng block: type, length, body padded to 32 bits, length again.
void AppendBlock(Bytes& file, uint32_t type, Bytes body) {
  body.resize((body.size() + 3) / 4 * 4, 0);
  const auto length = static_cast<uint32_t>(body.size() + 12);
  AppendLe(file, type, 4);
  AppendLe(file, length, 4);
  file.insert(file.end(), body.begin(), body.end());
  AppendLe(file, length, 4);
}

// The test capture's packets as pcapng: one section, one H4 interface in
// microseconds, one enhanced packet block a packet.
void WritePcapng(const std::string& path) {
  const std::string capture = ReadAll(SSC_TEST_CAPTURE);
  BtsnoopReader reader(reinterpret_cast<const uint8_t*>(capture.data()), capture.size());
  Bytes file;
  Bytes section;
  AppendLe(section, 0x1A2B3C4D, 4);  // Byte-order magic.
  AppendLe(section, 1, 2);           // Version 1.0.
  AppendLe(section, 0, 2);
  AppendLe(section, UINT64_MAX, 8);  // Section length: not given.
  AppendBlock(file, 0x0A0D0D0A, section);
  Bytes interface;
  AppendLe(interface, DLT_BLUETOOTH_HCI_H4, 2);
  AppendLe(interface, 0, 2);
  AppendLe(interface, 65535, 4);  // Snap length.
  AppendBlock(file, 1, interface);
  CapturedPacket packet;
  while (reader.Next(packet)) {
    const uint64_t unixUs = packet.timestampUs - kBtsnoopEpochOffsetUs;
    Bytes block;
    AppendLe(block, 0, 4);  // Interface 0.
    AppendLe(block, unixUs >> 32, 4);
    AppendLe(block, unixUs & 0xFFFFFFFF, 4);
    AppendLe(block, packet.h4.size(), 4);
    AppendLe(block, packet.h4.size(), 4);
    block.insert(block.end(), packet.h4.begin(), packet.h4.end());
    AppendBlock(file, 6, block);
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

struct Replay {
  size_t count = 0;
  std::vector<std::string> reports;  // Event bytes, offset and frame, in timeline order.
  std::vector<std::string> commands;
  std::optional<CaptureTime> time;
};

Replay Played(const std::string& path) {
  Replay replay;
  const ScenarioLoad load = LoadScenario(path);
  EXPECT_NE(load.scenario, nullptr) << load.error;
  if (load.scenario == nullptr) return replay;
  EXPECT_EQ(load.warning, "") << path;
  replay.count = ReportCount(*load.scenario);
  replay.time = load.scenario->capture;
  ForEachReport(*load.scenario, [&replay](const TimedReport& report) {
    replay.reports.push_back(std::string(report.event.begin(), report.event.end()) + "@" +
                             std::to_string(report.offsetUs) + "#" + std::to_string(report.frame));
  });
  for (const TimedCommand& command : load.scenario->commands) {
    replay.commands.push_back(std::string(command.command.begin(), command.command.end()) + "@" +
                              std::to_string(command.offsetUs) + "#" +
                              std::to_string(command.frame));
  }
  return replay;
}

TEST(PcapCapture, EveryFormOfTheTestCaptureReplaysAsTheBtsnoop) {
  const Replay btsnoop = Played(SSC_TEST_CAPTURE);
  ASSERT_GT(btsnoop.count, 1000U);
  ASSERT_EQ(btsnoop.reports.size(), btsnoop.count);
  ASSERT_GT(btsnoop.commands.size(), 10U);
  const std::string& dir = testsupport::ProcessDir();
  const std::string h4 = dir + "simhub_h4.pcap";
  const std::string phdr = dir + "simhub_phdr.pcap";
  WritePcap(h4, DLT_BLUETOOTH_HCI_H4);
  WritePcap(phdr, DLT_BLUETOOTH_HCI_H4_WITH_PHDR);
  const std::string written = dir + "simhub_written.pcapng";
  WritePcapng(written);
  std::vector<std::string> paths = {h4, phdr, written};
  // What tshark's users save: Wireshark's own pcapng writer, when it is here.
  const std::string pcapng = dir + "simhub_editcap.pcapng";
  const std::string editcap = testsupport::FindOnPath("editcap");
  if (!editcap.empty() &&
      testsupport::RunChild({editcap, "-F", "pcapng", SSC_TEST_CAPTURE, pcapng}).status == 0) {
    paths.push_back(pcapng);
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const Replay replay = Played(path);
    EXPECT_EQ(replay.count, btsnoop.count);
    EXPECT_EQ(replay.reports, btsnoop.reports);
    EXPECT_EQ(replay.commands, btsnoop.commands);
    ASSERT_TRUE(replay.time.has_value());
    EXPECT_EQ(replay.time->firstFrameUs, btsnoop.time->firstFrameUs);
    EXPECT_EQ(replay.time->timelineStartUs, btsnoop.time->timelineStartUs);
  }
  for (const std::string& path : paths) std::remove(path.c_str());
}

TEST(PcapCapture, OtherFilesAreNamedAndCutOnesPlayWhatTheyHold) {
  const std::string& dir = testsupport::ProcessDir();
  const std::string h4 = dir + "simhub_whole.pcap";
  WritePcap(h4, DLT_BLUETOOTH_HCI_H4);
  const std::string whole = ReadAll(h4);
  const std::string ethernet = dir + "simhub_ethernet.pcap";
  {
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    pcap_dump_close(pcap_dump_open(dead, ethernet.c_str()));
    pcap_close(dead);
  }
  const struct {
    const char* label;
    std::string bytes;  // Empty: the file at `path` as written above.
    std::string path;
    const char* mentions;
    bool usable;
  } kCases[] = {
      {"ethernet", "", ethernet, "link type 1 (EN10MB, Ethernet) is not Bluetooth HCI H4", false},
      {"gzip", std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00", 8), dir + "simhub.pcap.gz",
       "gzip-compressed data", false},
      {"pcap_header_only", whole.substr(0, 20), dir + "simhub_short.pcap", "truncated", false},
      {"cut_mid_packet", whole.substr(0, whole.size() / 2 + 3), dir + "simhub_cut.pcap",
       "truncated", true},
      // No magic known, and no JSON: named as such, not as bad JSON.
      {"random_bytes", std::string("\x3F\xA1\x85\x97junk-\x07", 10), dir + "simhub_random.btsnoop",
       "binary data of no capture format known here: give a JSON scenario or a btsnoop", false},
      {"blank", std::string(" \n"), dir + "simhub_blank.btsnoop", "empty: give a JSON scenario",
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    if (!c.bytes.empty()) std::ofstream(c.path, std::ios::binary) << c.bytes;
    const ScenarioLoad load = LoadScenario(c.path);
    EXPECT_EQ(load.scenario != nullptr, c.usable);
    const std::string& message = c.usable ? load.warning : load.error;
    EXPECT_NE(message.find(c.mentions), std::string::npos) << message;
    EXPECT_EQ(message.rfind(c.path + ": ", 0), 0U) << message;
    if (load.scenario != nullptr) {
      size_t played = 0;
      ForEachReport(*load.scenario, [&played](const TimedReport&) { ++played; });
      EXPECT_GT(played, 0U);
      EXPECT_NE(message.find("replaying the " + std::to_string(played) + " reports"),
                std::string::npos)
          << message;
    }
    std::remove(c.path.c_str());
  }
  std::remove(h4.c_str());
}

// Each form of capture, cut while it is played: the play stops where the
// file now ends and says so, where a whole play says nothing.
TEST(CaptureCutWhilePlayed, ThePlayStopsAndSaysWhereTheFileEnded) {
  const std::string& dir = testsupport::ProcessDir();
  const std::string btsnoop = dir + "simhub_played.btsnoop";
  std::ofstream(btsnoop, std::ios::binary) << ReadAll(SSC_TEST_CAPTURE);
  const std::string pcap = dir + "simhub_played.pcap";
  WritePcap(pcap, DLT_BLUETOOTH_HCI_H4_WITH_PHDR);
  constexpr off_t kCutTo = 300000;  // Past the first window the btsnoop reader holds.
  for (const std::string& path : {btsnoop, pcap}) {
    SCOPED_TRACE(path);
    const std::string whole = ReadAll(path);
    const ScenarioLoad load = LoadScenario(path);
    ASSERT_NE(load.scenario, nullptr) << load.error;
    const size_t count = ReportCount(*load.scenario);
    size_t played = 0;
    ForEachReport(*load.scenario, [&played](const TimedReport&) { ++played; });
    EXPECT_EQ(played, count);
    EXPECT_EQ(load.scenario->streamFault->Text(), "");
    played = 0;
    {
      ReportReader reader(*load.scenario);
      ASSERT_NE(reader.Next(), nullptr);
      ASSERT_EQ(::truncate(path.c_str(), kCutTo), 0);
      for (played = 1; reader.Next() != nullptr;) ++played;
    }
    EXPECT_LT(played, count);
    const std::string fault = load.scenario->streamFault->Text();
    EXPECT_EQ(fault.rfind("the file ended early, at byte 300000 in frame ", 0), 0U) << fault;
    EXPECT_NE(fault.find(" (it had " + std::to_string(whole.size()) +
                         " bytes when opened); the replay stopped after " + std::to_string(played) +
                         " of its " + std::to_string(count) + " reports"),
              std::string::npos)
        << fault;
    std::remove(path.c_str());
  }
}

}  // namespace
}  // namespace simhub
