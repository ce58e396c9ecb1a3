// SPDX-License-Identifier: Apache-2.0
// Scenario sources: the shared btsnoop capture replayed through the hub, JSON
// scenarios, and the report and AD parsing they rest on.

#include "scenario.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "btsnoop.h"
#include "hex_text.h"
#include "simulated_hub.h"
#include "sns_client.pb.h"
#include "tavro_ble.pb.h"
#include "temp_dir.h"
#include "test_hex.h"

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.
namespace {

// The path comes from the build as a macro.
const char kCapture[] = SSC_TEST_CAPTURE;

// A file that cannot be opened gives an empty string without a test failure, so callers assert on
// the result before they rely on it.
std::string ReadAll(const std::string& path) {
  std::string out;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return out;
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) out.append(chunk, got);
  std::fclose(file);
  return out;
}

// Btsnoop fields are big-endian. The cast matters where char is signed: 0xFF would otherwise widen
// to -1 and overwrite the higher bytes. The caller makes sure that four bytes are there.
uint32_t Be32(const std::string& s, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(s[at + i]);
  return value;
}

// Counted straight from the file, without the parsers under test: extended
// reports, those whose AD holds manufacturer data of `company`, those whose
// AD holds 16-bit service data for `uuid`, and those
// without it delivered beside such a PDU of their advertiser: a scan response
// within 20 ms after its advertiser's last advertising PDU held it, a
// scannable advertising PDU whose scan response holds it and comes within
// 20 ms, before the advertiser's next advertising PDU.
struct CaptureCounts {
  // Single reports, not events: an event that carries three counts three.
  size_t reports = 0;
  size_t withServiceData = 0;
  size_t paired = 0;
  size_t withCompany = 0;
};

// An independent second opinion on the capture, walking records, then the reports in an event,
// then the AD structures in a report. It shares no code with the library, so a parsing mistake
// there cannot hide in the expected numbers. The company may be left at its default by callers
// that do not read withCompany.
CaptureCounts CountCapture(const std::string& file, uint16_t uuid, uint16_t company = 0xFFFF) {
  CaptureCounts counts;
  // What is remembered of one advertiser between its PDUs. `lastHeld` says whether its last
  // advertising PDU held the service data, and `waiting` that this PDU was scannable and did not.
  // `waitingSince` is the time of that PDU in either case, so both pairing rules measure from it.
  struct Advertiser {
    bool lastHeld = false;
    bool waiting = false;
    uint64_t waitingSince = 0;
  };
  std::map<std::string, Advertiser> advertisers;
  // The file header takes 16 bytes and a record header 24. The condition lets in a record whose
  // header is complete.
  for (size_t at = 16; at + 24 <= file.size();) {
    // The second field of the record header is the stored length, which is what leads to the next
    // record; the first is the original length.
    const size_t length = Be32(file, at + 4);
    const std::string packet = file.substr(at + 24, length);
    const uint64_t stamp = static_cast<uint64_t>(Be32(file, at + 16)) << 32 | Be32(file, at + 20);
    at += 24 + length;
    // H4 event (0x04), LE Meta (0x3E), subevent extended advertising report (0x0D). Byte 2 is the
    // event's length and plays no part here. Legacy report events are passed over.
    if (packet.size() < 5 || packet[0] != 0x04 || packet[1] != 0x3E || packet[3] != 0x0D) continue;
    // The first report follows five bytes: packet type, event code, length, subevent and report
    // count.
    size_t report = 5;
    for (int n = 0; n < static_cast<uint8_t>(packet[4]); ++n) {
      const auto eventType = static_cast<uint8_t>(packet[report]);
      // The low bit of the address type keeps a public and a random address with the same six
      // bytes apart, while the resolved identity types 2 and 3 fall together with 0 and 1.
      const std::string key =
          std::string(1, static_cast<char>(packet[report + 2] & 1)) + packet.substr(report + 3, 6);
      // The fixed part of an extended report is 24 bytes, the last of which is the data length.
      const size_t dataLength = static_cast<uint8_t>(packet[report + 23]);
      const std::string ad = packet.substr(report + 24, dataLength);
      report += 24 + dataLength;
      ++counts.reports;
      bool holds = false;
      bool ofCompany = false;
      // A structure's length byte counts its type and data but not itself, so the next one starts
      // at length + 1: a length of 3 moves on by 4. A length of 0 ends the significant part, and
      // must end the loop too.
      for (size_t i = 0; i + 1 < ad.size() && ad[i] != 0; i += 1U + static_cast<uint8_t>(ad[i])) {
        // A length of at least 3 leaves room for the type and the two-byte company, which is
        // stored low byte first. Both sides of the first comparison are plain char, so 0xFF
        // matches whether or not char is signed.
        if (ad[i + 1] == '\xFF' && static_cast<uint8_t>(ad[i]) >= 3 && i + 3 < ad.size() &&
            static_cast<uint8_t>(ad[i + 2]) == (company & 0xFF) &&
            static_cast<uint8_t>(ad[i + 3]) == (company >> 8)) {
          ofCompany = true;
        }
        // Type 0x16 is service data with a 16-bit UUID, again low byte first: 0xFE2C stands as 2C
        // FE.
        if (ad[i + 1] == 0x16 && static_cast<uint8_t>(ad[i]) >= 3 && i + 3 < ad.size() &&
            static_cast<uint8_t>(ad[i + 2]) == (uuid & 0xFF) &&
            static_cast<uint8_t>(ad[i + 3]) == (uuid >> 8)) {
          holds = true;
        }
      }
      counts.withServiceData += holds ? 1 : 0;
      counts.withCompany += ofCompany ? 1 : 0;
      Advertiser& advertiser = advertisers[key];
      if ((eventType & 0x08) != 0) {  // A scan response.
        // For an address with no advertising PDU yet, waitingSince is 0 and the difference is the
        // whole timestamp, which is far above 20000 microseconds, so a lone scan response is not
        // paired.
        const bool recent = stamp - advertiser.waitingSince <= 20000;
        // Here it is the earlier advertising PDU that is counted, being delivered because its
        // response matched. The next line counts the response itself. `holds` is opposite in the
        // two, so a response adds one at most.
        if (advertiser.waiting && holds && recent) ++counts.paired;
        if (!holds && advertiser.lastHeld && recent) ++counts.paired;
        // A response settles the wait, so a second one cannot count the same advertising PDU
        // again.
        advertiser.waiting = false;
      } else {
        advertiser.lastHeld = holds;
        // Bit 1 of the event type means scannable. A PDU that cannot be scanned gets no response,
        // and one that holds the data already matched by itself.
        advertiser.waiting = (eventType & 0x02) != 0 && !holds;
        advertiser.waitingSince = stamp;
      }
    }
  }
  return counts;
}

// The message is nested: the command is serialized by the caller and travels as an opaque payload
// inside the request envelope, with the id saying what it is.
std::string Request(uint32_t msgId, const std::string& payload) {
  sns_client_request_msg request;
  request.set_msg_id(msgId);
  request.mutable_request()->set_payload(payload);
  return request.SerializeAsString();
}

// Reports delivered, and of those the ones passed as the other PDU of a
// matched advertiser.
struct Delivered {
  // otherPdu counts a part of reports, so the difference is the number that matched by their own
  // data.
  size_t reports = 0;
  size_t otherPdu = 0;
};

// With `rawCommands` sent as HCI sends before the scan start, each answered
// with no event.
Delivered ReplayCount(const std::shared_ptr<const Scenario>& scenario, const Bytes& filterPacket,
                      const std::vector<Bytes>& rawCommands = {}) {
  // A new hub for each call, so filters set in one replay do not reach the next.
  SimulatedHub hub({scenario, 1.0, 8, false});
  for (const Bytes& command : rawCommands) {
    tavro_ble_hci_send_cmd hci;
    hci.set_data(command.data(), command.size());
    EXPECT_TRUE(hub.HandleRequest(Request(603, hci.SerializeAsString())).empty()) << ToHex(command);
  }
  tavro_ble_scan_start_cmd start;
  start.mutable_settings()->set_scan_mode(0);
  // An empty packet stands for a scan without filters, where the hub should pass everything.
  if (!filterPacket.empty()) {
    start.add_filters()->mutable_hci_cmd()->set_data(filterPacket.data(), filterPacket.size());
  }
  start.set_filter_count(static_cast<uint32_t>(start.filters_size()));
  const std::vector<std::string> started =
      hub.HandleRequest(Request(610, start.SerializeAsString()));
  sns_client_event_msg answer;
  // The emptiness test comes first and short-circuits, which keeps started[0] from being read when
  // there is no answer.
  EXPECT_TRUE(!started.empty() && answer.ParseFromString(started[0]));
  tavro_ble_scan_start_evt status;
  EXPECT_TRUE(answer.events_size() == 1 && status.ParseFromString(answer.events(0).payload()));
  EXPECT_EQ(status.status(), kStartOk);
  Delivered delivered;
  // Poll is handed a time a day ahead, so the capture's minutes are due at once and the test does
  // not wait for them.
  const Clock::time_point end = Clock::now() + std::chrono::hours(24);
  // Polled until nothing is due any more, since one call need not return the whole rest of the
  // replay.
  while (hub.NextDue()) {
    std::vector<std::vector<ReportOrigin>> origins;
    for (const std::string& bytes : hub.Poll(end, &origins)) {
      sns_client_event_msg envelope;
      envelope.ParseFromString(bytes);
      tavro_ble_adv_evt results;
      results.ParseFromString(envelope.events(0).payload());
      // Adds the count the message states, as an envelope may carry several reports.
      delivered.reports += results.event_count();
    }
    for (const auto& event : origins) {
      for (const ReportOrigin& origin : event) {
        // Origins run beside the delivered reports and say why each was passed, which the
        // envelopes themselves are not asked for here.
        delivered.otherPdu += origin.reason == PassReason::kOtherPdu ? 1 : 0;
      }
    }
  }
  return delivered;
}

TEST(CaptureReplay, DeliversEveryReportAndExactlyTheServiceDataAdvertisers) {
  const std::string file = ReadAll(kCapture);
  ASSERT_FALSE(file.empty()) << kCapture;
  const CaptureCounts counts = CountCapture(file, 0xFE2C);
  // Together these two ensure that the filter has something to pass and something to drop;
  // otherwise the exact comparison below could succeed with a filter that does nothing.
  ASSERT_GT(counts.withServiceData, 0U);
  ASSERT_LT(counts.withServiceData, counts.reports);

  const ScenarioLoad load = LoadScenario(kCapture);
  ASSERT_NE(load.scenario, nullptr) << load.error;
  EXPECT_EQ(ReportCount(*load.scenario), counts.reports);
  EXPECT_TRUE(load.scenario->reports.empty()) << "read as played, not held";
  // No loop, so ReplayCount comes to an end and sees each report once.
  EXPECT_EQ(load.scenario->loopPeriodUs, 0U);
  EXPECT_GT(ScenarioLengthUs(*load.scenario), 60U * 1000 * 1000) << "capture times kept";

  EXPECT_EQ(ReplayCount(load.scenario, {}).reports, counts.reports);
  // The library's packet for service data UUID 0xFE2C, no data pattern.
  const Bytes fe2c = {0x01, 0x57, 0xFD, 0x07, 0x07, 0x00, 0x01, 0x2C, 0xFE, 0xFF, 0xFF};
  const Delivered matched = ReplayCount(load.scenario, fe2c);
  // Reports passed as the other PDU are taken off first, leaving those whose own data must hold
  // the UUID.
  EXPECT_EQ(matched.reports - matched.otherPdu, counts.withServiceData);
  EXPECT_GT(counts.paired, 0U);
  EXPECT_EQ(matched.otherPdu, counts.paired) << "the other PDUs of matched advertisers";
}

// The reports of an advertising-results envelope; none for another event.
std::vector<std::string> ReportsOf(const std::string& envelope) {
  sns_client_event_msg event;
  std::vector<std::string> reports;
  // The message id is checked before the payload is parsed, because protobuf bytes do not name
  // their type and another event's payload might parse as results.
  if (!event.ParseFromString(envelope) || event.events_size() != 1 ||
      event.events(0).msg_id() != TAVRO_BLE_MSG_ID_ADV_RESULTS) {
    return reports;
  }
  tavro_ble_adv_evt results;
  results.ParseFromString(event.events(0).payload());
  for (const tavro_ble_hci_event& report : results.events()) reports.push_back(report.data());
  return reports;
}

// A scan start with one filter: service data UUID 0xFE2C, no pattern.
std::string ServiceDataStart() {
  // An H4 command (01) with opcode 0xFD57 sent low byte first and 7 parameter bytes: sub-command
  // 07, action 00, filter index 01, the UUID as 2C FE, and a mask of FF FF that makes its 16 bits
  // count.
  const Bytes fe2c = {0x01, 0x57, 0xFD, 0x07, 0x07, 0x00, 0x01, 0x2C, 0xFE, 0xFF, 0xFF};
  tavro_ble_scan_start_cmd start;
  start.mutable_settings()->set_scan_mode(0);
  start.add_filters()->mutable_hci_cmd()->set_data(fe2c.data(), fe2c.size());
  start.set_filter_count(1);
  return Request(610, start.SerializeAsString());
}

// Reports the hub still held when a scan stops, or when a second scan start
// restarts its timeline, come first in the answer, byte for byte as heard,
// and none is lost: the timeline they pointed into is gone once the scan
// restarts.
TEST(CaptureReplay, AStopOrRestartDeliversWhatTheScanHeldIntact) {
  // First a reference order of matching reports is recorded. Then a scan is ended at a moment when
  // reports are held back, and what came before plus what the answer carries must be a prefix of
  // that reference.
  const ScenarioLoad load = LoadScenario(kCapture);
  ASSERT_NE(load.scenario, nullptr) << load.error;
  std::vector<std::string> expected;
  {
    // A hub of its own, used up in this block; the hubs under test start fresh below.
    SimulatedHub hub({load.scenario, 1e9, 8, false});
    hub.HandleRequest(ServiceDataStart());
    const Clock::time_point end = Clock::now() + std::chrono::hours(24);
    // 2000 is a floor and not an exact count, as the last poll's reports are kept in full. It only
    // has to exceed what is delivered before the scan ends, which is asserted later.
    while (expected.size() < 2000 && hub.NextDue()) {
      for (const std::string& envelope : hub.Poll(end)) {
        for (std::string& report : ReportsOf(envelope)) expected.push_back(std::move(report));
      }
    }
  }
  const struct {
    const char* name;
    // The stop request's payload is given as raw protobuf: field 1 as a varint with the value 1.
    std::string request;
  } kEnds[] = {{"restart", ServiceDataStart()}, {"stop", Request(611, "\x08\x01")}};
  for (const auto& end : kEnds) {
    SCOPED_TRACE(end.name);
    // The first moment the hub holds, behind a PDU that waits for its scan
    // response, a report that passed: a fresh hub played to each millisecond.
    std::vector<std::string> delivered;
    std::vector<std::string> answer;
    std::vector<std::vector<ReportOrigin>> origins;
    // An answer with a single message is the status alone, meaning that the held PDU had no passed
    // report behind it. The search then goes on to the next millisecond, up to 20 seconds into the
    // capture.
    for (int ms = 1; ms < 20000 && answer.size() < 2; ++ms) {
      // The request ends or restarts the scan, so a hub cannot be reused for the next attempt.
      SimulatedHub hub({load.scenario, 1.0, 8, false});
      const Clock::time_point start = Clock::now();
      hub.HandleRequest(ServiceDataStart());
      delivered.clear();
      // Polls the same instant again until it yields nothing, so that what stays in the hub is
      // truly held and not just left for another call.
      for (bool more = true; more;) {
        more = false;
        // The instant is computed from `start` and passed in, so stepping through the milliseconds
        // needs no sleeping.
        for (const std::string& envelope : hub.Poll(start + std::chrono::milliseconds(ms))) {
          more = true;
          for (std::string& report : ReportsOf(envelope)) delivered.push_back(std::move(report));
        }
      }
      // With nothing held there is nothing to flush, and `answer` stays short, which keeps the
      // loop going.
      if (!hub.HoldingReports()) continue;
      origins.clear();
      answer = hub.HandleRequest(end.request, &origins);
      // The request must leave nothing behind, or those reports would be lost or appear in the
      // restarted scan.
      EXPECT_FALSE(hub.HoldingReports());
    }
    ASSERT_GE(answer.size(), 2U) << "no passed report was held";
    const size_t before = delivered.size();
    // Runs to the last message but one; the final message is the request's status.
    for (size_t i = 0; i + 1 < answer.size(); ++i) {
      const std::vector<std::string> reports = ReportsOf(answer[i]);
      ASSERT_FALSE(reports.empty()) << "answer " << i << " is not advertising results";
      // Checked before origins[i] is used, and likewise the inner sizes before origins[i][j].
      ASSERT_LT(i, origins.size());
      ASSERT_EQ(origins[i].size(), reports.size());
      for (size_t j = 0; j < reports.size(); ++j) {
        // The origins are read after the restart or stop, so stale bytes would show up here as a
        // difference from the report that was sent.
        EXPECT_EQ(Bytes(reports[j].begin(), reports[j].end()), origins[i][j].event);
        delivered.push_back(reports[j]);
      }
    }
    EXPECT_TRUE(ReportsOf(answer.back()).empty()) << "the request's status comes last";
    ASSERT_GT(delivered.size(), before) << "the held reports were not delivered";
    // Guards the indexing in the loop below.
    ASSERT_LE(delivered.size(), expected.size());
    // Comparing position by position catches a lost, a repeated and a reordered report alike,
    // which a comparison of counts would not.
    for (size_t i = 0; i < delivered.size(); ++i) {
      EXPECT_EQ(delivered[i], expected[i]) << "report " << i;
    }
  }
}

// A manufacturer filter sent raw, as a phone's stack sends one: filtering
// parameters for index 3 (manufacturer data, immediate), then the pattern.
TEST(CaptureReplay, AManufacturerFilterSentRawDeliversExactlyThatCompany) {
  const std::string file = ReadAll(kCapture);
  ASSERT_FALSE(file.empty()) << kCapture;
  constexpr uint16_t kMicrosoftId = 0x0006;
  const CaptureCounts counts = CountCapture(file, 0xFE2C, kMicrosoftId);
  // A healthy number of matches on one side and some other reports on the other, so neither an
  // all-passing nor an all-dropping filter can satisfy the final equality.
  ASSERT_GT(counts.withCompany, 100U);
  ASSERT_LT(counts.withCompany, counts.reports);

  const ScenarioLoad load = LoadScenario(kCapture);
  ASSERT_NE(load.scenario, nullptr) << load.error;
  // The length 0x10 covers the 16 bytes that follow. After the sub-command, action and index come
  // the selected features, 2000, which is 0x0020 low byte first.
  const Bytes parameters = Hex("0157fd10 01 00 03 2000 0000 00 80 00 0000 00 80 0000");
  // Sub-command 06 for the same index 3, then company 0x0006 low byte first and a mask of ffff.
  // Both commands must use one index, or the parameters would apply to a filter without this
  // pattern.
  const Bytes pattern = Hex("0157fd07 06 00 03 0600 ffff");
  // The scan start itself carries no filter, so the two raw commands are all that can narrow the
  // result.
  EXPECT_EQ(ReplayCount(load.scenario, {}, {parameters, pattern}).reports, counts.withCompany);
}

TEST(CaptureReplay, SplitsMultiReportEventsOfBothKinds) {
  AdvReport a;
  // The second report is a copy that differs in RSSI alone, so a split that mixed the two up would
  // be caught by that value.
  a.address = {1, 2, 3, 4, 5, 6};
  a.rssi = -40;
  AppendAdStructure(a.data, kAdCompleteName, {'A'});
  AdvReport b = a;
  b.rssi = -50;
  for (bool extended : {false, true}) {
    a.extended = b.extended = extended;
    Bytes one = EncodeReportEvent(a);
    const Bytes two = EncodeReportEvent(b);
    // Two reports in one event: count 2, then both reports' bytes.
    Bytes both = one;
    // The second event's first five bytes are left out: packet type, event code, length, subevent
    // and count belong to the event and not to the report.
    both.insert(both.end(), two.begin() + 5, two.end());
    both[4] = 2;
    // The length byte covers what follows the first three bytes, so it is set after the second
    // report has been added.
    both[2] = static_cast<uint8_t>(both.size() - 3);
    const std::vector<Bytes> split = SplitReportEvent(both.data(), both.size());
    ASSERT_EQ(split.size(), 2U) << extended;
    // A split report must be a complete event again, with count 1 and its own length, hence the
    // equality with the events as first encoded.
    EXPECT_EQ(split[0], one);
    EXPECT_EQ(split[1], two);
    const std::vector<AdvReport> parsed = ParseReportEvent(split[1].data(), split[1].size());
    ASSERT_EQ(parsed.size(), 1U);
    EXPECT_EQ(parsed[0].rssi, -50);
    EXPECT_EQ(parsed[0].address, a.address);
    EXPECT_EQ(parsed[0].data, a.data);
    both.pop_back();  // Truncated: nothing, rather than a guess.
    // The length is corrected after the byte is removed, so the event header is consistent and the
    // shortfall lies in the last report itself.
    both[2] = static_cast<uint8_t>(both.size() - 3);
    EXPECT_TRUE(SplitReportEvent(both.data(), both.size()).empty());
  }
}

TEST(CaptureReplay, BadFilesGiveErrors) {
  const std::string file = ReadAll(kCapture);
  ASSERT_GT(file.size(), 5000U);
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  // Ten bytes are fewer than the 16 of the file header.
  EXPECT_FALSE(ParseBtsnoop(bytes, 10).error.empty());
  std::string badMagic = file.substr(0, 100);
  badMagic[0] = 'X';
  EXPECT_FALSE(ParseBtsnoop(reinterpret_cast<const uint8_t*>(badMagic.data()), badMagic.size())
                   .error.empty());
  // A cut file gives an error and the reports before the cut together, so a caller must not treat
  // an error as meaning no contents.
  const CaptureContents cut = ParseBtsnoop(bytes, file.size() / 2);
  EXPECT_FALSE(cut.error.empty());
  EXPECT_GT(cut.reports.size(), 0U) << "reports before the cut are kept";
  // Exactly the header and no record: a well-formed file with nothing to play gives no scenario.
  EXPECT_EQ(ScenarioFromBtsnoop(bytes, 16).scenario, nullptr);
}

TEST(CaptureReplay, CutCapturesPlayWhatTheyHoldWithAWarning) {
  const std::string file = ReadAll(kCapture);
  const std::string whole = testsupport::ProcessDir() + "simhub_whole.btsnoop";
  std::ofstream(whole, std::ios::binary) << file;
  // The intact file gives the upper bound for the cut ones, and shows that a warning comes from
  // the cut.
  const ScenarioLoad full = LoadScenario(whole);
  ASSERT_NE(full.scenario, nullptr) << full.error;
  EXPECT_EQ(full.warning, "");
  // The first record's length field claims 4 GiB - 1.
  std::string huge = file;
  // The first record starts at byte 16 and its stored length lies 4 bytes in, so bytes 20 to 23
  // are the field.
  for (size_t i = 20; i < 24; ++i) huge[i] = '\xFF';
  const struct {
    const char* label;
    std::string bytes;
    const char* mentions;  // In the warning, or in the error when nothing is usable.
    bool usable;
  } kCases[] = {
      {"cut_mid_record", file.substr(0, file.size() - 5), "truncated record at byte ", true},
      {"cut_mid_header", file.substr(0, file.size() / 2), "at byte ", true},
      {"claims_4_GiB", huge, "truncated record at byte 16: it claims 4294967295 bytes", false},
  };
  for (const auto& c : kCases) {
    const std::string path = testsupport::ProcessDir() + "simhub_cut.btsnoop";
    std::ofstream(path, std::ios::binary) << c.bytes;
    const ScenarioLoad load = LoadScenario(path);
    EXPECT_EQ(load.scenario != nullptr, c.usable) << c.label;
    // Where the scenario is usable the text is a warning; otherwise it is the error.
    const std::string& message = c.usable ? load.warning : load.error;
    EXPECT_NE(message.find(c.mentions), std::string::npos) << c.label << ": " << message;
    if (load.scenario != nullptr) {
      // The count announced at loading, the reports actually played and the number in the warning
      // must agree, although the damaged record is met anew when the file is replayed.
      const size_t kept = ReportCount(*load.scenario);
      EXPECT_GT(kept, 0U) << c.label;
      EXPECT_LE(kept, ReportCount(*full.scenario)) << c.label;
      size_t played = 0;
      ForEachReport(*load.scenario, [&played](const TimedReport&) { ++played; });
      EXPECT_EQ(played, kept) << c.label << ": the replay stops where the first pass did";
      EXPECT_NE(message.find("replaying the " + std::to_string(kept) + " reports"),
                std::string::npos)
          << c.label << ": " << message;
    }
    std::remove(path.c_str());
  }
  std::remove(whole.c_str());
}

TEST(ScenarioFiles, OnlyRegularFilesWithinTheLimits) {
  const std::string fifo = testsupport::ProcessDir() + "simhub_scenario_fifo";
  ::unlink(fifo.c_str());
  // The path is unlinked first because mkfifo fails on an existing one, such as a leftover from an
  // aborted run.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Sparse: the size is refused from the file's metadata, before reading.
  const auto sparse = [](const char* name, const std::string& head, size_t size) {
    // Writes the head, then extends the file to `size`. The extension reads as zeros and on most
    // file systems takes no disk space, which makes a very large file cheap.
    std::string path = testsupport::ProcessDir() + name;
    std::ofstream(path, std::ios::binary) << head;
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    return path;
  };
  // One byte over the limit, the smallest size that must be refused.
  const std::string bigJson = sparse("simhub_big.json", "{", kMaxJsonScenarioBytes + 1);
  // A capture has no size limit: this one, 256 MiB of records of the
  // longest packet (ACL data of nothing), is read to its end.
  constexpr size_t kLongRecord = 24 + kLongestHciPacket;
  // The header plus a whole number of records, so the file ends on a record boundary. Any other
  // size would bring a truncation message instead of the one expected below.
  constexpr size_t kBigCapture = 16 + ((size_t{256} << 20) / kLongRecord + 1) * kLongRecord;
  const std::string bigCapture =
      sparse("simhub_big.btsnoop", std::string("btsnoop\0\0\0\0\1\0\0\x03\xEA", 16), kBigCapture);
  {
    // The original and stored lengths, both 0x00010004 = 65540 in big-endian: one packet type
    // byte, four of ACL header and 65535 of data. The length argument is needed because the
    // literal begins with a NUL.
    const std::string header("\0\x01\0\x04\0\x01\0\x04", 8);  // The longest packet, twice.
    // Opened for reading as well as writing; writing alone would empty the file that was just
    // extended.
    std::fstream file(bigCapture, std::ios::binary | std::ios::in | std::ios::out);
    // Touches just the two length fields of each record. The remaining header and the packet stay
    // zero and unwritten.
    for (size_t at = 16; at < kBigCapture; at += kLongRecord) {
      file.seekp(static_cast<std::streamoff>(at));
      file.write(header.data(), static_cast<std::streamsize>(header.size()));
    }
  }
  const struct {
    std::string path;
    const char* mentions;
  } kCases[] = {
      {"/dev/zero", "not a regular file"},  // Would grow until memory runs out.
      {fifo, "not a regular file"},         // No writer: would block.
      {"/", "not a regular file"},
      {"/nonexistent/s.json", "No such file or directory"},
      {bigJson, "larger than the 8 MiB a JSON scenario may have"},
      {bigCapture, "capture holds no advertising reports"},
  };
  // Each refusal must start with the path it concerns, so a user with several files can tell which
  // one is meant.
  for (const auto& c : kCases) {
    const ScenarioLoad load = LoadScenario(c.path);
    EXPECT_EQ(load.scenario, nullptr) << c.path;
    EXPECT_EQ(load.error.rfind(c.path + ": ", 0), 0U) << load.error;
    EXPECT_NE(load.error.find(c.mentions), std::string::npos) << c.path << ": " << load.error;
  }
  // Removes the files made here and leaves the system paths of the table alone.
  for (const std::string& path : {fifo, bigJson, bigCapture}) std::remove(path.c_str());
}

// The host's APCF commands in the capture, read straight from the file: each
// with its offset from the first report (0 before it).
TEST(CaptureReplay, KeepsTheHostsApcfCommandsOnTheReportsTimeline) {
  const std::string file = ReadAll(kCapture);
  ASSERT_FALSE(file.empty()) << kCapture;
  // The 64-bit timestamp as two big-endian halves, at 16 and 20 within the record header.
  const auto stamp = [&file](size_t at) {
    return static_cast<uint64_t>(Be32(file, at + 16)) << 32 | Be32(file, at + 20);
  };
  // Zero means that no report has been seen yet, which works because a real timestamp is far from
  // 0.
  uint64_t firstReport = 0;
  std::vector<std::pair<uint64_t, std::string>> commands;
  std::vector<uint64_t> frames;
  std::vector<uint64_t> answered;  // The frames of the APCF Command Completes, in order.
  uint64_t frame = 0;
  // Frames are numbered from 1, counting each record whatever it holds, as the loader's frame
  // numbers are compared with these.
  for (size_t at = 16; at + 24 <= file.size(); at += 24 + Be32(file, at + 4)) {
    ++frame;
    const std::string packet = file.substr(at + 24, Be32(file, at + 4));
    // Either kind of advertising report starts the timeline, legacy (0x02) or extended (0x0D).
    if (firstReport == 0 && packet.size() > 3 && packet.compare(0, 2, "\x04\x3E") == 0 &&
        (packet[3] == 0x02 || packet[3] == 0x0D)) {
      firstReport = stamp(at);
    }
    // A command packet with opcode 0xFD57, low byte first.
    if (packet.compare(0, 3, "\x01\x57\xFD") == 0) {
      commands.emplace_back(stamp(at), packet);
      frames.push_back(frame);
    }
    // In a Command Complete the opcode comes after the packet type, event code, length and the
    // number of packets allowed, so it starts at byte 4.
    if (packet.size() > 6 && packet.compare(0, 2, "\x04\x0E") == 0 &&
        packet.compare(4, 2, "\x57\xFD") == 0) {
      answered.push_back(frame);
    }
  }
  // Each command takes effect where the controller answers it.
  ASSERT_EQ(answered.size(), frames.size());
  // Pins the number for this capture, so a change to the file or to the matching above is noticed
  // instead of being compared with itself.
  ASSERT_EQ(commands.size(), 112U);
  const ScenarioLoad load = LoadScenario(kCapture);
  ASSERT_NE(load.scenario, nullptr) << load.error;
  const std::vector<TimedCommand>& kept = load.scenario->commands;
  ASSERT_EQ(kept.size(), commands.size());
  size_t beforeTheFirstReport = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    SCOPED_TRACE(i);
    const uint64_t at = commands[i].first;
    beforeTheFirstReport += at < firstReport ? 1 : 0;
    // Commands sent before the first report are moved to offset 0. The plain difference is
    // unsigned and would wrap to a huge offset for them.
    EXPECT_EQ(kept[i].offsetUs, at < firstReport ? 0 : at - firstReport);
    // The pairing is by position: the command at index i belongs to the answer at index i. The
    // next check confirms that the answer lies later in the file.
    EXPECT_EQ(kept[i].frame, answered[i]);
    EXPECT_GT(answered[i], frames[i]);
    EXPECT_EQ(std::string(kept[i].command.begin(), kept[i].command.end()), commands[i].second);
  }
  // With the line after it, this shows that the capture holds commands on both sides of the first
  // report, so both branches of the offset rule were used.
  EXPECT_GT(beforeTheFirstReport, 0U);
  EXPECT_LT(beforeTheFirstReport, kept.size());
  // The same commands read again from the file as the replay reaches them,
  // and from the capture held whole.
  const ScenarioLoad held =
      ScenarioFromBtsnoop(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  ASSERT_NE(held.scenario, nullptr) << held.error;
  ASSERT_NE(load.scenario->commandStream, nullptr);
  EXPECT_EQ(CommandCount(*load.scenario), kept.size());
  EXPECT_EQ(LastCommandOffsetUs(*load.scenario), kept.back().offsetUs);
  // Reads the commands in a second pass, apart from the list kept with the scenario.
  CommandReader reader(*load.scenario);
  TimedCommand read{0, {}};
  for (size_t i = 0; i < kept.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(reader.Next(read));
    // Compares both other sources, the stream and the capture held in memory, with the kept list,
    // which was itself checked against the file above.
    for (const TimedCommand* other :
         {static_cast<const TimedCommand*>(&read), &held.scenario->commands.at(i)}) {
      EXPECT_EQ(other->offsetUs, kept[i].offsetUs);
      EXPECT_EQ(other->frame, kept[i].frame);
      EXPECT_EQ(other->command, kept[i].command);
    }
  }
  // The stream has to end exactly where the list does, not merely begin with the same commands.
  EXPECT_FALSE(reader.Next(read));
}

TEST(CaptureReplay, WrittenTraceReadsBack) {
  const std::string path = testsupport::ProcessDir() + "simhub_trace.btsnoop";
  const std::shared_ptr<const Scenario> scenario = DefaultScenario();
  {
    // The inner block destroys the writer before the file is read back, so nothing is left in its
    // buffers.
    BtsnoopWriter writer;
    ASSERT_TRUE(writer.Open(path));
    writer.Write({0x01, 0x57, 0xFD, 0x03, 0x05, 0x00, 0x00}, false, 1000);  // A command: skipped.
    for (const TimedReport& report : scenario->reports)
      writer.Write(report.event, true, 2000 + report.offsetUs);
  }
  const std::string file = ReadAll(path);
  const CaptureContents capture =
      ParseBtsnoop(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  EXPECT_TRUE(capture.error.empty()) << capture.error;
  // The extra one is the command, which counts as a record though it yields no report.
  EXPECT_EQ(capture.records, scenario->reports.size() + 1);
  ASSERT_EQ(capture.reports.size(), scenario->reports.size());
  for (size_t i = 0; i < capture.reports.size(); ++i) {
    EXPECT_EQ(capture.reports[i].event, scenario->reports[i].event);
    // Times are compared relative to the first report, since the absolute value in the file
    // depends on where the writer starts its clock. This expects the scenario's first report at
    // offset 0.
    EXPECT_EQ(capture.reports[i].timestampUs - capture.reports[0].timestampUs,
              scenario->reports[i].offsetUs);
  }
  std::remove(path.c_str());
}

TEST(JsonScenario, LoadsTheExampleFile) {
  const ScenarioLoad load = LoadScenario(SIMHUB_SCENARIO_DIR "/office.json");
  ASSERT_NE(load.scenario, nullptr) << load.error;
  EXPECT_EQ(load.scenario->name, "office");
  // The period in microseconds, so the example file's round is one second.
  EXPECT_EQ(load.scenario->loopPeriodUs, 1000000U);
  // 1 s round: 10 + 4 + 2 + 5 + 10 reports.
  EXPECT_EQ(load.scenario->reports.size(), 31U);
  size_t named = 0;
  for (const TimedReport& report : load.scenario->reports) {
    // Picked out by its complete name, which means that the name must have survived encoding into
    // the AD structure and parsing back.
    if (report.ad.completeName == "Long Range Sensor Node 7") {
      ++named;
      // Byte 3 of the event is the subevent code, here the one for extended reports.
      EXPECT_EQ(report.event[3], kSubeventExtendedReport);
      ASSERT_EQ(report.ad.services128.size(), 1U);
      EXPECT_EQ(FormatUuid(report.ad.services128[0].ToBytes()),
                "6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
    }
  }
  // Also keeps the checks inside the loop from being skipped unnoticed, should no report carry the
  // name.
  EXPECT_EQ(named, 2U);
}

// `label` becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores. `mentions` is a fragment the error has to contain, usually the path of the
// offending field.
struct JsonErrorCase {
  const char* label;
  const char* text;
  const char* mentions;
};

class JsonErrors : public testing::TestWithParam<JsonErrorCase> {};

TEST_P(JsonErrors, NameTheProblem) {
  // Goes in by text, below the file handling, so these errors have no file path in front.
  const ScenarioLoad load = LoadScenarioJson(GetParam().text);
  EXPECT_EQ(load.scenario, nullptr);
  EXPECT_NE(load.error.find(GetParam().mentions), std::string::npos) << load.error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonErrors,
    testing::Values(
        JsonErrorCase{"not_json", "{\"devices\": [", "not valid JSON"},
        JsonErrorCase{"not_object", "[1, 2]", "expected a JSON object"},
        JsonErrorCase{"no_devices", "{}", "scenario.devices"},
        JsonErrorCase{"no_address", "{\"devices\": [{}]}", "address"},
        JsonErrorCase{"short_address", "{\"devices\": [{\"address\": \"C0:11\"}]}",
                      "devices[0].address"},
        JsonErrorCase{"bad_uuid",
                      "{\"devices\": [{\"address\": \"C0:11:22:33:44:55\", \"uuids\": [\"18\"]}]}",
                      "devices[0].uuids"},
        JsonErrorCase{"rssi_range",
                      "{\"devices\": [{\"address\": \"C0:11:22:33:44:55\", \"rssi\": 99}]}",
                      "devices[0].rssi"},
        JsonErrorCase{"name_type",
                      "{\"devices\": [{\"address\": \"C0:11:22:33:44:55\", \"name\": 7}]}",
                      "devices[0].name"},
        JsonErrorCase{"bad_hex",
                      "{\"devices\": [{\"address\": \"C0:11:22:33:44:55\", \"adv_data\": \"0g\"}]}",
                      "adv_data"},
        JsonErrorCase{"too_long",
                      "{\"devices\": [{\"address\": \"C0:11:22:33:44:55\", \"name\": "
                      "\"a name far longer than thirty-one bytes\"}]}",
                      "exceeds"},
        JsonErrorCase{"loop_type", "{\"loop\": 1, \"devices\": []}", "scenario.loop"},
        // Unknown keys, a typo more often than not, named with their path.
        JsonErrorCase{"unknown_root_key", "{\"devices\": [], \"periode_ms\": 5}",
                      "scenario.periode_ms: unknown key"},
        JsonErrorCase{"unknown_device_key",
                      "{\"devices\": [{\"address\": \"C0:11:22:33:44:55\", \"colour\": 1}]}",
                      "devices[0].colour: unknown key"},
        JsonErrorCase{"unknown_service_data_key",
                      "{\"devices\": [{\"address\": \"C0:11:22:33:44:55\", \"service_data\": "
                      "[{\"uuid\": \"FEAA\", \"dat\": \"00\"}]}]}",
                      "devices[0].service_data[0].dat: unknown key"},
        // A key given twice: the first value would be dropped unseen.
        JsonErrorCase{"root_key_twice", "{\"loop\": false, \"devices\": [], \"loop\": true}",
                      "scenario.loop: key given twice"},
        JsonErrorCase{"device_key_twice",
                      "{\"devices\": [{\"address\": \"C0:11:22:33:44:55\"}, {\"address\": "
                      "\"C0:11:22:33:44:56\", \"name\": \"A\", \"name\": \"B\"}]}",
                      "devices[1].name: key given twice"},
        // An hour at 1 ms would build 3.6 million reports per device.
        JsonErrorCase{"too_many_reports",
                      "{\"period_ms\": 3600000, \"devices\": [{\"address\": "
                      "\"C0:00:00:00:00:01\", \"interval_ms\": 1}]}",
                      "reports exceed the 200000"}),
    [](const testing::TestParamInfo<JsonErrorCase>& param) {
      // Names the cases by label, which would otherwise be shown by number and shift whenever a
      // row is inserted.
      return std::string(param.param.label);
    });

TEST(AdvertisingData, KeepsWhatPrecedesATruncatedStructure) {
  // Three structures: 16-bit services with 0x180D, a short name "AB", and service data that claims
  // 5 bytes where 3 are left.
  const Bytes raw = {0x03, 0x03, 0x0D, 0x18, 0x03, 0x08, 'A', 'B', 0x05, 0x16, 0xAA, 0xFE};
  const AdvertisingData ad = ParseAdvertisingData(raw.data(), raw.size());
  // The damage is flagged, yet the two complete structures before it stay readable.
  EXPECT_FALSE(ad.wellFormed);
  ASSERT_EQ(ad.services16.size(), 1U);
  EXPECT_EQ(ad.shortName, "AB");
  // Although the UUID bytes AA FE are present in the cut structure, no partial entry may come of
  // it.
  EXPECT_TRUE(ad.serviceData.empty());
}

}  // namespace
}  // namespace simhub
