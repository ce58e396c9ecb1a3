// SPDX-License-Identifier: Apache-2.0
// Link lifecycle: opening (lookup, connection, hand-over, callback) and
// closing, with the fake's scripted lookup answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SscBleClient.h"
#include "fake_connection.h"
#include "fake_log.h"
#include "fake_lookup.h"
#include "fake_reset.h"
#include "messages.h"

namespace {

using fake::LogLine;
using namespace std::chrono_literals;

using Report = std::vector<uint8_t>;
using Lines = std::vector<LogLine>;

const LogLine kStartLookup = {2, "OpenBleSsc:N, OpenBleSsc start lookup"};
const LogLine kSuidLine = {
    2, "SuidCb:N, SuidCb: Received SUID fedcba9876543210123456789abcdef for 'tavro_ble'"};
const LogLine kConfigLine = {
    2, "SendConfigReq:N, SendConfigReq: send config request with batch period 0"};
const LogLine kSucc = {2, "OpenBleSsc:N, OpenBleSsc: succ"};
const LogLine kTimeout = {2, "OpenBleSsc:N, OpenBleSsc: timeout waiting for getting suid complete"};
const LogLine kOpenThrow = {1, "OpenBleSsc:N, OpenBleSsc: throw exception"};
const LogLine kNotAvailable = {1, "SuidCb:N, SuidCb: tavro_ble sensor is not available"};
const LogLine kCloseRefused = {
    1, "CloseBleSsc:N, CloseBleSsc: g_connection is null or in_reconnecting"};
const LogLine kStopLookup = {2, "CloseBleSsc:N, CloseBleSsc: stop lookup"};
const LogLine kRouteLine = {2, "SendRequestToSsc:N, SendRequestToSsc: cmdCode is 1, subCode is 4"};
const LogLine kNoPayloadCmd = {2, "SendBleSensorhubCmd:N, SendBleSensorhubCmd: cmd with 602"};
const LogLine kConnectionNull = {
    1, "SendBleSensorhubCmd:N, SendBleSensorhubCmd: ssc connection is null"};

LogLine SuidCountLine(size_t count) {
  return {2, "SuidCb:N, SuidCb: received suid event with length " + std::to_string(count)};
}

const Lines kOpened = {kStartLookup, SuidCountLine(1), kSuidLine, kConfigLine, kSucc};

bool SameSuid(const sensor_uid& a, const sensor_uid& b) {
  return a.low == b.low && a.high == b.high;
}

// Sub-code 4: a request without payload, the simplest one to count.
void SendNoPayloadRequest() {
  const uint8_t command[] = {0x01, 0x04, 0x00};
  SendRequestToSsc(command, sizeof(command));
}

// A callback that counts its calls under a name, so a test can tell which
// one interceptEvents holds.
ReportCallback Counting(int& calls) {
  return [&calls](const Report&) { ++calls; };
}

// Calls whatever interceptEvents holds, as the event path would.
bool InvokeInstalled() {
  if (!interceptEvents) return false;
  interceptEvents(Report{0x01});
  return true;
}

class LinkLifecycleTest : public testing::Test {
 protected:
  void SetUp() override { ResetLibraryAndFake(); }
};

struct OpenCase {
  const char* name;
  fake::LookupAnswer answer;
  std::chrono::milliseconds delay;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenSuccessTest : public LinkLifecycleTest, public testing::WithParamInterface<OpenCase> {};

TEST_P(OpenSuccessTest, LooksUpConnectsSendsConfigAndInstallsTheCallback) {
  fake::LookupScript script;
  script.answer = GetParam().answer;
  script.answerDelay = GetParam().delay;
  fake::SetLookupScript(script);
  int calls = 0;
  OpenBleSsc(Counting(calls));

  const fake::LogSettings settings = fake::CurrentLogSettings();
  EXPECT_EQ(settings.tag, "tavro_ble");
  EXPECT_EQ(settings.level, 4);
  EXPECT_TRUE(settings.stderrLogging);
  EXPECT_EQ(settings.calls, 3);
  EXPECT_EQ(settings.linesLoggedBeforeLastSet, 0u);  // Set before the first line.
  EXPECT_EQ(fake::LookedUpDatatypes(), std::vector<std::string>{"tavro_ble"});
  EXPECT_EQ(fake::Logs(), kOpened);
  EXPECT_EQ(fake::LookupsAlive(), 0);

  fake::FakeConnection* connection = fake::LatestConnection();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(fake::ConnectionsCreated(), 1);
  EXPECT_EQ(connection->BindCount(), 1);
  EXPECT_TRUE(connection->BoundEvent());
  const std::vector<fake::SentRequest> requests = connection->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(SameSuid(requests[0].suid, fake::kSuid));
  EXPECT_TRUE(requests[0].wakeup);
  EXPECT_EQ(testmsg::DecodeRequest(requests[0].bytes).msg_id(), 601u);

  // The bound event path reaches the installed callback.
  connection->Deliver(testmsg::EventEnvelope({{1102, testmsg::AdvResults(1, {"x"})}}));
  EXPECT_EQ(calls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OpenSuccessTest,
    testing::Values(OpenCase{"BeforeTheWait", fake::LookupAnswer::kInline, 0ms},
                    OpenCase{"OnLookupThreadWhileWaiting", fake::LookupAnswer::kThread, 300ms}),
    [](const testing::TestParamInfo<OpenCase>& p) { return p.param.name; });

TEST_F(LinkLifecycleTest, ThreeSuidsKeepTheFirst) {
  fake::LookupScript script;
  script.suids = {fake::kSuid, {1, 2}, {3, 4}};
  fake::SetLookupScript(script);
  OpenBleSsc([](const Report&) {});

  EXPECT_EQ(fake::Logs(), (Lines{kStartLookup, SuidCountLine(3), kSuidLine, kConfigLine, kSucc}));
  EXPECT_EQ(fake::ConnectionsCreated(), 1);
  ASSERT_NE(fake::LatestConnection(), nullptr);
  EXPECT_EQ(fake::LatestConnection()->BindCount(), 1);
  SendNoPayloadRequest();
  for (const fake::SentRequest& request : fake::LatestConnection()->Requests()) {
    EXPECT_TRUE(SameSuid(request.suid, fake::kSuid));
    const sns_client_request_msg decoded = testmsg::DecodeRequest(request.bytes);
    EXPECT_EQ(decoded.suid().suid_low(), fake::kSuid.low);
    EXPECT_EQ(decoded.suid().suid_high(), fake::kSuid.high);
  }
}

// The two ways an opening times out, each after an earlier successful one:
// the earlier answer's flag must not count, and the callback stays as it was.
struct TimeoutCase {
  const char* name;
  fake::LookupScript script;
  bool closeBefore;
  Lines lines;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

fake::LookupScript EmptyAnswer() {
  fake::LookupScript script;
  script.suids = {};
  return script;
}

fake::LookupScript NoAnswer() {
  fake::LookupScript script;
  script.answer = fake::LookupAnswer::kNever;
  return script;
}

class OpenTimeoutTest : public LinkLifecycleTest,
                        public testing::WithParamInterface<TimeoutCase> {};

TEST_P(OpenTimeoutTest, TimesOutAfterTwoSecondsAndLeavesTheCallback) {
  const TimeoutCase& c = GetParam();
  int firstCalls = 0;
  int secondCalls = 0;
  OpenBleSsc(Counting(firstCalls));
  if (c.closeBefore) CloseBleSsc();
  fake::SetLookupScript(c.script);
  fake::ClearLogs();

  const auto start = std::chrono::steady_clock::now();
  OpenBleSsc(Counting(secondCalls));
  const auto waited = std::chrono::steady_clock::now() - start;
  // One wait of 2 s: a second wait, or one that is much too long, is caught;
  // the upper bound leaves room for a loaded machine.
  EXPECT_GE(waited, 2s);
  EXPECT_LT(waited, 2250ms);

  EXPECT_EQ(fake::Logs(), c.lines);
  EXPECT_EQ(fake::ConnectionsCreated(), 1);
  EXPECT_EQ(fake::LookupsAlive(), 0);
  EXPECT_EQ(InvokeInstalled(), !c.closeBefore);
  EXPECT_EQ(firstCalls, c.closeBefore ? 0 : 1);
  EXPECT_EQ(secondCalls, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, OpenTimeoutTest,
    testing::Values(TimeoutCase{"EmptyAnswer",
                                EmptyAnswer(),
                                false,
                                {kStartLookup, SuidCountLine(0), kNotAvailable, kTimeout}},
                    TimeoutCase{"NoAnswerAfterClose", NoAnswer(), true, {kStartLookup, kTimeout}}),
    [](const testing::TestParamInfo<TimeoutCase>& p) { return p.param.name; });

TEST_F(LinkLifecycleTest, LateAnswerAfterTimeoutIsKeptAndClosedNotLeaked) {
  fake::LookupScript script;
  script.answer = fake::LookupAnswer::kThread;
  script.answerDelay = 2300ms;
  fake::SetLookupScript(script);
  OpenBleSsc([](const Report&) {});

  // The lookup ends only when its answer thread is done, inside OpenBleSsc.
  EXPECT_EQ(fake::Logs(),
            (Lines{kStartLookup, kTimeout, SuidCountLine(1), kSuidLine, kConfigLine}));
  EXPECT_FALSE(interceptEvents);
  ASSERT_EQ(fake::ConnectionsCreated(), 1);
  fake::ClearLogs();
  CloseBleSsc();
  EXPECT_EQ(fake::Logs(), Lines{kStopLookup});
  EXPECT_EQ(fake::ConnectionsDestroyed(), 1);
}

TEST_F(LinkLifecycleTest, CreateFailingIsNotSuccessAndLeavesTheCallback) {
  int firstCalls = 0;
  OpenBleSsc(Counting(firstCalls));
  fake::SetCreateFails(true);
  fake::ClearLogs();
  OpenBleSsc([](const Report&) { FAIL() << "installed without a connection"; });

  EXPECT_EQ(fake::Logs(), (Lines{kStartLookup,
                                 SuidCountLine(1),
                                 kSuidLine,
                                 kConfigLine,
                                 {1, "OpenBleSsc:N, OpenBleSsc: ssc connection is null"}}));
  EXPECT_EQ(fake::ConnectionsCreated(), 1);
  EXPECT_EQ(fake::ConnectionsDestroyed(), 1);  // The earlier one, replaced by none.
  EXPECT_TRUE(InvokeInstalled());
  EXPECT_EQ(firstCalls, 1);

  fake::ClearLogs();
  SendNoPayloadRequest();
  EXPECT_EQ(fake::Logs(), (Lines{kRouteLine, kNoPayloadCmd, kConnectionNull}));
}

// The configuration request's failure names the function that sent it; the
// link opens all the same and later requests reach the connection.
TEST_F(LinkLifecycleTest, ConfigSendThrowingIsLoggedAsSendConfigReq) {
  fake::SetNewConnectionsThrowOnSend(1);
  int calls = 0;
  OpenBleSsc(Counting(calls));

  const LogLine configThrow = {1, "SendConfigReq:N, SendConfigReq: throw exception"};
  EXPECT_EQ(fake::Logs(),
            (Lines{kStartLookup, SuidCountLine(1), kSuidLine, kConfigLine, configThrow, kSucc}));
  fake::FakeConnection* connection = fake::LatestConnection();
  ASSERT_NE(connection, nullptr);
  EXPECT_TRUE(connection->Requests().empty());
  EXPECT_TRUE(InvokeInstalled());
  EXPECT_EQ(calls, 1);

  SendNoPayloadRequest();
  ASSERT_EQ(connection->Requests().size(), 1u);
  EXPECT_EQ(testmsg::DecodeRequest(connection->Requests()[0].bytes).msg_id(), 602u);
}

TEST_F(LinkLifecycleTest, EmptyCallbackInstallsNothing) {
  int calls = 0;
  OpenBleSsc(Counting(calls));
  ASSERT_TRUE(interceptEvents);
  fake::ClearLogs();
  OpenBleSsc(ReportCallback());
  EXPECT_EQ(fake::Logs(), kOpened);
  EXPECT_FALSE(interceptEvents);
}

TEST_F(LinkLifecycleTest, RequestSuidThrowingIsLoggedAndCleanedUp) {
  int calls = 0;
  OpenBleSsc(Counting(calls));
  fake::LookupScript script;
  script.answer = fake::LookupAnswer::kThrow;
  fake::SetLookupScript(script);
  fake::ClearLogs();

  OpenBleSsc([](const Report&) { FAIL() << "installed after a failed lookup"; });

  EXPECT_EQ(fake::Logs(), (Lines{kStartLookup, kOpenThrow}));
  EXPECT_EQ(fake::LookupsAlive(), 0);
  EXPECT_EQ(fake::LookedUpDatatypes().size(), 2u);
  EXPECT_TRUE(InvokeInstalled());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(fake::ConnectionsCreated(), 1);
  EXPECT_EQ(fake::ConnectionsDestroyed(), 0);
}

TEST_F(LinkLifecycleTest, ReopenAfterCloseOpensAnew) {
  OpenBleSsc([](const Report&) {});
  CloseBleSsc();
  ASSERT_EQ(fake::LatestConnection(), nullptr);
  fake::ClearLogs();

  int calls = 0;
  OpenBleSsc(Counting(calls));
  EXPECT_EQ(fake::Logs(), kOpened);
  EXPECT_EQ(fake::ConnectionsCreated(), 2);
  EXPECT_EQ(fake::ConnectionsDestroyed(), 1);
  fake::FakeConnection* connection = fake::LatestConnection();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->Requests().size(), 1u);
  connection->Deliver(testmsg::EventEnvelope({{1102, testmsg::AdvResults(1, {"x"})}}));
  EXPECT_EQ(calls, 1);
}

// Ways in which an answer finds a connection already in place: the old one
// is deleted and everything afterwards goes to the new one.
struct ReplaceCase {
  const char* name;
  std::function<void()> openTwice;
  Lines lines;  // From the first line of the last OpenBleSsc.
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class ReplaceTest : public LinkLifecycleTest, public testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceTest, ReplacedConnectionIsDeleted) {
  const ReplaceCase& c = GetParam();
  int calls = 0;
  c.openTwice();
  EXPECT_EQ(fake::Logs(), c.lines);
  EXPECT_EQ(fake::ConnectionsCreated(), 2);
  EXPECT_EQ(fake::ConnectionsDestroyed(), 1);
  fake::FakeConnection* connection = fake::LatestConnection();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->Requests().size(), 1u);

  OpenBleSsc(Counting(calls));  // Replaces it once more, through the same path.
  connection = fake::LatestConnection();
  ASSERT_NE(connection, nullptr);
  SendNoPayloadRequest();
  EXPECT_EQ(connection->Requests().size(), 2u);
  connection->Deliver(testmsg::EventEnvelope({{1102, testmsg::AdvResults(1, {"x"})}}));
  EXPECT_EQ(calls, 1);
  CloseBleSsc();
  EXPECT_EQ(fake::ConnectionsCreated(), fake::ConnectionsDestroyed());
}

void SecondAnswerOfOneLookup() {
  fake::LookupScript script;
  script.answerCount = 2;
  fake::SetLookupScript(script);
  OpenBleSsc([](const Report&) {});
  fake::SetLookupScript(fake::LookupScript());
}

void OpenWithoutClose() {
  OpenBleSsc([](const Report&) {});
  fake::ClearLogs();
  OpenBleSsc([](const Report&) {});
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ReplaceTest,
    testing::Values(ReplaceCase{"SecondAnswerOfOneLookup",
                                SecondAnswerOfOneLookup,
                                {kStartLookup, SuidCountLine(1), kSuidLine, kConfigLine,
                                 SuidCountLine(1), kSuidLine, kConfigLine, kSucc}},
                    ReplaceCase{"OpenWithoutClose", OpenWithoutClose, kOpened}),
    [](const testing::TestParamInfo<ReplaceCase>& p) { return p.param.name; });

// A connection replaced while it reconnects is treated as a close would treat
// it: kept, sent nothing, and deleted by the first open or close that finds
// it back.
struct ReconnectingCase {
  const char* name;
  bool closeFirst;  // A refused close before the open that replaces it.
};

void PrintTo(const ReconnectingCase& c, std::ostream* os) { *os << c.name; }

class ReplacedWhileReconnectingTest : public LinkLifecycleTest,
                                      public testing::WithParamInterface<ReconnectingCase> {};

TEST_P(ReplacedWhileReconnectingTest, IsKeptUntilItReconnects) {
  OpenBleSsc([](const Report&) {});
  fake::FakeConnection* replaced = fake::LatestConnection();
  ASSERT_NE(replaced, nullptr);
  replaced->SetReconnecting(true);
  if (GetParam().closeFirst) CloseBleSsc();
  fake::ClearLogs();

  OpenBleSsc([](const Report&) {});
  EXPECT_EQ(fake::Logs(), kOpened);
  EXPECT_EQ(fake::ConnectionsCreated(), 2);
  EXPECT_EQ(fake::ConnectionsDestroyed(), 0);
  fake::FakeConnection* current = fake::LatestConnection();
  ASSERT_NE(current, replaced);
  SendNoPayloadRequest();
  EXPECT_EQ(current->Requests().size(), 2u);
  EXPECT_EQ(replaced->Requests().size(), 1u);  // Its configuration request only.

  // Still reconnecting: neither an open nor a close deletes it.
  OpenBleSsc([](const Report&) {});
  CloseBleSsc();
  EXPECT_EQ(fake::ConnectionsCreated(), 3);
  EXPECT_EQ(fake::ConnectionsDestroyed(), 2);
  EXPECT_EQ(fake::AliveConnections(), std::vector<fake::FakeConnection*>{replaced});

  replaced->SetReconnecting(false);
  fake::ClearLogs();
  CloseBleSsc();
  EXPECT_EQ(fake::Logs(), Lines{kCloseRefused});  // About g_connection, which is null.
  EXPECT_EQ(fake::ConnectionsDestroyed(), fake::ConnectionsCreated());
}

INSTANTIATE_TEST_SUITE_P(Ways, ReplacedWhileReconnectingTest,
                         testing::Values(ReconnectingCase{"OpenWithoutClose", false},
                                         ReconnectingCase{"OpenAfterRefusedClose", true}),
                         [](const testing::TestParamInfo<ReconnectingCase>& p) {
                           return p.param.name;
                         });

TEST_F(LinkLifecycleTest, ReconnectedConnectionKeptAsideIsDeletedByTheNextOpen) {
  OpenBleSsc([](const Report&) {});
  fake::FakeConnection* replaced = fake::LatestConnection();
  ASSERT_NE(replaced, nullptr);
  replaced->SetReconnecting(true);
  OpenBleSsc([](const Report&) {});
  ASSERT_EQ(fake::ConnectionsDestroyed(), 0);

  replaced->SetReconnecting(false);
  OpenBleSsc([](const Report&) {});
  // The kept one and the one this open replaced.
  EXPECT_EQ(fake::ConnectionsDestroyed(), 2);
  EXPECT_EQ(fake::AliveConnections().size(), 1u);
}

TEST_F(LinkLifecycleTest, CloseWithoutOpenIsRefused) {
  CloseBleSsc();
  EXPECT_EQ(fake::Logs(), Lines{kCloseRefused});
  EXPECT_FALSE(interceptEvents);
  EXPECT_EQ(fake::ConnectionsDestroyed(), 0);
}

TEST_F(LinkLifecycleTest, CloseTwiceDeletesOnceAndDestroysTheCallback) {
  const auto token = std::make_shared<int>(0);
  OpenBleSsc([token](const Report&) {});
  ASSERT_EQ(token.use_count(), 2);
  fake::ClearLogs();

  CloseBleSsc();
  EXPECT_EQ(token.use_count(), 1);
  CloseBleSsc();
  EXPECT_EQ(fake::Logs(), (Lines{kStopLookup, kCloseRefused}));
  EXPECT_EQ(fake::ConnectionsDestroyed(), 1);
  EXPECT_EQ(fake::LatestConnection(), nullptr);

  fake::ClearLogs();
  SendNoPayloadRequest();
  EXPECT_EQ(fake::Logs(), (Lines{kRouteLine, kNoPayloadCmd, kConnectionNull}));
}

TEST_F(LinkLifecycleTest, CloseWhileReconnectingKeepsTheConnection) {
  const auto token = std::make_shared<int>(0);
  OpenBleSsc([token](const Report&) {});
  fake::FakeConnection* connection = fake::LatestConnection();
  ASSERT_NE(connection, nullptr);
  connection->SetReconnecting(true);
  fake::ClearLogs();

  CloseBleSsc();
  EXPECT_EQ(token.use_count(), 1);  // Emptied and destroyed although refused.
  EXPECT_FALSE(interceptEvents);
  EXPECT_EQ(fake::Logs(), Lines{kCloseRefused});
  EXPECT_EQ(fake::ConnectionsDestroyed(), 0);
  ASSERT_EQ(fake::LatestConnection(), connection);

  SendNoPayloadRequest();
  EXPECT_EQ(connection->Requests().size(), 2u);

  // Once it is back, the next close deletes it.
  connection->SetReconnecting(false);
  fake::ClearLogs();
  CloseBleSsc();
  EXPECT_EQ(fake::Logs(), Lines{kStopLookup});
  EXPECT_EQ(fake::ConnectionsDestroyed(), 1);
}

}  // namespace
