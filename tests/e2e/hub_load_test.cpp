// SPDX-License-Identifier: Apache-2.0
// The host stand-in's connection at full speed: a looping timeline far faster
// than any callback must not pile up envelopes. Memory is compared between
// two points of the same run, so the figure does not depend on the machine.
// SSC_LOAD_SECONDS lengthens the measured stretch (default 2 s).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "host_config.h"
#include "hub_envelope.h"
#include "qsh_interface.h"
#include "sns_client.pb.h"
#include "tavro_ble.pb.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SSC_LOAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SSC_LOAD_SANITIZED 1
#endif
#endif
#ifdef SSC_LOAD_SANITIZED
// From the sanitizer runtime's allocator interface, whose header GCC does not ship.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace std::chrono_literals;

// One poll of the hub yields a few envelopes; the queue may hold those and
// the answers to the requests in flight, nothing that grows with the run.
constexpr size_t kQueueBound = 8;
// Growth allowed between the two points: allocator caches settle, a backlog
// grows by orders of magnitude.
constexpr double kGrowthRatio = 1.5;

// What the process holds: resident pages, or under a sanitizer (whose
// quarantine and shadow pages fill the resident set for a while) the heap in use.
size_t Footprint() {
#ifdef SSC_LOAD_SANITIZED
  return __sanitizer_get_current_allocated_bytes();
#else
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

std::chrono::milliseconds MeasuredStretch() {
  const char* text = std::getenv("SSC_LOAD_SECONDS");  // NOLINT(concurrency-mt-unsafe)
  const double seconds = text != nullptr ? std::atof(text) : 2.0;
  return std::chrono::milliseconds(static_cast<int64_t>((seconds > 0 ? seconds : 2.0) * 1000));
}

std::string Request(uint32_t msgId, const std::string& payload) {
  sns_client_request_msg request;
  request.mutable_suid()->set_suid_low(simhub::kBleSuid.low);
  request.mutable_suid()->set_suid_high(simhub::kBleSuid.high);
  request.set_msg_id(msgId);
  request.mutable_request()->set_payload(payload);
  return request.SerializeAsString();
}

std::string ScanStart() {
  tavro_ble_scan_start_cmd start;
  start.mutable_settings()->set_scan_mode(2);
  start.set_filter_count(0);  // No filter: every report passes.
  return Request(TAVRO_BLE_MSG_ID_SCAN_START, start.SerializeAsString());
}

// Counts what the event thread delivers, in its order.
struct Deliveries {
  std::atomic<uint64_t> advertising{0};
  std::atomic<bool> stopStatus{false};
  std::atomic<uint64_t> advertisingAtStopStatus{0};
  std::atomic<uint64_t> afterStopStatus{0};

  void Take(const uint8_t* data, size_t size) {
    sns_client_event_msg envelope;
    ASSERT_TRUE(envelope.ParseFromArray(data, static_cast<int>(size)));
    for (const auto& event : envelope.events()) {
      if (event.msg_id() == TAVRO_BLE_MSG_ID_SCAN_STOP_STATUS) {
        advertisingAtStopStatus = advertising.load();
        stopStatus = true;
      } else if (stopStatus) {
        ++afterStopStatus;
      } else if (event.msg_id() == TAVRO_BLE_MSG_ID_ADV_RESULTS) {
        ++advertising;
      }
    }
  }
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

TEST(HubLoadTest, FullSpeedKeepsTheQueueAndMemoryFlatAndEndsAtTheStopStatus) {
  standin::HostOptions options;
  options.hub.speed = 1e9;  // The default scenario loops: always more due than delivered.
  standin::ConfigureHost(options);
  std::unique_ptr<qsh_interface> link(
      qsh_interface::create(QSH_CONNECTION_DEFAULT, qsh_conn_config{}));
  ASSERT_NE(link, nullptr);
  Deliveries deliveries;
  link->bind_sensor_callbacks(
      simhub::kBleSuid, {}, {},
      [&deliveries](const uint8_t* data, size_t size, uint64_t) { deliveries.Take(data, size); });
  link->send_sensor_request(simhub::kBleSuid, true, ScanStart());

  // Past the start: threads, caches and the first envelopes are in place.
  ASSERT_TRUE(WaitFor([&] { return deliveries.advertising >= 10000; }, 10000ms))
      << "only " << deliveries.advertising << " advertising envelopes in 10 s";
  std::this_thread::sleep_for(300ms);
  const size_t early = Footprint();
  const uint64_t earlyCount = deliveries.advertising;
  std::this_thread::sleep_for(MeasuredStretch());
  const size_t late = Footprint();
  const uint64_t lateCount = deliveries.advertising;
  EXPECT_GT(lateCount, 2 * earlyCount) << "too few envelopes to tell growth from noise";
  EXPECT_LE(static_cast<double>(late), kGrowthRatio * static_cast<double>(early))
      << "from " << early / 1024 << " KiB after " << earlyCount << " envelopes to " << late / 1024
      << " KiB after " << lateCount;
  EXPECT_LE(standin::CurrentHostStats().peakQueued, kQueueBound);

  link->send_sensor_request(simhub::kBleSuid, true, Request(TAVRO_BLE_MSG_ID_SCAN_STOP, {}));
  // The status is queued by now: ahead of it only what was queued with it and
  // the envelope in delivery.
  const uint64_t stopQueued = deliveries.advertising;
  ASSERT_TRUE(WaitFor([&] { return deliveries.stopStatus.load(); }, 3000ms))
      << "no scan stop status in 3 s";
  EXPECT_LE(deliveries.advertisingAtStopStatus, stopQueued + kQueueBound + 1);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(deliveries.afterStopStatus, 0U);
  link.reset();
  EXPECT_EQ(deliveries.afterStopStatus, 0U);
}

}  // namespace
