// SPDX-License-Identifier: Apache-2.0
// Concurrency stress: caller threads send raw commands and scan starts while
// an event thread delivers advertising results, and a lifecycle thread opens
// and closes the link between them with late and repeated lookup answers.
// Bounded in iterations and time; meant to run clean under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SscBleClient.h"
#include "fake_connection.h"
#include "fake_log.h"
#include "fake_lookup.h"
#include "fake_reset.h"
#include "messages.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kCallerThreads = 3;
constexpr int kCycles = 120;
constexpr int kMaxCallerIterations = 20000;
constexpr int kMaxDeliveries = 40000;
constexpr auto kTimeBudget = std::chrono::seconds(6);
constexpr uint8_t kReportTag = 0xA5;

uint32_t Pick(std::minstd_rand& random) { return static_cast<uint32_t>(random()); }

// The caller contract as a lock: requests share it, open and close take it
// alone. Writer-preferring, so the lifecycle thread is not starved by callers
// that take it back to back.
class CallerGate {
 public:
  void LockShared() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !writer_ && writersWaiting_ == 0; });
    ++readers_;
  }
  void UnlockShared() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--readers_ == 0) changed_.notify_all();
  }
  void Lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++writersWaiting_;
    changed_.wait(lock, [this] { return !writer_ && readers_ == 0; });
    --writersWaiting_;
    writer_ = true;
  }
  void Unlock() {
    std::lock_guard<std::mutex> lock(mutex_);
    writer_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int readers_ = 0;
  int writersWaiting_ = 0;
  bool writer_ = false;
};

// One installed callback's life: reports it received, and reports delivered
// while it was installed from before the delivery began until after it ended.
struct Window {
  std::atomic<uint64_t> delivered{0};
  std::atomic<uint64_t> expected{0};
};

class StressTest : public testing::Test {
 protected:
  void SetUp() override { ResetLibraryAndFake(); }

  // Caller thread: raw commands of every route and scan starts.
  void Caller(unsigned seed) {
    std::minstd_rand random(seed);
    for (int i = 0; i < kMaxCallerIterations && !stop_.load(); ++i) {
      gate_.LockShared();
      SendOne(Pick(random));
      gate_.UnlockShared();
      ++requests_;
    }
  }

  static void SendOne(uint32_t pick) {
    static const std::string kCommands[] = {
        testmsg::Bytes({0x01, 0x01, 0x00, 0x10}), testmsg::Bytes({0x01, 0x57, 0xFD, 0x02, 0x00}),
        testmsg::Bytes({0x00, 0x04, 0x00}),       testmsg::Bytes({0x00, 0x08, 0x00}),
        testmsg::Bytes({0x00, 0x03, 0x00}),       testmsg::Bytes({0x00, 0x01})};
    constexpr uint32_t kChoices = std::size(kCommands) + 1;
    if (pick % kChoices == kChoices - 1) {
      std::vector<ZyntarScanClient> clients(2);
      clients[0].clientId = 1;
      clients[0].filterData.filterType = 2;
      clients[0].filterData.uuidLen = 2;
      clients[0].filterData.uuid16 = 0xFEAA;
      clients[1].clientId = 2;
      clients[1].filterIndex = 1;
      clients[1].filterData.filterType = 4;
      clients[1].filterData.localName = {'s', 't', 'r', 'e', 's', 's'};
      SendScanDataToSsc(0, 0x0402, std::move(clients));
      return;
    }
    const std::string& command = kCommands[pick % kChoices];
    SendRequestToSsc(reinterpret_cast<const uint8_t*>(command.data()), command.size());
  }

  // Event thread: advertising results, between status events, through the
  // event callback of the latest connection. A kept callback is also called
  // after its connection is gone: harder than a connection, which stops when
  // deleted. Only reports through the connection of the window they fall in
  // are owed to that window's callback; a replaced one's reach no callback.
  void Events() {
    std::minstd_rand random(7);
    for (int i = 0; i < kMaxDeliveries && !stop_.load(); ++i) {
      const auto [deliver, boundWindow] = CurrentEvent();
      if (!deliver) {
        std::this_thread::yield();
        continue;
      }
      const uint32_t reports = 1 + Pick(random) % 4;
      const std::string envelope = Envelope(reports, static_cast<uint32_t>(i));
      const size_t before = window_.load();
      deliver(reinterpret_cast<const uint8_t*>(envelope.data()), envelope.size(), 0);
      const size_t after = window_.load();
      if (before != 0 && before == after && before == boundWindow) {
        windows_[before].expected += reports;
      }
      sent_ += reports;
    }
  }

  static std::string Envelope(uint32_t reports, uint32_t sequence) {
    std::vector<std::string> data;
    for (uint32_t r = 0; r < reports; ++r) {
      data.push_back(
          testmsg::Bytes({kReportTag, static_cast<uint8_t>(sequence), static_cast<uint8_t>(r)}));
    }
    return testmsg::EventEnvelope({{1110, testmsg::ScanStartStatus(0)},
                                   {1102, testmsg::AdvResults(reports, data)},
                                   {1111, testmsg::ScanStopStatus(0)}});
  }

  // Lifecycle thread: open, let requests and events run, close; sometimes a
  // second open without a close, once an answer that comes after the wait.
  void Lifecycle() {
    std::minstd_rand random(11);
    const Clock::time_point start = Clock::now();
    for (int cycle = 1; cycle < kCycles && Clock::now() - start < kTimeBudget; ++cycle) {
      gate_.Lock();
      fake::ClearLogs();
      fake::SetLookupScript(Script(cycle, Pick(random)));
      Open(cycle);
      gate_.Unlock();
      std::this_thread::sleep_for(milliseconds(3 + Pick(random) % 6));

      if (Pick(random) % 5 == 0) continue;  // Reopen without closing.
      gate_.Lock();
      window_ = 0;
      CloseBleSsc();
      gate_.Unlock();
      std::this_thread::sleep_for(milliseconds(Pick(random) % 2));
    }
    stop_ = true;
  }

  static fake::LookupScript Script(int cycle, uint32_t pick) {
    fake::LookupScript script;
    if (cycle == kCycles / 2) {
      // Answered after OpenBleSsc gave up waiting, while its lookup ends.
      script.answer = fake::LookupAnswer::kThread;
      script.answerDelay = milliseconds(2100);
      return script;
    }
    script.answer = pick % 2 == 0 ? fake::LookupAnswer::kInline : fake::LookupAnswer::kThread;
    script.answerDelay = milliseconds(pick % 4);
    script.answerCount = 1 + static_cast<int>((pick >> 4) % 2);
    return script;
  }

  // Runs with the gate held alone: nothing else writes interceptEvents, so
  // reading it here is no race.
  void Open(int cycle) {
    window_ = 0;
    Window* counts = &windows_[static_cast<size_t>(cycle)];
    OpenBleSsc([counts, this](const std::vector<uint8_t>& report) {
      if (report.size() != 3 || report[0] != kReportTag) ++corrupt_;
      ++counts->delivered;
    });
    const size_t window = interceptEvents ? static_cast<size_t>(cycle) : 0;
    fake::FakeConnection* connection = fake::LatestConnection();
    if (connection != nullptr) SetEvent(connection->BoundEvent(), window);
    if (window != 0) {
      window_ = window;
      ++opened_;
    }
  }

  std::pair<qsh_interface::event_cb, size_t> CurrentEvent() {
    std::lock_guard<std::mutex> lock(eventMutex_);
    return {event_, eventWindow_};
  }
  void SetEvent(qsh_interface::event_cb event, size_t window) {
    std::lock_guard<std::mutex> lock(eventMutex_);
    event_ = std::move(event);
    eventWindow_ = window;
  }

  CallerGate gate_;
  std::atomic<bool> stop_{false};
  // The cycle whose callback is installed and stays so until this changes;
  // 0 while a change may be under way or none is installed.
  std::atomic<size_t> window_{0};
  std::vector<Window> windows_ = std::vector<Window>(kCycles);
  std::atomic<uint64_t> requests_{0};
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> corrupt_{0};
  std::atomic<int> opened_{0};
  std::mutex eventMutex_;
  qsh_interface::event_cb event_;
  size_t eventWindow_ = 0;  // The window of the connection event_ belongs to.
};

TEST_F(StressTest, NoReportLostWhileACallbackIsInstalled) {
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kCallerThreads; ++t) threads.emplace_back([this, t] { Caller(t + 1); });
  threads.emplace_back([this] { Events(); });
  threads.emplace_back([this] { Lifecycle(); });
  for (std::thread& thread : threads) thread.join();
  gate_.Lock();
  CloseBleSsc();
  gate_.Unlock();

  uint64_t expected = 0;
  for (size_t w = 1; w < windows_.size(); ++w) {
    EXPECT_GE(windows_[w].delivered.load(), windows_[w].expected.load()) << "cycle " << w;
    expected += windows_[w].expected.load();
  }
  EXPECT_EQ(corrupt_.load(), 0u);
  // The run must have exercised what it claims to.
  EXPECT_GT(opened_.load(), 10);
  EXPECT_GT(expected, 0u);
  EXPECT_GT(requests_.load(), 0u);
  std::printf("stress: %d opens, %llu requests, %llu reports sent, %llu in full windows\n",
              opened_.load(), static_cast<unsigned long long>(requests_.load()),
              static_cast<unsigned long long>(sent_.load()),
              static_cast<unsigned long long>(expected));
}

}  // namespace
