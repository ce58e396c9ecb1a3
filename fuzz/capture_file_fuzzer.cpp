// SPDX-License-Identifier: Apache-2.0
// Capture files as the tool opens them: written to a file and loaded by
// path, so the magic picks the reader and the btsnoop reader works a window
// at a time, as on a real capture.
//
// Input: a mode byte, then the file. Mode bit 0 clear: the file is the rest
// of the input as it is (btsnoop, pcap, pcapng or anything). Set: the rest
// is btsnoop records, put after a header (datalink 1002, or 1001 with mode
// bit 1) and after records of ACL data that end where the next two bytes
// say, within 64 KiB before the reader's first 256 KiB window ends, so the
// fuzzed records lie across window refills.
//
// Oracles: the file reader gives the packets the same bytes in memory
// give; a file that does not change plays every report and command the
// first read counted, with no fault.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "btsnoop.h"
#include "bytes.h"
#include "fuzz_input.h"
#include "fuzz_platform.h"
#include "scenario.h"

namespace {

constexpr size_t kRecordHeader = 24;

void AppendDataRecord(ble::Bytes& file, size_t packetSize) {
  ble::AppendBe32(file, static_cast<uint32_t>(packetSize));
  ble::AppendBe32(file, static_cast<uint32_t>(packetSize));
  ble::AppendBe32(file, 0);  // Sent data.
  ble::AppendBe32(file, 0);
  ble::AppendBe64(file, 0);
  file.push_back(0x02);  // ACL, in either datalink.
  file.resize(file.size() + packetSize - 1, 0);
}

// A btsnoop file whose fuzzed records start `before` bytes before the
// window's end (at least one record's header past the file header).
ble::Bytes ShiftedBtsnoop(FuzzInput& in, bool hciDatalink) {
  ble::Bytes file = {'b', 't', 's', 'n', 'o', 'o', 'p', 0};
  ble::AppendBe32(file, 1);
  ble::AppendBe32(file, hciDatalink ? 1001 : 1002);
  const size_t before = in.U16();
  const size_t target = ble::kBtsnoopReadWindow - before;
  while (file.size() < target) {
    const size_t left = target - file.size();
    // A record takes its header and a byte at least; a last one too short
    // to be a record is folded into the one before.
    size_t packet = std::min(left - kRecordHeader, ble::kLongestHciPacket);
    if (left - (kRecordHeader + packet) != 0 &&
        left - (kRecordHeader + packet) < kRecordHeader + 1) {
      packet -= kRecordHeader + 1;
    }
    AppendDataRecord(file, packet);
  }
  const std::vector<uint8_t> rest = in.Bytes(SIZE_MAX);
  file.insert(file.end(), rest.begin(), rest.end());
  return file;
}

std::string Packets(ble::PacketSource& source) {
  std::string text;
  ble::CapturedPacket packet;
  while (source.Next(packet)) {
    text += std::to_string(packet.frame) + (packet.received ? "<" : ">") +
            std::to_string(packet.timestampUs) + ":";
    text.append(packet.h4.begin(), packet.h4.end());
  }
  return text + "|" + source.Error();
}

void CheckPlay(const simhub::Scenario& scenario) {
  size_t reports = 0;
  simhub::ForEachReport(scenario, [&reports](const simhub::TimedReport&) { ++reports; });
  FUZZ_CHECK(reports == simhub::ReportCount(scenario));
  size_t commands = 0;
  simhub::CommandReader reader(scenario);
  for (simhub::TimedCommand command; reader.Next(command);) ++commands;
  FUZZ_CHECK(commands == simhub::CommandCount(scenario));
  FUZZ_CHECK(scenario.streamFault->Text().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t mode = in.Byte();
  const ble::Bytes file =
      (mode & 1) != 0 ? ShiftedBtsnoop(in, (mode & 2) != 0) : in.Bytes(SIZE_MAX);
  const int fd = ::memfd_create("capture", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(::write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size()));
  if (file.size() >= 8 &&
      std::string(file.begin(), file.begin() + 8) == std::string("btsnoop\0", 8)) {
    ble::BtsnoopReader memory(file.data(), file.size());
    ble::BtsnoopReader windowed(fd, file.size());
    FUZZ_CHECK(Packets(memory) == Packets(windowed));
  }
  const simhub::ScenarioLoad load = simhub::LoadScenario("/proc/self/fd/" + std::to_string(fd));
  if (load.scenario != nullptr) CheckPlay(*load.scenario);
  ::close(fd);
  return 0;
}
