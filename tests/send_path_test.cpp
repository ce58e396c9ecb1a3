// SPDX-License-Identifier: Apache-2.0
// The send path: a request's bytes do not depend on what the thread sent
// before, sent or not, nor on what other threads send at the same time; and
// a send allocates only its messages and the one string it hands to the
// connection, never a copy of either.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "SscBleClient.h"
#include "alloc_counter.h"
#include "fake_connection.h"
#include "fake_log.h"
#include "fake_lookup.h"
#include "messages.h"
#include "open_link_on_fake.h"
#include "sensors_log.h"

namespace {

// One client of each packet layout, cycled, each with its own id and index;
// type 9 has no command and type 2 with uuidLen 5 no packet, so their filters
// differ from the one before.
std::vector<ZyntarScanClient> Clients(size_t count, uint8_t idBase = 1) {
  std::vector<ZyntarScanClient> clients;
  clients.reserve(count == 0 ? 1 : count);
  for (size_t i = 0; i < count; ++i) {
    FilterData f{};
    switch (i % 8) {
      case 0:
        f.filterType = 2;
        f.uuidLen = 2;
        f.uuid16 = 0x180D;
        f.uuidMaskAbsent = 1;
        break;
      case 1:
        f.filterType = 3;
        f.uuidLen = 4;
        f.uuid32 = 0x12345678;
        f.uuidMask32 = 0xFFFF0000;
        break;
      case 2:
        f.filterType = 2;
        f.uuidLen = 16;
        for (uint8_t b = 0; b < 16; ++b) f.uuid128[b] = static_cast<uint8_t>(0xA0 + b);
        break;
      case 3:
        f.filterType = 4;
        f.localName = std::vector<uint8_t>(18, 0x61);
        break;
      case 4:
        f.filterType = 5;
        f.serviceUuid16 = 0xFE2C;
        f.serviceData = {1, 2, 3, 4};
        f.serviceDataMask = std::vector<uint8_t>(4, 0xFF);
        break;
      case 5:
        f.filterType = 6;
        f.serviceData = std::vector<uint8_t>(27, 0x5A);
        f.serviceDataMask = std::vector<uint8_t>(27, 0xF0);
        break;
      case 6:
        f.filterType = 9;
        break;
      default:
        f.filterType = 2;
        f.uuidLen = 5;
        break;
    }
    clients.push_back({static_cast<uint8_t>(idBase + i), f, static_cast<uint8_t>(i)});
  }
  return clients;
}

// Commands of every route; long ones leave capacity a short one must not show.
std::vector<uint8_t> Hci(size_t length, uint8_t fill) {
  std::vector<uint8_t> command = {0x01, 0x57, 0xFD};
  command.resize(std::max<size_t>(length, command.size()), fill);
  return command;
}
const std::vector<uint8_t> kNoPayload = {0x01, 0x04, 0x00};
const std::vector<uint8_t> kScanStop = {0x01, 0x08, 0x00};

using Send = std::function<void()>;

Send StartOf(size_t clients, uint16_t scanMode = 0x0402, uint8_t idBase = 1) {
  return [=] { SendScanDataToSsc(0, scanMode, Clients(clients, idBase)); };
}
Send Command(const std::vector<uint8_t>& command) {
  return [command] { SendRequestToSsc(command.data(), command.size()); };
}

// The requests recorded since `from`.
std::vector<std::string> SentSince(fake::FakeConnection& connection, size_t from) {
  std::vector<std::string> bytes;
  const std::vector<fake::SentRequest> all = connection.Requests();
  for (size_t i = from; i < all.size(); ++i) bytes.push_back(all[i].bytes);
  return bytes;
}

// The bytes of `send` made by a thread that has sent nothing before.
std::string FreshBytes(fake::FakeConnection& connection, const Send& send) {
  const size_t before = connection.Requests().size();
  std::thread(send).join();
  const std::vector<std::string> sent = SentSince(connection, before);
  return sent.size() == 1 ? sent[0] : std::string();
}

enum class Before { kSent, kNoConnection, kSendThrows };

struct FollowCase {
  const char* name;
  Send first;
  Before how;
  Send next;
};

void PrintTo(const FollowCase& c, std::ostream* os) { *os << c.name; }

class FollowTest : public testing::TestWithParam<FollowCase> {};

TEST_P(FollowTest, NextRequestHasTheBytesOfAFreshThread) {
  const FollowCase& c = GetParam();
  fake::FakeConnection* connection = OpenLinkOnFake();
  ASSERT_NE(connection, nullptr);
  const std::string fresh = FreshBytes(*connection, c.next);
  ASSERT_FALSE(fresh.empty());

  switch (c.how) {
    case Before::kSent:
      c.first();
      break;
    case Before::kSendThrows:
      connection->ThrowOnSend(1);
      c.first();
      break;
    case Before::kNoConnection:
      // Built as far as the hand-over, which finds no connection.
      CloseBleSsc();
      c.first();
      connection = OpenLinkOnFake();
      ASSERT_NE(connection, nullptr);
      break;
  }
  const size_t before = connection->Requests().size();
  c.next();
  const std::vector<std::string> sent = SentSince(*connection, before);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(testmsg::Hex(sent[0]), testmsg::Hex(fresh));
}

const FollowCase kFollowCases[] = {
    {"FewerClients", StartOf(64), Before::kSent, StartOf(3, 0x0403, 100)},
    {"NoClients", StartOf(16), Before::kSent, StartOf(0)},
    {"FiltersWithoutCommand", StartOf(6), Before::kSent,
     [] {
       std::vector<ZyntarScanClient> clients = Clients(8);
       clients.erase(clients.begin(), clients.begin() + 6);  // Type 9, then no packet.
       SendScanDataToSsc(0, 0, std::move(clients));
     }},
    {"ShorterCommand", Command(Hci(200, 0xAA)), Before::kSent, Command(Hci(5, 0x11))},
    {"NoPayloadAfterPayload", StartOf(8), Before::kSent, Command(kNoPayload)},
    {"StopAfterCommand", Command(Hci(40, 0xBB)), Before::kSent, Command(kScanStop)},
    {"CommandAfterStart", StartOf(16), Before::kSent, Command(Hci(4, 0x22))},
    {"StartNotSentForNoConnection", StartOf(64), Before::kNoConnection, StartOf(2)},
    {"CommandNotSentForNoConnection", Command(Hci(100, 0xCC)), Before::kNoConnection,
     Command(kNoPayload)},
    {"StartWhoseSendThrew", StartOf(32), Before::kSendThrows, StartOf(5)},
    {"StartTooLargeToReuseThenSmall", StartOf(300), Before::kSent, StartOf(1)},
};

INSTANTIATE_TEST_SUITE_P(Follows, FollowTest, testing::ValuesIn(kFollowCases),
                         [](const testing::TestParamInfo<FollowCase>& param) {
                           return std::string(param.param.name);
                         });

// Threads sending at once each get their own requests' bytes, every time.
TEST(SendPathThreads, ConcurrentSendersEachSendTheirOwnBytes) {
  fake::FakeConnection* connection = OpenLinkOnFake();
  ASSERT_NE(connection, nullptr);
  constexpr size_t kThreads = 4;
  constexpr int kRounds = 150;
  std::vector<std::vector<Send>> sends(kThreads);
  for (size_t t = 0; t < kThreads; ++t) {
    const auto id = static_cast<uint8_t>(40 * t + 1);
    sends[t] = {StartOf(8 + 8 * t, 0x0402, id), Command(Hci(10 + 30 * t, id)),
                StartOf(1 + t, 0x0403, id)};
  }
  std::map<std::string, int> expected;
  for (const std::vector<Send>& own : sends) {
    for (const Send& send : own) expected[FreshBytes(*connection, send)] += kRounds;
  }
  ASSERT_EQ(expected.size(), kThreads * 3);

  const size_t before = connection->Requests().size();
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (const std::vector<Send>& own : sends) {
    threads.emplace_back([&own] {
      for (int r = 0; r < kRounds; ++r) {
        for (const Send& send : own) send();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::map<std::string, int> got;
  for (const std::string& bytes : SentSince(*connection, before)) ++got[bytes];
  EXPECT_TRUE(got == expected) << got.size() << " distinct requests, " << expected.size()
                               << " expected";
}

// ---------------------------------------------------------------------------
// Allocations of a warm send, net of what the fake allocates to record it.

struct AllocationCase {
  const char* name;
  size_t clients;                // A scan start of this many clients, when
  std::vector<uint8_t> command;  // the command is empty.
  size_t allocations;            // At most this many per send.
};

void PrintTo(const AllocationCase& c, std::ostream* os) { *os << c.name; }

class SendAllocationTest : public testing::TestWithParam<AllocationCase> {};

TEST_P(SendAllocationTest, ASendAllocatesNoMoreThanItsMessagesAndTheStringItHandsOver) {
  const AllocationCase& c = GetParam();
  fake::FakeConnection* connection = OpenLinkOnFake();
  ASSERT_NE(connection, nullptr);
  constexpr size_t kSends = 8;
  // Vectors of the scan starts, made ahead: the caller's copy is not the send's.
  std::vector<std::vector<ZyntarScanClient>> vectors;
  const auto send = [&](size_t i) {
    if (c.command.empty()) {
      SendScanDataToSsc(0, 0x0402, std::move(vectors[i]));
    } else {
      SendRequestToSsc(c.command.data(), c.command.size());
    }
  };
  // Warm: the fake's records grow far enough that none grows during the
  // counted sends below.
  for (size_t i = 0; i < 300; ++i) {
    vectors.assign(1, Clients(c.clients));
    send(0);
  }
  vectors.assign(kSends, Clients(c.clients));
  fake::ClearLogs();
  const size_t first = connection->Requests().size();

  size_t counted = alloc_count::Total();
  for (size_t i = 0; i < kSends; ++i) send(i);
  const size_t library = alloc_count::Total() - counted;

  // The fake alone, given the same lines and the same requests, ready-made.
  std::vector<fake::LogLine> lines = fake::Logs();
  std::vector<std::string> requests = SentSince(*connection, first);
  ASSERT_EQ(requests.size(), kSends);
  for (fake::LogLine& line : lines) {
    // A line number back in place, so the fake does the same work with it.
    const size_t n = line.text.find(":N,");
    ASSERT_NE(n, std::string::npos) << line.text;
    line.text.replace(n, 3, ":1,");
  }
  fake::ClearLogs();
  counted = alloc_count::Total();
  for (const fake::LogLine& line : lines) sns_log_message(line.level, "%s", line.text.c_str());
  for (std::string& request : requests) {
    connection->send_sensor_request(fake::kSuid, true, std::move(request));
  }
  const size_t fakeAlone = alloc_count::Total() - counted;

  ASSERT_TRUE(alloc_count::Enabled());
  EXPECT_LE(library - fakeAlone, c.allocations * kSends)
      << library << " with the fake's " << fakeAlone;
}

// The messages a send builds, their sub-messages and strings, and the one
// encoded string handed over; no copy of the payload or of the envelope.
// Bare protobuf (bench/workload.cpp) takes 14, 73, 251 and 10 for the first four.
const AllocationCase kAllocationCases[] = {
    {"ScanStart1", 1, {}, 12},       {"ScanStart16", 16, {}, 57},
    {"ScanStart64", 64, {}, 201},    {"HciCommand", 0, Hci(24, 0x5A), 9},
    {"NoPayload", 0, kNoPayload, 5}, {"ScanStop", 0, kScanStop, 6},
};

INSTANTIATE_TEST_SUITE_P(Sends, SendAllocationTest, testing::ValuesIn(kAllocationCases),
                         [](const testing::TestParamInfo<AllocationCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
