// SPDX-License-Identifier: Apache-2.0
// The hub's APCF handling: its filter capacity from the options and the
// scenario, a scan start's filters on the same road as raw commands, a
// capture's own commands kept in their place among its reports, and the
// controller's rules on small timelines.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "filter_set.h"
#include "hex_text.h"
#include "hub_envelope.h"
#include "scenario.h"
#include "simulated_hub.h"
#include "sns_client.pb.h"
#include "tavro_ble.pb.h"
#include "test_hex.h"

namespace simhub {
namespace {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

const char* kUuid180D = "0157fd07 03 00 01 0d18 ffff";

std::string Request(uint32_t msgId, const std::string& payload) {
  sns_client_request_msg request;
  request.set_msg_id(msgId);
  request.mutable_suid()->set_suid_low(kBleSuid.low);
  request.mutable_suid()->set_suid_high(kBleSuid.high);
  request.mutable_request()->set_payload(payload);
  return request.SerializeAsString();
}

std::string HciSend(const std::string& command) {
  const Bytes bytes = Hex(command);
  tavro_ble_hci_send_cmd hci;
  hci.set_data(bytes.data(), bytes.size());
  return Request(603, hci.SerializeAsString());
}

std::string ScanStart(const std::vector<std::string>& commands) {
  tavro_ble_scan_start_cmd start;
  start.mutable_settings()->set_scan_mode(2);
  for (const std::string& command : commands) {
    const Bytes bytes = Hex(command);
    start.add_filters()->mutable_hci_cmd()->set_data(bytes.data(), bytes.size());
  }
  start.set_filter_count(static_cast<uint32_t>(commands.size()));
  return Request(610, start.SerializeAsString());
}

// The first event's message id and its status (1110) or error (1109); {0, 0}: no event.
std::pair<uint32_t, int64_t> FirstAnswer(const std::vector<std::string>& envelopes) {
  if (envelopes.empty()) return {0, 0};
  sns_client_event_msg envelope;
  EXPECT_TRUE(envelope.ParseFromString(envelopes[0]));
  const auto& event = envelope.events(0);
  if (event.msg_id() == 1110) {
    tavro_ble_scan_start_evt status;
    status.ParseFromString(event.payload());
    return {1110, status.status()};
  }
  tavro_ble_error_event error;
  error.ParseFromString(event.payload());
  return {event.msg_id(), error.error()};
}

TEST(HubCapacity, FromOptionsOverScenarioOverDefault) {
  const ScenarioLoad load =
      LoadScenarioJson(R"({"hub_filters": 3, "hub_filter_entries": 4, "devices": []})");
  ASSERT_TRUE(load.scenario) << load.error;
  EXPECT_EQ(SimulatedHub({load.scenario}).Filters().Capacity().filterIndexes, 3U);
  for (const ApcfKind kind : kApcfFeatureTables) {
    EXPECT_EQ(SimulatedHub({load.scenario}).Filters().Capacity().EntriesOf(kind), 4U);
  }
  HubOptions options{load.scenario};
  options.filterIndexes = 1;
  EXPECT_EQ(SimulatedHub(options).Filters().Capacity().filterIndexes, 1U);
  EXPECT_EQ(SimulatedHub(options).Filters().Capacity().EntriesOf(ApcfKind::kLocalName), 4U);
  options.entriesPerFeature = 2;
  EXPECT_EQ(SimulatedHub(options).Filters().Capacity().EntriesOf(ApcfKind::kServiceData), 2U);
  EXPECT_EQ(SimulatedHub().Filters().Capacity().filterIndexes, kApcfMaxFilterIndexes);
  EXPECT_EQ(SimulatedHub().Filters().Capacity().EntriesOf(ApcfKind::kAdType),
            kApcfMaxConditionsPerKind);
  EXPECT_FALSE(LoadScenarioJson(R"({"hub_filters": 0, "devices": []})").scenario);
  const ScenarioLoad features = LoadScenarioJson(R"({"hub_extended_features": 7, "devices": []})");
  ASSERT_TRUE(features.scenario) << features.error;
  SimulatedHub hub({features.scenario});
  hub.HandleRequest(HciSend("0157fd01 ff"));
  const std::vector<Bytes> answer = hub.TakeControllerEvents();
  ASSERT_EQ(answer.size(), 1U);
  EXPECT_EQ(ToHex(answer[0]), ToHex(Hex("040e07 01 57fd 00 ff 0700")));
  EXPECT_FALSE(LoadScenarioJson(R"({"hub_extended_features": 65536, "devices": []})").scenario);
}

// Replaying a capture, the controller answers as the capture's did where it
// refused: read extended features with the bytes it gave, a delete of what it
// did not hold with its status; a profile chosen on the command line wins.
TEST(HubCapacity, ACapturesRefusalsAreAnsweredAsItsController) {
  const Bytes file = CaptureFile({
      {false, Hex("01 57fd 01 ff")},
      {true, Hex("04 0e 05 01 57fd 01 ff")},
      {false, Hex("01 57fd 10 01 00 01 2000 0000 00 80 00 0000 00 80 0000")},
      {true, Hex("04 0e 07 01 57fd 00 01 00 0f")},
      {false, Hex("01 57fd 03 01 01 01")},
      {true, Hex("04 0e 07 01 57fd 00 01 01 10")},
      {false, Hex("01 57fd 03 01 01 01")},
      {true, Hex("04 0e 07 01 57fd 0c 01 01 10")},
      {true, Hex("04 3e 0c 02 01 00 00 010203040506 00 c8")},
  });
  const ScenarioLoad load = ScenarioFromBtsnoop(file.data(), file.size());
  ASSERT_TRUE(load.scenario) << load.error;
  for (const bool chosen : {false, true}) {
    SCOPED_TRACE(chosen ? "--controller" : "the capture's");
    HubOptions options{load.scenario};
    if (chosen) options.controller = ControllerProfile{};
    SimulatedHub hub(options);
    for (const char* command : {"0157fd01 ff", "0157fd03 01 01 05"}) {
      hub.HandleRequest(HciSend(command));
    }
    const std::vector<Bytes> events = hub.TakeControllerEvents();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(ToHex(events[0]),
              ToHex(Hex(chosen ? "040e07 01 57fd 00 ff 0200" : "040e05 01 57fd 01 ff")));
    EXPECT_EQ(ToHex(events[1]),
              ToHex(Hex(chosen ? "040e07 01 57fd 02 01 01 10" : "040e07 01 57fd 0c 01 01 10")));
  }
}

// LE Get Vendor Capabilities: the filter count this controller holds, in
// the layout of its own answer or, replaying a capture, of the capture's
// controller's; read extended features as the scenario says.
TEST(HubCapacity, VendorCapabilitiesAndExtendedFeaturesAnswerAsConfigured) {
  HubOptions options;
  options.filterIndexes = 40;
  SimulatedHub own(options);
  own.HandleRequest(HciSend("0153fd00"));
  own.HandleRequest(HciSend("0157fd01 ff"));
  std::vector<Bytes> events = own.TakeControllerEvents();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(ToHex(events[0]),
            ToHex(Hex("040e1c 01 53fd 00 00 00 0000 00 01 28 00 0001 0000 00 00 00 00000000 00 "
                      "00000000")));
  EXPECT_EQ(ToHex(events[1]), ToHex(Hex("040e07 01 57fd 00 ff 0200")));

  auto capture = std::make_shared<Scenario>();
  capture->vendorCapabilities = Hex("000101002800013901050114000101002300000001230000000001");
  capture->extendedFeatures = 0x0007;
  SimulatedHub replay({capture});
  replay.HandleRequest(HciSend("0153fd00"));
  replay.HandleRequest(HciSend("0157fd01 ff"));
  events = replay.TakeControllerEvents();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(ToHex(events[0]),
            ToHex(Hex("040e1e 01 53fd 000101002800011001050114000101002300000001230000000001")))
      << "the capture's, with 16 filters";
  EXPECT_EQ(ToHex(events[1]), ToHex(Hex("040e07 01 57fd 00 ff 0700")));
}

TEST(HubCapacity, AScanStartBeyondItIsRefusedAndChangesNothing) {
  HubOptions options;
  options.filterIndexes = 1;
  SimulatedHub hub(options);
  EXPECT_EQ(FirstAnswer(hub.HandleRequest(ScanStart({kUuid180D, "0157fd05 05 00 02 5468"}))),
            (std::pair<uint32_t, int64_t>{1110, kStartTableFull}));
  EXPECT_FALSE(hub.Scanning());
  EXPECT_EQ(hub.ConditionCount(), 0U);
  // Every command was answered, the refused one with "memory capacity exceeded".
  const std::vector<Bytes> events = hub.TakeControllerEvents();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(ToHex(events[0]), ToHex(Hex("040e07 01 57fd 00 03 00 1f")));
  EXPECT_EQ(ToHex(events[1]), ToHex(Hex("040e07 01 57fd 07 05 00 20")));

  EXPECT_EQ(FirstAnswer(hub.HandleRequest(ScanStart({kUuid180D, "0157fd05 05 00 01 5468"}))),
            (std::pair<uint32_t, int64_t>{1110, kStartOk}));
  EXPECT_EQ(hub.ConditionCount(), 2U);
  // A raw add for a second index finds the table full, as the scan start did.
  EXPECT_EQ(FirstAnswer(hub.HandleRequest(HciSend("0157fd05 05 00 02 5468"))),
            (std::pair<uint32_t, int64_t>{1109, kHciTableFull}));
  EXPECT_EQ(FirstAnswer(hub.HandleRequest(HciSend("0157fd03 01 01 07"))),
            (std::pair<uint32_t, int64_t>{1109, kHciUnknownFilter}));
  EXPECT_EQ(FirstAnswer(hub.HandleRequest(HciSend("0157fd03 31 00 01"))),
            (std::pair<uint32_t, int64_t>{1109, kHciUnknownSubCommand}));
  // A scan start's filter may be any APCF command the controller takes.
  EXPECT_EQ(FirstAnswer(hub.HandleRequest(ScanStart({"0157fd02 00 00"}))),
            (std::pair<uint32_t, int64_t>{1110, kStartOk}));
  EXPECT_FALSE(hub.Filters().Enabled());
  EXPECT_EQ(FirstAnswer(hub.HandleRequest(ScanStart({"0157fd03 01 01 07"}))),
            (std::pair<uint32_t, int64_t>{1110, kStartBadFilter}));
}

// --- A capture's own commands sent back over the link: each keeps its place
// among the capture's reports, however early or late it is sent.

// Frames 1, 4, 5 and 8 are reports of a company; the commands between them
// filter for Microsoft (0x0006), then turn filtering off.
std::shared_ptr<Scenario> InterleavedCapture() {
  auto scenario = std::make_shared<Scenario>();
  scenario->name = "btsnoop";
  const auto report = [&](uint64_t frame, uint8_t company) {
    AdvReport adv;
    adv.address = {static_cast<uint8_t>(frame), 0x22, 0x33, 0x44, 0x55, 0x66};
    adv.rssi = -60;
    AppendAdStructure(adv.data, kAdManufacturer, {company, 0x00, 0x01});
    TimedReport timed = MakeTimedReport(frame * 1000, EncodeReportEvent(adv));
    timed.frame = frame;
    scenario->reports.push_back(std::move(timed));
  };
  const auto command = [&](uint64_t frame, const char* hex) {
    scenario->commands.push_back({frame * 1000, Hex(hex), frame});
  };
  report(1, 0x4C);
  command(2, "0157fd10 01 00 03 2000 0000 00 80 00 0000 00 80 0000");
  command(3, "0157fd07 06 00 03 0600 ffff");
  report(4, 0x4C);
  report(5, 0x06);
  command(6, "0157fd03 30 00 01");  // A sub-command the controller lacks: an error event.
  command(7, "0157fd02 00 00");
  report(8, 0x4C);
  return scenario;
}

// Each event of a poll: a report's frame (its address's first byte), or the
// message id of another event.
void Record(const std::vector<std::string>& envelopes, std::vector<uint32_t>& seen) {
  for (const std::string& bytes : envelopes) {
    sns_client_event_msg envelope;
    ASSERT_TRUE(envelope.ParseFromString(bytes));
    for (const auto& event : envelope.events()) {
      if (event.msg_id() != 1102) {
        seen.push_back(event.msg_id());
        continue;
      }
      tavro_ble_adv_evt results;
      ASSERT_TRUE(results.ParseFromString(event.payload()));
      for (const auto& report : results.events()) {
        const auto* data = reinterpret_cast<const uint8_t*>(report.data().data());
        for (const AdvReport& adv : ParseReportEvent(data, report.data().size())) {
          seen.push_back(adv.address[0]);
        }
      }
    }
  }
}

TEST(CaptureCommands, KeepTheirPlaceAmongTheReportsHoweverTheyAreSent) {
  const std::shared_ptr<Scenario> scenario = InterleavedCapture();
  // A command of the tool's own, not the capture's, is applied as it is
  // sent (its error at once), and takes no capture command's place.
  const char* kOwnCommand = "0157fd03 31 00 01";
  const std::vector<uint32_t> kInCaptureOrder = {1109, 1, 5, 1109, 8};
  const Clock::time_point end = Clock::now() + std::chrono::hours(1);
  for (const bool early : {true, false}) {
    SCOPED_TRACE(early ? "all sent before the scan start" : "each sent once the hub waits");
    HubOptions options{scenario, std::numeric_limits<double>::infinity(), 1, false};
    options.paceCaptureCommands = true;
    SimulatedHub hub(options);
    std::vector<uint32_t> seen;
    std::vector<std::vector<ReportOrigin>> origins;
    Record(hub.HandleRequest(HciSend(kOwnCommand), &origins), seen);
    size_t sent = 0;
    if (early) {
      for (; sent < scenario->commands.size(); ++sent) {
        const Bytes& command = scenario->commands[sent].command;
        Record(hub.HandleRequest(HciSend(ToHex(command)), &origins), seen);
      }
    }
    ASSERT_EQ(FirstAnswer(hub.HandleRequest(ScanStart({}), &origins)).second, kStartOk);
    for (int round = 0; round < 20 && !hub.TimelinePlayed(); ++round) {
      while (hub.NextDue()) Record(hub.Poll(end, &origins), seen);
      if (sent < scenario->commands.size()) {
        Record(hub.HandleRequest(HciSend(ToHex(scenario->commands[sent++].command)), &origins),
               seen);
      }
    }
    EXPECT_TRUE(hub.TimelinePlayed());
    EXPECT_EQ(seen, kInCaptureOrder);
    // Each report names the capture's last command in force before it:
    // frame 3 of the two before frame 5, frame 7 before frame 8.
    std::vector<std::pair<uint64_t, uint64_t>> commandOf;
    for (const std::vector<ReportOrigin>& event : origins) {
      for (const ReportOrigin& origin : event)
        commandOf.emplace_back(origin.frame, origin.commandFrame);
    }
    EXPECT_EQ(commandOf, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 0}, {5, 3}, {8, 7}}));
  }
}

// --- The controller's three rules on small timelines: a filtering-parameters
// delete frees the index and its entries, an advertiser's PDUs are matched as
// one, and a command applies at its Command Complete (a capture command's
// frame is its Complete's).

// One entry of a timeline: a report, or a command taking effect.
struct Moment {
  uint64_t frame;
  const char* command;  // Null for a report.
  char advertiser;      // The report's: its address is all this byte.
  uint16_t eventType;   // Legacy (0 ADV_IND ... 4 SCAN_RSP), or extended with `extended`.
  const char* name;     // The report's complete name; empty: none.
  bool extended = false;
  uint64_t offsetUs = 0;  // Zero: the frame in milliseconds.
  uint64_t sent = 0;      // A command's own frame; zero: the one before its Command Complete.
};

Moment Command(uint64_t frame, const char* command) { return {frame, command, 0, 0, ""}; }
// A command sent at `sent` and completed at `frame`, records between.
Moment Windowed(uint64_t sent, uint64_t frame, const char* command) {
  return {frame, command, 0, 0, "", false, sent * 1000, sent};
}
Moment Pdu(uint64_t frame, char advertiser, uint16_t eventType, const char* name) {
  return {frame, nullptr, advertiser, eventType, name};
}

constexpr uint16_t kAdvInd = 0x00;
constexpr uint16_t kAdvNonconnInd = 0x03;
constexpr uint16_t kScanRsp = 0x04;
constexpr uint16_t kExtScannable = 0x0002;
constexpr uint16_t kExtScanResponse = 0x000A;  // Scannable, and a scan response.

// Filtering parameters (local name, immediate) and the name pattern of `index`.
std::string NameParameters(char index) {
  return std::string("0157fd10 01 00 0") + index + " 1000 0000 00 80 00 0000 00 80 0000";
}
std::string NameEntry(char index, char letter) {
  char hex[3];
  std::snprintf(hex, sizeof(hex), "%02x", static_cast<unsigned>(letter));
  return std::string("0157fd04 05 00 0") + index + " " + hex;
}

// Delivered: the report's frame and why it passed ('o' own data, 'p' the
// other PDU, 'u' unfiltered).
struct TimelineCase {
  const char* label;
  std::vector<std::string> setUp;  // Applied before the timeline, through the capture's pacing.
  std::vector<Moment> timeline;
  std::vector<std::pair<uint64_t, char>> delivered;
  const char* controller = nullptr;  // The profile; null: the default.
};

void PrintTo(const TimelineCase& c, std::ostream* os) { *os << c.label; }

class ControllerTimeline : public testing::TestWithParam<TimelineCase> {};

TEST_P(ControllerTimeline, DeliversWhatAControllerDelivers) {
  const TimelineCase& c = GetParam();
  auto scenario = std::make_shared<Scenario>();
  scenario->name = "btsnoop";
  uint64_t frame = 1;
  for (const std::string& command : c.setUp)
    scenario->commands.push_back({0, Hex(command), frame++});
  for (const Moment& m : c.timeline) {
    const uint64_t at = m.offsetUs != 0 ? m.offsetUs : m.frame * 1000;
    if (m.command != nullptr) {
      scenario->commands.push_back({at, Hex(m.command), m.frame + 100});
      if (m.sent != 0) scenario->commands.back().sentFrame = m.sent + 100;
      continue;
    }
    AdvReport adv;
    adv.extended = m.extended;
    adv.eventType = m.eventType;
    adv.address.fill(static_cast<uint8_t>(m.advertiser));
    adv.rssi = -50;
    if (*m.name != '\0') {
      AppendAdStructure(adv.data, kAdCompleteName,
                        Bytes(m.name, m.name + std::char_traits<char>::length(m.name)));
    }
    TimedReport timed = MakeTimedReport(at, EncodeReportEvent(adv));
    timed.frame = m.frame + 100;
    scenario->reports.push_back(std::move(timed));
  }
  HubOptions options{scenario, std::numeric_limits<double>::infinity(), 1, false};
  options.paceCaptureCommands = true;
  if (c.controller != nullptr) {
    std::string error;
    options.controller = ParseProfile(c.controller, error);
    ASSERT_TRUE(options.controller) << error;
  }
  SimulatedHub hub(options);
  for (const TimedCommand& command : scenario->commands) {
    ASSERT_EQ(FirstAnswer(hub.HandleRequest(HciSend(ToHex(command.command)))).first, 0U);
  }
  ASSERT_EQ(FirstAnswer(hub.HandleRequest(ScanStart({}))).second, kStartOk);
  std::vector<std::pair<uint64_t, char>> delivered;
  const Clock::time_point end = Clock::now() + std::chrono::hours(1);
  for (int round = 0; round < 100 && !hub.TimelinePlayed(); ++round) {
    std::vector<std::vector<ReportOrigin>> origins;
    hub.Poll(end, &origins);
    for (const auto& event : origins) {
      for (const ReportOrigin& origin : event) {
        const char reason = origin.reason == PassReason::kOwnData    ? 'o'
                            : origin.reason == PassReason::kOtherPdu ? 'p'
                                                                     : 'u';
        delivered.emplace_back(origin.frame - 100, reason);
      }
    }
  }
  EXPECT_TRUE(hub.TimelinePlayed());
  EXPECT_EQ(delivered, c.delivered);
}

// An add, and a delete, each with reports between it and its Command Complete.
std::vector<std::string> WindowSetUp() {
  return {NameParameters('1'), NameEntry('1', 'A'), NameParameters('2'), NameEntry('2', 'C')};
}
std::vector<Moment> WindowTimeline() {
  return {Windowed(1, 4, "0157fd04 05 00 01 42"), Pdu(2, 'b', kAdvNonconnInd, "B"),
          Windowed(5, 8, "0157fd03 01 01 02"),    Pdu(6, 'c', kAdvNonconnInd, "C"),
          Pdu(9, 'c', kAdvNonconnInd, "C"),       Pdu(10, 'b', kAdvNonconnInd, "B")};
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControllerTimeline,
    testing::Values(
        TimelineCase{"a_scan_response_goes_with_its_matched_advertiser",
                     {NameParameters('1'), NameEntry('1', 'A')},
                     {Pdu(1, 'a', kAdvInd, "A"), Pdu(2, 'a', kScanRsp, ""),
                      // An advertiser no filter matches: neither PDU.
                      Pdu(3, 'b', kAdvInd, "B"), Pdu(4, 'b', kScanRsp, "")},
                     {{1, 'o'}, {2, 'p'}}},
        TimelineCase{
            "an_advertising_pdu_waits_for_the_scan_response_that_matches",
            {NameParameters('1'), NameEntry('1', 'A')},
            {Pdu(1, 'a', kAdvInd, ""), Pdu(2, 'c', kAdvNonconnInd, "A"), Pdu(3, 'a', kScanRsp, "A"),
             Pdu(4, 'b', kAdvInd, ""), Pdu(5, 'b', kScanRsp, "B")},
            {{1, 'p'}, {2, 'o'}, {3, 'o'}}},
        TimelineCase{"extended_pdus_alike",
                     {NameParameters('1'), NameEntry('1', 'A')},
                     {{1, nullptr, 'a', kExtScannable, "", true},
                      {2, nullptr, 'a', kExtScanResponse, "A", true},
                      {3, nullptr, 'b', kExtScannable, "B", true},
                      {4, nullptr, 'b', kExtScanResponse, "", true}},
                     {{1, 'p'}, {2, 'o'}}},
        TimelineCase{"the_wait_is_bounded_and_ends_with_the_next_advertising_pdu",
                     {NameParameters('1'), NameEntry('1', 'A')},
                     {{1, nullptr, 'a', kAdvInd, "", false, 1000},
                      {2, nullptr, 'a', kScanRsp, "A", false, 1000 + kScanResponseWaitUs + 1},
                      {3, nullptr, 'b', kAdvInd, "", false, 30000},
                      {4, nullptr, 'b', kAdvInd, "", false, 30001},
                      {5, nullptr, 'b', kScanRsp, "A", false, 30002}},
                     {{2, 'o'}, {4, 'p'}, {5, 'o'}}},
        TimelineCase{
            "a_delete_frees_the_index_and_its_entries",
            {NameParameters('1'), NameEntry('1', 'A'), NameParameters('2'), NameEntry('2', 'B')},
            {Pdu(1, 'a', kAdvNonconnInd, "A"), Command(2, "0157fd03 01 01 01"),
             Pdu(3, 'a', kAdvNonconnInd, "A"), Pdu(4, 'b', kAdvNonconnInd, "B")},
            {{1, 'o'}, {4, 'o'}}},
        TimelineCase{
            "a_command_applies_at_its_command_complete",
            {NameParameters('1'), NameEntry('1', 'A'), NameParameters('2'), NameEntry('2', 'B')},
            // The delete is sent before frame 2 and completed at 3.
            {Pdu(2, 'a', kAdvNonconnInd, "A"), Command(3, "0157fd03 01 01 01"),
             Pdu(4, 'a', kAdvNonconnInd, "A")},
            {{2, 'o'}}},
        TimelineCase{
            "an_index_after_clear",
            {NameParameters('1'), NameEntry('1', 'A'), NameParameters('2'), NameEntry('2', 'B')},
            {Command(1, "0157fd02 01 02"),
             Command(2, "0157fd10 01 00 03 1000 0000 00 80 00 0000 00 80 0000"),
             Command(3, "0157fd04 05 00 03 43"), Pdu(4, 'a', kAdvNonconnInd, "A"),
             Pdu(5, 'b', kAdvNonconnInd, "B"), Pdu(6, 'c', kAdvNonconnInd, "C")},
            {{6, 'o'}}},
        // The reports in a command's window pass under the filters before or after it.
        TimelineCase{"a_report_in_a_commands_window_passes_before_or_after_it",
                     WindowSetUp(),
                     WindowTimeline(),
                     {{2, 'o'}, {6, 'o'}, {10, 'o'}},
                     "window-either"},
        TimelineCase{"without_the_window_a_command_applies_at_its_command_complete",
                     WindowSetUp(),
                     WindowTimeline(),
                     {{6, 'o'}, {10, 'o'}},
                     "window-answer"}),
    [](const testing::TestParamInfo<TimelineCase>& param) {
      return std::string(param.param.label);
    });

}  // namespace
}  // namespace simhub
