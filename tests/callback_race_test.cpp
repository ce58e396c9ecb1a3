// SPDX-License-Identifier: Apache-2.0
// The report callback against OpenBleSsc and CloseBleSsc on other threads,
// and a callback that calls back into the library. Meant to run under
// ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SscBleClient.h"
#include "fake_connection.h"
#include "fake_log.h"
#include "fake_reset.h"
#include "messages.h"

namespace {

using fake::LogLine;
using Report = std::vector<uint8_t>;

constexpr int kGenerations = 300;
constexpr int kMaxDeliveries = 200000;
constexpr int kMaxSpins = 100000;

const std::vector<std::string> kReports = {testmsg::Bytes({0x3E, 0x01}),
                                           testmsg::Bytes({0x3E, 0x02, 0x00}),
                                           testmsg::Bytes({0x3E, 0x03, 0xFF, 0x7F})};

// Which callbacks were installed and which destroyed, by generation.
struct Registry {
  std::array<std::atomic<bool>, kGenerations> installed{};
  std::array<std::atomic<bool>, kGenerations> destroyed{};
  std::array<std::atomic<int>, kGenerations> calls{};
  std::atomic<int> violations{0};
};

// Shared by every copy of one generation's callback; destroyed with the last.
struct Token {
  Token(Registry& r, int g) : registry(r), generation(g) {}
  ~Token() { registry.destroyed[static_cast<size_t>(generation)] = true; }
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
  Registry& registry;
  int generation;
};

// Reports seen by the delivering thread during the current delivery; the
// callback runs on that thread, so no lock is needed.
thread_local std::vector<Report> deliveredOnThisThread;

TEST(CallbackRaceTest, EachReportFindsAnInstalledLiveCallback) {
  ResetLibraryAndFake();
  OpenBleSsc(ReportCallback());
  ASSERT_NE(fake::LatestConnection(), nullptr);
  // EventCb touches no connection, so this copy stays usable after closes.
  const qsh_interface::event_cb event = fake::LatestConnection()->BoundEvent();
  const std::string envelope = testmsg::EventEnvelope({{1102, testmsg::AdvResults(3, kReports)}});

  Registry registry;
  std::atomic<bool> done{false};
  int deliveries = 0;
  int partialDeliveries = 0;
  std::thread deliverer([&] {
    for (; !done && deliveries < kMaxDeliveries; ++deliveries) {
      deliveredOnThisThread.clear();
      event(reinterpret_cast<const uint8_t*>(envelope.data()), envelope.size(), 0);
      // A result is delivered in order, up to the first report that finds no callback.
      for (size_t j = 0; j < deliveredOnThisThread.size(); ++j) {
        if (deliveredOnThisThread[j] != Report(kReports[j].begin(), kReports[j].end())) {
          ++registry.violations;
        }
      }
      if (deliveredOnThisThread.size() < kReports.size()) ++partialDeliveries;
    }
  });

  for (int g = 0; g < kGenerations; ++g) {
    const auto index = static_cast<size_t>(g);
    auto token = std::make_shared<Token>(registry, g);
    registry.installed[index] = true;
    OpenBleSsc([token, index](const Report& report) {
      if (!token->registry.installed[index] || token->registry.destroyed[index]) {
        ++token->registry.violations;
      }
      ++token->registry.calls[index];
      deliveredOnThisThread.push_back(report);
    });
    token.reset();
    // Leave it installed until it has been used, so closes land mid-delivery.
    for (int spin = 0; spin < kMaxSpins && registry.calls[index] == 0; ++spin) {
      std::this_thread::yield();
    }
    CloseBleSsc();
  }
  done = true;
  deliverer.join();

  for (size_t g = 0; g < kGenerations; ++g) EXPECT_TRUE(registry.destroyed[g]) << g;
  EXPECT_FALSE(interceptEvents);
  EXPECT_EQ(registry.violations, 0);
  // One null line for each result that ran out of callback, and no other.
  EXPECT_EQ(static_cast<int>(fake::LogsContaining("interceptEvents null").size()),
            partialDeliveries);
  EXPECT_EQ(fake::ConnectionsCreated(), kGenerations + 1);
  EXPECT_EQ(fake::ConnectionsDestroyed(), kGenerations + 1);
  int calls = 0;
  for (const std::atomic<int>& c : registry.calls) calls += c;
  RecordProperty("deliveries", deliveries);
  RecordProperty("partial", partialDeliveries);
  RecordProperty("reports", calls);
}

TEST(CallbackRaceTest, CallbackMayCallBackIntoTheLibrary) {
  ResetLibraryAndFake();
  const auto afterClose = std::make_shared<int>(0);
  OpenBleSsc([afterClose](const Report&) {
    const uint8_t command[] = {0x01, 0x04, 0x00};
    SendRequestToSsc(command, sizeof(command));
    CloseBleSsc();  // Empties interceptEvents while this very callback runs.
    SendRequestToSsc(command, sizeof(command));
    ++*afterClose;  // Still alive: the event path holds its own copy.
  });
  fake::FakeConnection* connection = fake::LatestConnection();
  ASSERT_NE(connection, nullptr);
  fake::ClearLogs();

  const std::string envelope =
      testmsg::EventEnvelope({{1102, testmsg::AdvResults(2, {kReports[0], kReports[1]})},
                              {1110, testmsg::ScanStartStatus(0)}});
  connection->Deliver(envelope);  // Deletes `connection` on the way.

  EXPECT_EQ(*afterClose, 1);
  EXPECT_EQ(afterClose.use_count(), 1);
  const LogLine route = {2, "SendRequestToSsc:N, SendRequestToSsc: cmdCode is 1, subCode is 4"};
  const LogLine cmd = {2, "SendBleSensorhubCmd:N, SendBleSensorhubCmd: cmd with 602"};
  EXPECT_EQ(fake::Logs(),
            (std::vector<LogLine>{
                {2, "EventCb:N, EventCb: received event cb indication with length " +
                        std::to_string(envelope.size())},
                {3, "EventCb:N, EventCb: msgId is 1102"},
                {2, "EventCb:N, EventCb: received ble adv result"},
                {2, "ParseTavroBleAdvResults:N, ParseTavroBleAdvResults: size of events is 2"},
                route,
                cmd,
                {2, "CloseBleSsc:N, CloseBleSsc: stop lookup"},
                route,
                cmd,
                {1, "SendBleSensorhubCmd:N, SendBleSensorhubCmd: ssc connection is null"},
                {1, "ParseTavroBleAdvResults:N, ParseTavroBleAdvResults: interceptEvents null"},
                {3, "EventCb:N, EventCb: msgId is 1110"},
                {2, "EventCb:N, EventCb: received ble scan start event status 0"},
            }));
  EXPECT_EQ(fake::ConnectionsDestroyed(), 1);
}

// A callback that sends while another thread closes, on a connection whose
// destructor waits for the callback to return (as the host stand-in's does):
// the close must delete the connection outside the lock the send takes. The
// callback sends only once the destructor runs, so a close that deletes under
// the lock deadlocks every time; the test then ends the process rather than
// hang.
TEST(CallbackRaceTest, CloseWhileTheCallbackSendsReturns) {
  using std::chrono::seconds;
  ResetLibraryAndFake();
  std::promise<void> inCallback;
  std::promise<void> destroying;
  std::shared_future<void> destroyingSeen = destroying.get_future().share();
  std::atomic<bool> destroyedBeforeSend{false};
  OpenBleSsc([&](const Report&) {
    inCallback.set_value();
    destroyedBeforeSend = destroyingSeen.wait_for(seconds(10)) == std::future_status::ready;
    const uint8_t command[] = {0x01, 0x04, 0x00};
    SendRequestToSsc(command, sizeof(command));
  });
  fake::FakeConnection* connection = fake::LatestConnection();
  ASSERT_NE(connection, nullptr);
  connection->WaitForDeliveriesOnDestroy([&destroying] { destroying.set_value(); });
  fake::ClearLogs();

  const std::string envelope =
      testmsg::EventEnvelope({{1102, testmsg::AdvResults(1, {kReports[0]})}});
  std::thread deliverer([connection, &envelope] { connection->Deliver(envelope); });
  if (inCallback.get_future().wait_for(seconds(10)) != std::future_status::ready) {
    deliverer.join();
    FAIL() << "the report never reached the callback";
  }
  std::promise<void> closed;
  std::future<void> closeReturned = closed.get_future();
  std::thread closer([&closed] {
    CloseBleSsc();
    closed.set_value();
  });
  if (closeReturned.wait_for(seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "CloseBleSsc has not returned after 10 s: it deletes the connection while "
                     "holding the lock that the callback's send waits for";
    std::fflush(stdout);
    std::_Exit(EXIT_FAILURE);  // The two threads are deadlocked and cannot be joined.
  }
  closer.join();
  deliverer.join();

  EXPECT_TRUE(destroyedBeforeSend);
  EXPECT_EQ(fake::ConnectionsDestroyed(), 1);
  EXPECT_EQ(fake::Logs(),
            (std::vector<LogLine>{
                {2, "EventCb:N, EventCb: received event cb indication with length " +
                        std::to_string(envelope.size())},
                {3, "EventCb:N, EventCb: msgId is 1102"},
                {2, "EventCb:N, EventCb: received ble adv result"},
                {2, "ParseTavroBleAdvResults:N, ParseTavroBleAdvResults: size of events is 1"},
                {2, "CloseBleSsc:N, CloseBleSsc: stop lookup"},
                {2, "SendRequestToSsc:N, SendRequestToSsc: cmdCode is 1, subCode is 4"},
                {2, "SendBleSensorhubCmd:N, SendBleSensorhubCmd: cmd with 602"},
                {1, "SendBleSensorhubCmd:N, SendBleSensorhubCmd: ssc connection is null"},
            }));
}

}  // namespace
