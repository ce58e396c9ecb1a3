// SPDX-License-Identifier: Apache-2.0
// The hub's answers by message id, and what a scan start or an HCI send
// changes in what it advertises.

#include "simulated_hub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub_envelope.h"
#include "sns_client.pb.h"
#include "tavro_ble.pb.h"

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.
namespace {

std::string Request(uint32_t msgId, const std::string& payload) {
  sns_client_request_msg request;
  request.set_msg_id(msgId);
  request.mutable_suid()->set_suid_low(kBleSuid.low);
  request.mutable_suid()->set_suid_high(kBleSuid.high);
  if (!payload.empty()) request.mutable_request()->set_payload(payload);
  return request.SerializeAsString();
}

std::string HciSend(const Bytes& bytes) {
  tavro_ble_hci_send_cmd hci;
  hci.set_data(bytes.data(), bytes.size());
  return Request(603, hci.SerializeAsString());
}

// A scan start with one filter per packet (an empty packet: no hci_cmd).
std::string ScanStart(const std::vector<Bytes>& packets, int countAdjust = 0) {
  tavro_ble_scan_start_cmd start;
  start.mutable_settings()->set_scan_mode(52);
  for (const Bytes& packet : packets) {
    tavro_ble_scan_filter* filter = start.add_filters();
    filter->set_client_id(1);
    if (!packet.empty()) filter->mutable_hci_cmd()->set_data(packet.data(), packet.size());
  }
  start.set_filter_count(static_cast<uint32_t>(static_cast<int>(packets.size()) + countAdjust));
  return Request(610, start.SerializeAsString());
}

struct Answer {
  uint32_t msgId;
  std::string payload;
};

std::vector<Answer> Decode(const std::vector<std::string>& envelopes) {
  std::vector<Answer> answers;
  for (const std::string& bytes : envelopes) {
    sns_client_event_msg envelope;
    EXPECT_TRUE(envelope.ParseFromString(bytes));
    for (const auto& event : envelope.events())
      answers.push_back({event.msg_id(), event.payload()});
  }
  return answers;
}

uint32_t Status(const Answer& answer) {
  tavro_ble_scan_start_evt status;  // Same layout as the stop status.
  status.ParseFromString(answer.payload);
  return status.status();
}

const Bytes kUuid180D = {0x01, 0x57, 0xFD, 0x07, 0x03, 0x00, 0x01, 0x0D, 0x18, 0xFF, 0xFF};
const Bytes kNameThermo = {0x01, 0x57, 0xFD, 0x07, 0x05, 0x00, 0x02, 'T', 'h', 'e', 'r'};

struct RequestCase {
  const char* label;
  std::string envelope;
  std::vector<uint32_t> answerIds;
  uint32_t status;  // Of the first answer, for 1110/1111; the error for 130/1109.
  bool scanningAfter;
};

class HubRequests : public testing::TestWithParam<RequestCase> {};

TEST_P(HubRequests, AnswersById) {
  SimulatedHub hub;
  const RequestCase& c = GetParam();
  const std::vector<Answer> answers = Decode(hub.HandleRequest(c.envelope));
  std::vector<uint32_t> ids;
  ids.reserve(answers.size());
  for (const Answer& answer : answers) ids.push_back(answer.msgId);
  EXPECT_EQ(ids, c.answerIds);
  if (!answers.empty()) {
    if (answers[0].msgId == 1110 || answers[0].msgId == 1111) {
      EXPECT_EQ(Status(answers[0]), c.status);
    } else if (answers[0].msgId == 1109) {
      tavro_ble_error_event error;
      error.ParseFromString(answers[0].payload);
      EXPECT_EQ(error.send_event(), 603U);
      EXPECT_EQ(static_cast<uint32_t>(error.error()), c.status);
    } else if (answers[0].msgId == 130) {
      sns_std_error_event error;
      error.ParseFromString(answers[0].payload);
      EXPECT_NE(error.error(), 0);
    }
  }
  EXPECT_EQ(hub.Scanning(), c.scanningAfter);
}

tavro_ble_config_cmd Config() {
  tavro_ble_config_cmd config;
  config.set_config_value(1);
  return config;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HubRequests,
    testing::Values(
        RequestCase{"config_601", Request(601, Config().SerializeAsString()), {}, 0, false},
        RequestCase{"no_payload_602", Request(602, ""), {}, 0, false},
        RequestCase{"scan_start_610", ScanStart({kUuid180D, kNameThermo}), {1110}, kStartOk, true},
        RequestCase{"scan_start_no_filters", ScanStart({}), {1110}, kStartOk, true},
        RequestCase{"scan_start_unencodable_filter_ignored",
                    ScanStart({kUuid180D, {}}),
                    {1110},
                    kStartOk,
                    true},
        RequestCase{"scan_start_empty_payload", Request(610, ""), {1110}, kStartUndecodable, false},
        RequestCase{
            "scan_start_garbage", Request(610, "\xff\xff\xff"), {1110}, kStartUndecodable, false},
        RequestCase{"scan_start_count_mismatch",
                    ScanStart({kUuid180D}, 1),
                    {1110},
                    kStartCountMismatch,
                    false},
        RequestCase{"scan_start_bad_packet",
                    ScanStart({{0x01, 0x57, 0xFD, 0x09, 0x03}}),
                    {1110},
                    kStartBadFilter,
                    false},
        RequestCase{"scan_stop_611", Request(611, "\x08\x01"), {1111}, 0, false},
        RequestCase{"hci_apcf_add_603", HciSend(kUuid180D), {}, 0, false},
        RequestCase{"hci_other_command_603", HciSend({0x01, 0x03, 0x0C, 0x00}), {}, 0, false},
        RequestCase{"hci_raw_subcode_603", HciSend({0x00, 0x01, 0x00}), {}, 0, false},
        RequestCase{"hci_apcf_bad_length_603",
                    HciSend({0x01, 0x57, 0xFD, 0x20, 0x03, 0x00}),
                    {1109},
                    kHciBadApcf,
                    false},
        RequestCase{"hci_apcf_bad_layout_603",
                    HciSend({0x01, 0x57, 0xFD, 0x06, 0x03, 0x00, 0x01, 0x0D, 0x18, 0xFF}),
                    {1109},
                    kHciBadApcf,
                    false},
        RequestCase{"hci_no_bytes_603", Request(603, ""), {1109}, kHciUndecodable, false},
        RequestCase{"hci_garbage_603", Request(603, "\xff\xff"), {1109}, kHciUndecodable, false},
        RequestCase{"unknown_id_700", Request(700, "x"), {130}, 0, false},
        RequestCase{"undecodable_envelope", std::string("\xff\xff\xff", 3), {130}, 0, false}),
    [](const testing::TestParamInfo<RequestCase>& param) {
      return std::string(param.param.label);
    });

// Everything the hub advertises from now to the end of a scenario that plays once.
std::vector<Bytes> DrainReports(SimulatedHub& hub) {
  std::vector<Bytes> reports;
  const Clock::time_point end = Clock::now() + std::chrono::hours(24);
  while (hub.NextDue()) {
    for (const Answer& answer : Decode(hub.Poll(end))) {
      EXPECT_EQ(answer.msgId, 1102U);
      tavro_ble_adv_evt results;
      EXPECT_TRUE(results.ParseFromString(answer.payload));
      EXPECT_EQ(results.event_count(), static_cast<uint32_t>(results.events_size()));
      EXPECT_LE(results.events_size(), 8);
      for (const auto& event : results.events())
        reports.emplace_back(event.data().begin(), event.data().end());
    }
  }
  return reports;
}

std::shared_ptr<const Scenario> PlayOnce() {
  AdvReport heartRate;
  AppendAdStructure(heartRate.data, kAdComplete16, {0x0D, 0x18});
  AdvReport thermo;
  AppendAdStructure(thermo.data, kAdShortName, {'T', 'h', 'e', 'r', 'm', 'o'});
  AdvReport noise;
  AppendAdStructure(noise.data, kAdFlags, {0x06});
  return BuildScenario("three", {{heartRate, 100}, {thermo, 100}, {noise, 100}}, 1000, false);
}

TEST(HubAdvertising, OnlyMatchingReportsInBatchesUntilStop) {
  SimulatedHub hub({PlayOnce(), 1.0, 8, false});
  EXPECT_TRUE(hub.Poll(Clock::now() + std::chrono::hours(1)).empty()) << "advertised before a scan";
  hub.HandleRequest(ScanStart({kUuid180D}));
  hub.HandleRequest(HciSend(kNameThermo));  // Another filter index: either passes.
  const std::vector<Bytes> reports = DrainReports(hub);
  EXPECT_EQ(reports.size(), 20U);  // 10 of each of the two matching devices.
  for (const Bytes& report : reports) {
    ASSERT_GE(report.size(), 5U);
    EXPECT_EQ(report[0], 0x04);
    EXPECT_EQ(report[1], 0x3E);
    EXPECT_EQ(report[4], 1) << "one report per event";
  }
  hub.HandleRequest(ScanStart({}));
  EXPECT_EQ(hub.ConditionCount(), 1U) << "the HCI send's filter outlives the scan's";
  hub.HandleRequest(Request(611, "\x08\x01"));
  EXPECT_FALSE(hub.NextDue());
  EXPECT_TRUE(hub.Poll(Clock::now() + std::chrono::hours(48)).empty());
}

TEST(HubAdvertising, ErrorEventsOnDemandFollowTheStartStatus) {
  SimulatedHub hub({nullptr, 1.0, 8, true});
  const std::vector<Answer> answers = Decode(hub.HandleRequest(ScanStart({})));
  ASSERT_EQ(answers.size(), 3U);
  EXPECT_EQ(answers[0].msgId, 1110U);
  EXPECT_EQ(answers[1].msgId, 130U);
  EXPECT_EQ(answers[2].msgId, 1109U);
}

// An APCF add of a local name prefix under `index`.
Bytes NameAdd(uint8_t index, const std::string& prefix = "N") {
  Bytes packet = {0x01, 0x57, 0xFD, static_cast<uint8_t>(3 + prefix.size()), 0x05, 0x00, index};
  for (const char c : prefix) packet.push_back(static_cast<uint8_t>(c));
  return packet;
}

Bytes UuidAdd(uint8_t index) {
  return {0x01, 0x57, 0xFD, 0x07, 0x03, 0x00, index, 0x0D, 0x18, 0xFF, 0xFF};
}

// The error of a single 1109 answer, 0 for no answer.
int32_t HciAnswer(SimulatedHub& hub, const Bytes& packet) {
  const std::vector<Answer> answers = Decode(hub.HandleRequest(HciSend(packet)));
  if (answers.empty()) return 0;
  EXPECT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0].msgId, 1109U);
  tavro_ble_error_event error;
  error.ParseFromString(answers[0].payload);
  return error.error();
}

TEST(HubFilterTable, AddsBeyondCapacityAreRefused) {
  SimulatedHub hub;
  for (uint8_t index = 0; index < kApcfMaxFilterIndexes; ++index) {
    ASSERT_EQ(HciAnswer(hub, NameAdd(index)), 0) << int{index};
  }
  EXPECT_EQ(HciAnswer(hub, NameAdd(kApcfMaxFilterIndexes)), kHciTableFull) << "a new index";
  // Indices in use take more conditions until their kind fills its table.
  for (size_t n = kApcfMaxFilterIndexes; n < kApcfMaxConditionsPerKind; ++n) {
    ASSERT_EQ(HciAnswer(hub, NameAdd(static_cast<uint8_t>(n % 4))), 0) << n;
  }
  EXPECT_EQ(HciAnswer(hub, NameAdd(0)), kHciTableFull) << "names fill their table";
  EXPECT_EQ(HciAnswer(hub, UuidAdd(0)), 0) << "another kind has its own";
  EXPECT_EQ(hub.ConditionCount(), kApcfMaxConditionsPerKind + 1);

  // A scan start whose filters do not fit beside the sent ones does not start.
  const std::vector<Answer> start = Decode(hub.HandleRequest(ScanStart({NameAdd(20)})));
  ASSERT_EQ(start.size(), 1U);
  EXPECT_EQ(Status(start[0]), kStartTableFull);
  EXPECT_FALSE(hub.Scanning());
  EXPECT_EQ(hub.ConditionCount(), kApcfMaxConditionsPerKind + 1);

  // Clearing every feature of an index frees its conditions and the index itself.
  EXPECT_EQ(HciAnswer(hub, {0x01, 0x57, 0xFD, 0x03, 0x05, 0x02, 0x00}), 0);
  EXPECT_EQ(hub.Filters().ConditionsOf(0).size(), 1U) << "a name clear keeps the UUID";
  EXPECT_EQ(HciAnswer(hub, {0x01, 0x57, 0xFD, 0x03, 0x03, 0x02, 0x00}), 0);
  EXPECT_EQ(HciAnswer(hub, NameAdd(20)), 0);
  EXPECT_EQ(Status(Decode(hub.HandleRequest(ScanStart({UuidAdd(21)})))[0]), kStartTableFull)
      << "index 21 would be the seventeenth";
  EXPECT_EQ(Status(Decode(hub.HandleRequest(ScanStart({UuidAdd(20)})))[0]), kStartOk);
}

TEST(HubFilterTable, AnAddLeavesWhatTheTableHoldsInPlace) {
  SimulatedHub hub;
  hub.HandleRequest(HciSend(NameAdd(1, "first")));
  const std::vector<ApcfCondition>& held = hub.Filters().ConditionsOf(1);
  ASSERT_EQ(held.size(), 1U);
  const uint8_t* pattern = held[0].pattern.data();
  for (uint8_t index = 0; index < 8; ++index) hub.HandleRequest(HciSend(NameAdd(index, "more")));
  ASSERT_EQ(hub.Filters().ConditionsOf(1).size(), 2U);
  EXPECT_EQ(hub.Filters().ConditionsOf(1)[0].pattern.data(), pattern)
      << "the table was copied anew for an add";
}

// HCI sends, each decoded once, and the filter state they leave: the answer
// to each send (0: none, else the 1109 error) and the conditions held under
// filter indices 0 to 3.
struct HciSendCase {
  const char* label;
  std::vector<Bytes> sends;
  std::vector<int32_t> answers;
  std::vector<size_t> conditionsByIndex;
};

void PrintTo(const HciSendCase& c, std::ostream* os) { *os << c.label; }

class HubHciSends : public testing::TestWithParam<HciSendCase> {};

TEST_P(HubHciSends, LeaveTheDecodedFilterState) {
  const HciSendCase& c = GetParam();
  SimulatedHub hub;
  std::vector<int32_t> answers;
  for (const Bytes& send : c.sends) answers.push_back(HciAnswer(hub, send));
  EXPECT_EQ(answers, c.answers);
  std::vector<size_t> held;
  for (uint8_t index = 0; index < 4; ++index)
    held.push_back(hub.Filters().ConditionsOf(index).size());
  EXPECT_EQ(held, c.conditionsByIndex);
}

const Bytes kClearIndex1 = {0x01, 0x57, 0xFD, 0x03, 0x05, 0x02, 0x01};
const Bytes kEnable = {0x01, 0x57, 0xFD, 0x02, 0x00, 0x01};
// Manufacturer data (0x06) under index 3: company 0x004C, one byte and its mask.
const Bytes kManufacturerAdd = {0x01, 0x57, 0xFD, 0x09, 0x06, 0x00, 0x03,
                                0x4C, 0x00, 0x02, 0xFF, 0xFF, 0xFF};

INSTANTIATE_TEST_SUITE_P(
    Table, HubHciSends,
    testing::Values(
        HciSendCase{"clear_drops_only_its_index",
                    {NameAdd(1), UuidAdd(1), UuidAdd(2), NameAdd(0), kClearIndex1},
                    {0, 0, 0, 0, 0},
                    {1, 1, 1, 0}},  // Index 1 keeps its UUID: the clear is of names.
        HciSendCase{"clear_of_an_empty_index", {UuidAdd(2), kClearIndex1}, {0, 0}, {0, 0, 1, 0}},
        HciSendCase{
            "adds_after_a_clear", {NameAdd(1), kClearIndex1, NameAdd(1)}, {0, 0, 0}, {0, 1, 0, 0}},
        HciSendCase{"enable_is_accepted", {kEnable, NameAdd(0)}, {0, 0}, {1, 0, 0, 0}},
        HciSendCase{"manufacturer_data_is_held", {kManufacturerAdd}, {0}, {0, 0, 0, 1}},
        // The library forwards the caller's whole command: its command code
        // stands where H4 puts the packet indicator.
        HciSendCase{"command_code_0_carries_the_same_command",
                    {{0x00, 0x57, 0xFD, 0x04, 0x05, 0x00, 0x02, 'N'}},
                    {0},
                    {0, 0, 1, 0}},
        HciSendCase{"another_command_is_accepted",
                    {{0x01, 0x03, 0x0C, 0x00}, NameAdd(2)},
                    {0, 0},
                    {0, 0, 1, 0}},
        HciSendCase{"bad_add_leaves_the_table",
                    {NameAdd(0), {0x01, 0x57, 0xFD, 0x06, 0x03, 0x00, 0x00, 0x0D, 0x18, 0xFF}},
                    {0, kHciBadApcf},
                    {1, 0, 0, 0}}),
    [](const testing::TestParamInfo<HciSendCase>& param) {
      return std::string(param.param.label);
    });

}  // namespace
}  // namespace simhub
