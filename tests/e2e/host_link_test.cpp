// SPDX-License-Identifier: Apache-2.0
// The link over the host stand-in: real lookup thread, real connection with
// its own event thread, simulated hub behind it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "SscBleClient.h"
#include "host_config.h"
#include "host_log.h"
#include "scenario.h"

namespace {

using namespace std::chrono_literals;

// The host log writes to standard error; the scan start status shows only
// there, so the test sends standard error to a file while it runs.
class StderrFile {
 public:
  // Every level: these tests read the library's progress lines.
  StderrFile() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
    hostlog::SetLevelCap(4);
    if (file_ != nullptr) dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrFile() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    if (file_ != nullptr) std::fclose(file_);
  }
  StderrFile(const StderrFile&) = delete;
  StderrFile& operator=(const StderrFile&) = delete;

  bool Contains(const std::string& needle) const {
    if (file_ == nullptr) return false;
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    ssize_t n;
    while ((n = pread(fileno(file_), buffer, sizeof(buffer), offset)) > 0) {
      text.append(buffer, static_cast<size_t>(n));
      offset += n;
    }
    return text.find(needle) != std::string::npos;
  }

 private:
  std::FILE* file_;
  int saved_;
};

template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

void StartScan() {
  ZyntarScanClient client{};
  client.clientId = 1;
  client.filterIndex = 0;
  client.filterData.filterType = 4;
  client.filterData.localName = {'H', 'R', 'M'};  // A device of the default scenario.
  SendScanDataToSsc(0, 0x0402, {client});
}

TEST(HostLinkTest, OpenAndScanStartStatusArrivesOnTheEventThread) {
  StderrFile log;
  OpenBleSsc([](const std::vector<uint8_t>&) {});
  ASSERT_TRUE(log.Contains("OpenBleSsc: succ"));
  ASSERT_TRUE(log.Contains("SendConfigReq: send config request with batch period 0"));
  StartScan();
  EXPECT_TRUE(
      WaitFor([&] { return log.Contains("received ble scan start event status 0"); }, 3000ms));
  CloseBleSsc();
  EXPECT_TRUE(log.Contains("CloseBleSsc: stop lookup"));
}

TEST(HostLinkTest, CloseFromInsideTheReportCallback) {
  StderrFile log;
  std::atomic<int> reports{0};
  std::atomic<bool> closed{false};
  OpenBleSsc([&](const std::vector<uint8_t>&) {
    if (reports++ == 0) {
      CloseBleSsc();  // On the connection's own event thread.
      closed = true;
    }
  });
  StartScan();
  ASSERT_TRUE(WaitFor([&] { return reports > 0; }, 3000ms)) << "no advertising report in 3 s";
  ASSERT_TRUE(WaitFor([&] { return closed.load(); }, 3000ms));
  EXPECT_FALSE(interceptEvents);
  // The connection is gone: later requests stop at the library.
  const uint8_t stop[] = {0x01, 0x08, 0x00};
  SendRequestToSsc(stop, sizeof(stop));
  EXPECT_TRUE(log.Contains("SendBleSensorhubCmd: ssc connection is null"));
}

// A report callback that throws ends the handling of its event message: the
// connection logs it, drops the rest of that message and delivers the next.
// At full speed with two reports a message, every message holds two reports
// of the scenario in order, so the second of the first is the one dropped.
struct Thrower {
  const char* name;
  std::function<void()> raise;
};

class ThrowingCallbackTest : public ::testing::TestWithParam<Thrower> {};

TEST_P(ThrowingCallbackTest, DropsTheRestOfThatMessageAndDeliversTheNext) {
  const std::shared_ptr<const simhub::Scenario> scenario = simhub::DefaultScenario();
  ASSERT_GE(scenario->reports.size(), 4U);
  standin::HostOptions options;
  options.hub.scenario = scenario;
  options.hub.speed = 1e9;
  options.hub.maxBatch = 2;
  standin::ConfigureHost(options);

  StderrFile log;
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> reports;
  const Thrower& thrower = GetParam();
  OpenBleSsc([&](const std::vector<uint8_t>& report) {
    std::unique_lock<std::mutex> lock(mutex);
    if (reports.size() >= 3) return;
    reports.push_back(report);
    const bool first = reports.size() == 1;
    lock.unlock();
    if (first) thrower.raise();
  });
  std::vector<ZyntarScanClient> all;
  all.reserve(1);  // No filter: every report of the scenario passes.
  SendScanDataToSsc(0, 0x0402, std::move(all));
  const bool arrived = WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return reports.size() >= 3;
      },
      3000ms);
  CloseBleSsc();
  ASSERT_TRUE(arrived) << "no report after the one whose callback threw";
  const auto bytes = [&](size_t index) {
    return std::vector<uint8_t>(scenario->reports[index].event);
  };
  EXPECT_EQ(reports[0], bytes(0));
  EXPECT_EQ(reports[1], bytes(2)) << "the report after the throw, in the same message, arrived";
  EXPECT_EQ(reports[2], bytes(3));
  EXPECT_EQ(standin::CurrentHostStats().callbackExceptions, 1U);
  EXPECT_TRUE(log.Contains("the event callback threw"));
}

INSTANTIATE_TEST_SUITE_P(
    HostLinkTest, ThrowingCallbackTest,
    ::testing::Values(Thrower{"StdException", [] { throw std::runtime_error("report refused"); }},
                      Thrower{"OtherType", [] { throw 42; }}),
    [](const ::testing::TestParamInfo<Thrower>& param) { return std::string(param.param.name); });

}  // namespace
