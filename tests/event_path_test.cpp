// SPDX-License-Identifier: Apache-2.0
// Event path: the walk over an envelope's events, their log lines, and the
// delivery of advertising reports to the installed callback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "SscBleClient.h"
#include "alloc_counter.h"
#include "fake_connection.h"
#include "fake_log.h"
#include "fake_reset.h"
#include "messages.h"

namespace {

using fake::LogLine;
using testmsg::AdvResults;
using testmsg::Bytes;
using testmsg::EventEnvelope;

using Report = std::vector<uint8_t>;

LogLine LengthLine(size_t size) {
  return {2,
          "EventCb:N, EventCb: received event cb indication with length " + std::to_string(size)};
}
LogLine IdLine(uint32_t msgId) {
  return {3, "EventCb:N, EventCb: msgId is " + std::to_string(msgId)};
}
LogLine EventLine(const std::string& text) { return {2, "EventCb:N, EventCb: " + text}; }
LogLine AdvLine(int level, const std::string& text) {
  return {level, "ParseTavroBleAdvResults:N, ParseTavroBleAdvResults: " + text};
}
const LogLine kAdvResult = EventLine("received ble adv result");
const LogLine kCallbackNull = AdvLine(1, "interceptEvents null");
LogLine SizeLine(uint32_t eventCount) {
  return AdvLine(2, "size of events is " + std::to_string(eventCount));
}

Report ToReport(const std::string& bytes) { return Report(bytes.begin(), bytes.end()); }

// Opens the link with a callback that records each report together with the
// number of log lines written before it arrived.
class EventPathTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetLibraryAndFake();
    OpenBleSsc([this](const Report& report) {
      reports_.push_back(report);
      linesBeforeReport_.push_back(fake::Logs().size());
    });
    connection_ = fake::LatestConnection();
    ASSERT_NE(connection_, nullptr);
    fake::ClearLogs();
  }

  fake::FakeConnection* connection_ = nullptr;
  std::vector<Report> reports_;
  std::vector<size_t> linesBeforeReport_;
};

TEST_F(EventPathTest, WalksEventsInOrderWithIdLineBeforeEach) {
  const std::string report = Bytes({0x02, 0x01, 0x06});
  const std::string envelope = EventEnvelope({{1110, testmsg::ScanStartStatus(1)},
                                              {1102, AdvResults(1, {report})},
                                              {1111, testmsg::ScanStopStatus(2)}});
  connection_->Deliver(envelope);

  EXPECT_EQ(fake::Logs(), (std::vector<LogLine>{
                              LengthLine(envelope.size()),
                              IdLine(1110),
                              EventLine("received ble scan start event status 1"),
                              IdLine(1102),
                              kAdvResult,
                              SizeLine(1),
                              IdLine(1111),
                              EventLine("received ble scan stop event status 2"),
                          }));
  ASSERT_EQ(reports_, std::vector<Report>{ToReport(report)});
  // Delivered after the size line and before the next event's id line.
  EXPECT_EQ(linesBeforeReport_, std::vector<size_t>{6});
}

struct SingleEventCase {
  const char* name;
  uint32_t msgId;
  std::string payload;
  std::vector<LogLine> ownLines;  // After the length and id lines.
};

void PrintTo(const SingleEventCase& c, std::ostream* os) { *os << c.name; }

class SingleEventTest : public EventPathTest,
                        public testing::WithParamInterface<SingleEventCase> {};

TEST_P(SingleEventTest, LogsTheDecodedValues) {
  const SingleEventCase& c = GetParam();
  const std::string envelope = EventEnvelope({{c.msgId, c.payload}});
  connection_->Deliver(envelope);

  std::vector<LogLine> expected = {LengthLine(envelope.size()), IdLine(c.msgId)};
  expected.insert(expected.end(), c.ownLines.begin(), c.ownLines.end());
  EXPECT_EQ(fake::Logs(), expected);
  EXPECT_TRUE(reports_.empty());
}

// A payload the vendor decoders would read as values; an unknown id must not.
const std::string kDecodablePayload = testmsg::ScanStartStatus(77);

INSTANTIATE_TEST_SUITE_P(
    Events, SingleEventTest,
    testing::Values(
        SingleEventCase{
            "StdError", 130, testmsg::StdError(5), {EventLine("received error event 5")}},
        SingleEventCase{"StdErrorNegative",
                        130,
                        testmsg::StdError(-22),
                        {EventLine("received error event -22")}},
        SingleEventCase{"StdErrorEmpty", 130, "", {EventLine("received error event 0")}},
        SingleEventCase{"HciError",
                        1109,
                        testmsg::HciError(4000000000u, -7),
                        {EventLine("received ble hci error send event 4000000000, error -7")}},
        SingleEventCase{
            "HciErrorEmpty", 1109, "", {EventLine("received ble hci error send event 0, error 0")}},
        SingleEventCase{"ScanStart",
                        1110,
                        testmsg::ScanStartStatus(4294967295u),
                        {EventLine("received ble scan start event status 4294967295")}},
        SingleEventCase{
            "ScanStartEmpty", 1110, "", {EventLine("received ble scan start event status 0")}},
        SingleEventCase{"ScanStartMalformed",
                        1110,
                        Bytes({0x08}),  // A varint tag with its value cut off.
                        {EventLine("received ble scan start event status 0")}},
        SingleEventCase{"ScanStop",
                        1111,
                        testmsg::ScanStopStatus(3),
                        {EventLine("received ble scan stop event status 3")}},
        SingleEventCase{
            "ScanStopEmpty", 1111, "", {EventLine("received ble scan stop event status 0")}},
        SingleEventCase{
            "Unknown1105", 1105, kDecodablePayload, {EventLine("received unknown msg id 1105")}},
        SingleEventCase{
            "Unknown1103", 1103, kDecodablePayload, {EventLine("received unknown msg id 1103")}},
        SingleEventCase{
            "Unknown1108", 1108, kDecodablePayload, {EventLine("received unknown msg id 1108")}},
        SingleEventCase{"UnknownZero", 0, "", {EventLine("received unknown msg id 0")}},
        SingleEventCase{"UnknownMax",
                        4294967295u,
                        kDecodablePayload,
                        {EventLine("received unknown msg id 4294967295")}},
        SingleEventCase{"AdvResultsEmpty", 1102, "", {kAdvResult, SizeLine(0)}}),
    [](const testing::TestParamInfo<SingleEventCase>& p) { return p.param.name; });

TEST_F(EventPathTest, EnvelopeWithoutEventsGivesOnlyTheLengthLine) {
  const std::string noEvents = EventEnvelope({});
  ASSERT_FALSE(noEvents.empty());  // It still carries its SUID.
  for (const std::string& envelope : {noEvents, std::string()}) {
    fake::ClearLogs();
    connection_->Deliver(envelope);
    EXPECT_EQ(fake::Logs(), std::vector<LogLine>{LengthLine(envelope.size())});
  }
  EXPECT_TRUE(reports_.empty());
}

TEST_F(EventPathTest, ThirdArgumentHasNoEffect) {
  const std::string envelope = EventEnvelope(
      {{1102, AdvResults(2, {Bytes({1}), Bytes({2, 3})})}, {1110, testmsg::ScanStartStatus(9)}});
  connection_->Deliver(envelope, 0);
  const std::vector<LogLine> firstLogs = fake::Logs();
  const std::vector<Report> firstReports = reports_;
  for (uint64_t timestamp : {uint64_t{1}, uint64_t{12345}, std::numeric_limits<uint64_t>::max()}) {
    fake::ClearLogs();
    reports_.clear();
    connection_->Deliver(envelope, timestamp);
    EXPECT_EQ(fake::Logs(), firstLogs) << timestamp;
    EXPECT_EQ(reports_, firstReports) << timestamp;
  }
}

struct DeliveryCase {
  const char* name;
  uint32_t eventCount;
  std::vector<std::string> reports;
  size_t delivered;  // The first `delivered` reports reach the callback.
  std::vector<LogLine> trailingLines;
};

void PrintTo(const DeliveryCase& c, std::ostream* os) { *os << c.name; }

class DeliveryTest : public EventPathTest, public testing::WithParamInterface<DeliveryCase> {};

TEST_P(DeliveryTest, DeliversReportsInOrderWithExactBytes) {
  const DeliveryCase& c = GetParam();
  const std::string envelope = EventEnvelope({{1102, AdvResults(c.eventCount, c.reports)}});
  connection_->Deliver(envelope);

  std::vector<LogLine> expectedLogs = {LengthLine(envelope.size()), IdLine(1102), kAdvResult,
                                       SizeLine(c.eventCount)};
  expectedLogs.insert(expectedLogs.end(), c.trailingLines.begin(), c.trailingLines.end());
  EXPECT_EQ(fake::Logs(), expectedLogs);
  std::vector<Report> expectedReports;
  for (size_t i = 0; i < c.delivered; ++i) expectedReports.push_back(ToReport(c.reports[i]));
  EXPECT_EQ(reports_, expectedReports);
}

const std::vector<std::string> kThreeReports = {
    Bytes({0x3E, 0x0C, 0x02, 0x01, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}),
    Bytes({0x00, 0xFF, 0x00}),
    Bytes({0xFF}),
};

INSTANTIATE_TEST_SUITE_P(
    Reports, DeliveryTest,
    testing::Values(DeliveryCase{"AllThree", 3, kThreeReports, 3, {}},
                    DeliveryCase{"CountTwoOfThree", 2, kThreeReports, 2, {}},
                    DeliveryCase{"CountZero", 0, kThreeReports, 0, {}},
                    DeliveryCase{"EmptyReport", 3, {"", Bytes({0x07}), ""}, 3, {}},
                    DeliveryCase{"CountAboveList",
                                 5,
                                 kThreeReports,
                                 3,
                                 {AdvLine(1, "event_count 5 exceeds the 3 reports present")}},
                    DeliveryCase{
                        "CountWithEmptyList",
                        4294967295u,
                        {},
                        0,
                        {AdvLine(1, "event_count 4294967295 exceeds the 0 reports present")}}),
    [](const testing::TestParamInfo<DeliveryCase>& p) { return p.param.name; });

TEST_F(EventPathTest, CallbackThatThrowsEndsTheCall) {
  int calls = 0;
  CloseBleSsc();
  OpenBleSsc([&calls](const Report&) {
    ++calls;
    throw std::runtime_error("caller failed");
  });
  connection_ = fake::LatestConnection();
  ASSERT_NE(connection_, nullptr);
  fake::ClearLogs();

  const std::string envelope =
      EventEnvelope({{1102, AdvResults(3, kThreeReports)}, {1110, testmsg::ScanStartStatus(1)}});
  EXPECT_THROW(connection_->Deliver(envelope), std::runtime_error);

  EXPECT_EQ(calls, 1);
  EXPECT_EQ(fake::Logs(), (std::vector<LogLine>{LengthLine(envelope.size()), IdLine(1102),
                                                kAdvResult, SizeLine(3)}));
}

// Every report reaches the one callable that OpenBleSsc installed, never a
// copy: state in a mutable lambda lives across reports and events.
TEST_F(EventPathTest, MutableCallbackKeepsItsStateAcrossReportsAndEvents) {
  std::vector<int> counts;
  const auto counting = [&counts, n = 0](const Report&) mutable { counts.push_back(++n); };
  OpenBleSsc(counting);
  connection_ = fake::LatestConnection();
  ASSERT_NE(connection_, nullptr);

  connection_->Deliver(EventEnvelope(
      {{1102, AdvResults(3, kThreeReports)}, {1102, AdvResults(2, {Bytes({1}), Bytes({2})})}}));
  connection_->Deliver(EventEnvelope({{1102, AdvResults(1, {Bytes({3})})}}));
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 4, 5, 6}));

  // A new opening installs a new callable, which starts from its own state.
  CloseBleSsc();
  counts.clear();
  OpenBleSsc(counting);
  connection_ = fake::LatestConnection();
  ASSERT_NE(connection_, nullptr);
  connection_->Deliver(EventEnvelope({{1102, AdvResults(2, {Bytes({1}), Bytes({2})})}}));
  EXPECT_EQ(counts, (std::vector<int>{1, 2}));
}

// A callback that closes the link and opens it again mid-batch (as a caller
// thread racing the event thread would): the rest of the batch came through a
// connection that is no longer current, and reaches neither callback.
TEST_F(EventPathTest, CloseAndOpenInsideABatchSendTheRestNowhere) {
  int newCalls = 0;
  int oldCalls = 0;
  const ReportCallback next = [&newCalls](const Report&) { ++newCalls; };
  OpenBleSsc([&oldCalls, &next](const Report&) {
    if (++oldCalls == 2) {
      CloseBleSsc();
      OpenBleSsc(next);
    }
  });
  fake::FakeConnection* closed = fake::LatestConnection();
  ASSERT_NE(closed, nullptr);
  const qsh_interface::event_cb event = closed->BoundEvent();
  std::vector<std::string> seven;
  for (uint8_t i = 0; i < 7; ++i) seven.push_back(Bytes({i}));
  const std::string envelope = EventEnvelope({{1102, AdvResults(7, seven)}});
  event(reinterpret_cast<const uint8_t*>(envelope.data()), envelope.size(), 0);

  EXPECT_EQ(oldCalls, 2);
  EXPECT_EQ(newCalls, 0);
  EXPECT_EQ(fake::LogsContaining("interceptEvents null"), std::vector<LogLine>{kCallbackNull});
  // The new session's own connection still delivers to its callback.
  ASSERT_NE(fake::LatestConnection(), nullptr);
  fake::LatestConnection()->Deliver(EventEnvelope({{1102, AdvResults(1, {Bytes({9})})}}));
  EXPECT_EQ(newCalls, 1);
}

// An envelope delivered from inside a callback (the platform may call back on
// the thread it is in): the outer report's bytes stay as they were, and the
// outer walk goes on with its own results. Twice, so the second outer call
// reuses whatever the first one left.
TEST_F(EventPathTest, DeliveryNestedInACallbackLeavesTheOuterReportIntact) {
  const std::string outer =
      EventEnvelope({{1102, AdvResults(3, {Bytes({0xA1, 0xA2}), Bytes({0xB1}), Bytes({0xC1})})}});
  const std::string inner =
      EventEnvelope({{1102, AdvResults(2, {Bytes({0x11, 0x12, 0x13}), Bytes({0x21})})}});
  qsh_interface::event_cb event;
  const auto deliver = [&event](const std::string& envelope) {
    event(reinterpret_cast<const uint8_t*>(envelope.data()), envelope.size(), 0);
  };
  std::vector<Report> seen;
  bool nest = true;
  OpenBleSsc([&](const Report& report) {
    seen.push_back(report);
    if (nest && report.front() == 0xA1) {
      nest = false;
      deliver(inner);
      seen.push_back(report);  // Read again after the nested delivery.
    }
  });
  ASSERT_NE(fake::LatestConnection(), nullptr);
  event = fake::LatestConnection()->BoundEvent();
  for (int round = 0; round < 2; ++round) {
    seen.clear();
    nest = true;
    deliver(outer);
    EXPECT_EQ(seen, (std::vector<Report>{
                        {0xA1, 0xA2}, {0x11, 0x12, 0x13}, {0x21}, {0xA1, 0xA2}, {0xB1}, {0xC1}}))
        << "round " << round;
  }
}

// Nothing an EventCb call builds outlives it: the envelope, the payloads and
// every report vector are released before it returns. A small envelope of
// the same shape warms what lives on (protobuf's defaults, the log's list),
// so any heap left by the large one is the event path's.
TEST(EventPathHeapTest, DeliveryLeavesNoHeapBehind) {
  ASSERT_TRUE(alloc_count::Enabled());
  ResetLibraryAndFake();
  size_t delivered = 0;
  OpenBleSsc([&delivered](const Report&) { ++delivered; });
  fake::FakeConnection* connection = fake::LatestConnection();
  ASSERT_NE(connection, nullptr);
  auto envelopeOf = [](size_t reports) {
    std::vector<std::string> list(reports, std::string(250, '\x5A'));
    return EventEnvelope({{1110, testmsg::ScanStartStatus(0)},
                          {1102, AdvResults(static_cast<uint32_t>(reports), list)}});
  };
  const std::string small = envelopeOf(1);
  const std::string large = envelopeOf(64);
  ASSERT_GT(large.size(), size_t{16000});

  connection->Deliver(small);
  fake::ClearLogs();
  const size_t before = alloc_count::LiveBytes();
  connection->Deliver(large);
  fake::ClearLogs();
  EXPECT_EQ(alloc_count::LiveBytes(), before);
  EXPECT_EQ(delivered, size_t{65});
}

TEST_F(EventPathTest, EnvelopeTooLongForTheParserIsNotRead) {
  const qsh_interface::event_cb event = connection_->BoundEvent();
  // A real envelope, so a parser that read it would log its event.
  const std::string small = EventEnvelope({{1110, testmsg::ScanStartStatus(1)}});
  for (size_t size : {static_cast<size_t>(INT_MAX) + 1, std::numeric_limits<size_t>::max()}) {
    fake::ClearLogs();
    event(reinterpret_cast<const uint8_t*>(small.data()), size, 0);
    EXPECT_EQ(fake::Logs(),
              (std::vector<LogLine>{LengthLine(size),
                                    {1, "EventCb:N, EventCb: event of " + std::to_string(size) +
                                            " bytes is too long to parse"}}))
        << size;
  }
  EXPECT_TRUE(reports_.empty());
}

// Without a callback for the connection that carries the reports: after
// CloseBleSsc (the bound event outlives the connection, which EventCb never
// touches), after opening with an empty one, or through a connection that is
// no longer the library's current one, whose reports must not reach the
// callback of the session that followed.
enum class NoCallback {
  kClosed,
  kOpenedEmpty,
  kClosedThenReopened,
  kReplacedByOpen,
  kReplacedWhileReconnecting,
};

const char* Name(NoCallback way) {
  switch (way) {
    case NoCallback::kClosed:
      return "AfterClose";
    case NoCallback::kOpenedEmpty:
      return "OpenedEmpty";
    case NoCallback::kClosedThenReopened:
      return "ClosedThenReopened";
    case NoCallback::kReplacedByOpen:
      return "ReplacedByOpen";
    case NoCallback::kReplacedWhileReconnecting:
      return "ReplacedWhileReconnecting";
  }
  return "";
}

void PrintTo(NoCallback way, std::ostream* os) { *os << Name(way); }

class NoCallbackTest : public testing::TestWithParam<NoCallback> {
 protected:
  void SetUp() override {
    ResetLibraryAndFake();
    const NoCallback way = GetParam();
    const ReportCallback counting = [this](const Report&) { ++calls_; };
    OpenBleSsc(way == NoCallback::kOpenedEmpty ? ReportCallback() : counting);
    fake::FakeConnection* first = fake::LatestConnection();
    ASSERT_NE(first, nullptr);
    event_ = first->BoundEvent();
    switch (way) {
      case NoCallback::kClosed:
        CloseBleSsc();
        ASSERT_FALSE(interceptEvents);
        break;
      case NoCallback::kOpenedEmpty:
        ASSERT_FALSE(interceptEvents);
        break;
      case NoCallback::kClosedThenReopened:
        CloseBleSsc();
        OpenBleSsc(counting);
        break;
      case NoCallback::kReplacedByOpen:
        OpenBleSsc(counting);
        break;
      case NoCallback::kReplacedWhileReconnecting:
        first->SetReconnecting(true);
        CloseBleSsc();
        OpenBleSsc(counting);
        break;
    }
    fake::ClearLogs();
  }

  void Deliver(const std::string& envelope) {
    event_(reinterpret_cast<const uint8_t*>(envelope.data()), envelope.size(), 0);
  }

  qsh_interface::event_cb event_;
  int calls_ = 0;
};

TEST_P(NoCallbackTest, OneNullLinePerResultAndTheWalkGoesOn) {
  const std::string envelope = EventEnvelope({{1102, AdvResults(3, kThreeReports)},
                                              {1110, testmsg::ScanStartStatus(6)},
                                              {1102, AdvResults(1, {Bytes({1})})}});
  Deliver(envelope);
  EXPECT_EQ(fake::Logs(), (std::vector<LogLine>{
                              LengthLine(envelope.size()),
                              IdLine(1102),
                              kAdvResult,
                              SizeLine(3),
                              kCallbackNull,
                              IdLine(1110),
                              EventLine("received ble scan start event status 6"),
                              IdLine(1102),
                              kAdvResult,
                              SizeLine(1),
                              kCallbackNull,
                          }));
  EXPECT_EQ(calls_, 0);
}

TEST_P(NoCallbackTest, CountZeroGivesNoNullLine) {
  const std::string envelope = EventEnvelope({{1102, AdvResults(0, kThreeReports)}});
  Deliver(envelope);
  EXPECT_EQ(fake::Logs(), (std::vector<LogLine>{LengthLine(envelope.size()), IdLine(1102),
                                                kAdvResult, SizeLine(0)}));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, NoCallbackTest,
    testing::Values(NoCallback::kClosed, NoCallback::kOpenedEmpty, NoCallback::kClosedThenReopened,
                    NoCallback::kReplacedByOpen, NoCallback::kReplacedWhileReconnecting),
    [](const testing::TestParamInfo<NoCallback>& p) { return std::string(Name(p.param)); });

}  // namespace
