// SPDX-License-Identifier: Apache-2.0
#include "capture_packets.h"

#include <algorithm>
#include <utility>

#include "adv_report.h"
#include "apcf_command.h"
#include "bytes.h"

namespace ble {

namespace {

constexpr uint8_t kH4Event = 0x04;

}  // namespace

// A command sent by the host whose parameter length agrees with the record.
bool IsSentCommand(const CapturedPacket& packet) {
  const Bytes& h4 = packet.h4;
  return !packet.received && h4.size() >= 4 && h4[0] == kH4Command && h4[3] == h4.size() - 4;
}

// A Command Complete (04 0E length packets opcode ...) of a vendor command,
// its length agreeing with the record.
bool IsVendorCommandComplete(const CapturedPacket& packet) {
  constexpr uint8_t kCommandComplete = 0x0E;
  constexpr uint8_t kVendorOgf = 0x3F;
  const Bytes& h4 = packet.h4;
  return packet.received && h4.size() >= 6 && h4[0] == kH4Event && h4[1] == kCommandComplete &&
         h4[2] == h4.size() - 3 && (h4[5] >> 2) == kVendorOgf;
}

void ReadCapture(PacketSource& source, bool keepReports, CaptureContents& capture,
                 CaptureSink* sink) {
  CapturedPacket packet;
  CapturedReportSplitter split;
  while (source.Next(packet)) {
    if (capture.records == 0) capture.firstTimestampUs = packet.timestampUs;
    ++capture.records;
    if (IsSentCommand(packet)) {
      CapturedCommand command{packet.timestampUs, packet.h4, packet.frame};
      if (sink != nullptr) {
        sink->Command(std::move(command));
      } else {
        capture.commands.push_back(std::move(command));
      }
      continue;
    }
    if (IsVendorCommandComplete(packet)) {
      const Bytes& h4 = packet.h4;
      CapturedAnswer answer{packet.timestampUs, LoadLe16(h4.data() + 4),
                            Bytes(h4.begin() + 6, h4.end()), packet.frame};
      if (sink != nullptr) {
        sink->Answer(std::move(answer));
      } else {
        capture.answers.push_back(std::move(answer));
      }
      continue;
    }
    const size_t events = split.Start(packet.h4.data(), packet.h4.size());
    if (events == 0) continue;
    if (capture.reportCount == 0) {
      capture.firstReportUs = capture.lastReportUs = packet.timestampUs;
      capture.firstReportFrame = packet.frame;
    }
    capture.lastReportUs = std::max(capture.lastReportUs, packet.timestampUs);
    capture.reportCount += events;
    if (!keepReports) continue;
    CapturedReport report{packet.timestampUs, {}, packet.frame};
    while (split.Next(report.event)) capture.reports.push_back(report);
  }
  capture.error = source.Error();
}

}  // namespace ble
