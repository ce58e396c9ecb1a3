// SPDX-License-Identifier: Apache-2.0
// Leak soak against the host stand-in: many cycles of open, scan start,
// events, scan stop and close. Run under AddressSanitizer, its leak check at
// exit catches what a cycle leaks; the heap in use, compared early and late,
// catches what a cycle keeps and frees only at exit.

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include "SscBleClient.h"
#include "host_config.h"
#include "host_log.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SSC_SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SSC_SOAK_SANITIZED 1
#endif
#endif
#ifdef SSC_SOAK_SANITIZED
// From the sanitizer runtime's allocator interface, whose header GCC does not ship.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using std::chrono::milliseconds;

constexpr int kCycles = 1000;
constexpr int kBaselineCycle = 100;
// Cycles in which reports are awaited before concluding that the hub does
// not advertise; after that, cycles do not wait for reports that never come.
constexpr int kProbeCycles = 10;
constexpr uint64_t kReportsPerCycle = 3;
constexpr auto kReportWait = milliseconds(200);
// Heap that may legitimately differ between two quiet points: allocator and
// thread caches, a log buffer.
constexpr size_t kHeapSlack = size_t{256} * 1024;
#ifndef SSC_SOAK_SANITIZED
// Checked only without a sanitizer, whose shadow memory grows on its own.
constexpr size_t kRssSlack = size_t{4} * 1024 * 1024;
#endif

size_t HeapInUse() {
#ifdef SSC_SOAK_SANITIZED
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Counts the reports delivered in the current cycle.
class ReportCounter {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    arrived_.notify_all();
  }
  // Waits until `count` reports of this cycle have arrived, or `wait` has passed.
  bool Await(uint64_t count, milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, wait, [this, count] { return count_ >= count; });
  }
  uint64_t TakeCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t count = count_;
    count_ = 0;
    return count;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  uint64_t count_ = 0;
};

std::vector<ZyntarScanClient> HeartRateClient() {
  std::vector<ZyntarScanClient> clients(1);
  clients[0].clientId = 1;
  clients[0].filterData.filterType = 2;  // Service UUID.
  clients[0].filterData.uuidLen = 2;
  clients[0].filterData.uuid16 = 0x180D;
  clients[0].filterData.uuidMaskAbsent = 1;
  return clients;
}

void Send(std::initializer_list<uint8_t> command) {
  const std::vector<uint8_t> bytes(command);
  SendRequestToSsc(bytes.data(), bytes.size());
}

TEST(SoakTest, CyclesLeakNothingAndKeepMemoryFlat) {
  hostlog::SetLevelCap(1);  // Errors only: thousands of cycles of progress lines say nothing.
  standin::HostOptions options = standin::CurrentHostOptions();
  options.hub.speed = 50.0;  // Reports of the timeline arrive within a cycle.
  standin::ConfigureHost(options);

  ReportCounter reports;
  bool hubAdvertises = false;
  uint64_t reportsTotal = 0;
  int cyclesWithReports = 0;
  size_t heapAtBaseline = 0;
  size_t rssAtBaseline = 0;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    OpenBleSsc([&reports](const std::vector<uint8_t>&) { reports.Add(); });
    SendScanDataToSsc(0, 0x0402, HeartRateClient());
    if (hubAdvertises || cycle <= kProbeCycles) {
      hubAdvertises = reports.Await(kReportsPerCycle, kReportWait) || hubAdvertises;
    }
    Send({0x00, 0x01, 0x00, 0x03, 0x0C, 0x00});  // An HCI send on the way.
    Send({0x00, 0x08, 0x00});                    // Scan stop.
    CloseBleSsc();
    const uint64_t count = reports.TakeCount();
    reportsTotal += count;
    if (count > 0) ++cyclesWithReports;
    if (cycle == kBaselineCycle) {
      heapAtBaseline = HeapInUse();
      rssAtBaseline = ResidentBytes();
    }
  }
  const size_t heapAtEnd = HeapInUse();
  const size_t rssAtEnd = ResidentBytes();

  std::printf("soak: %d cycles, %llu reports in %d cycles; heap %zu -> %zu, rss %zu -> %zu\n",
              kCycles, static_cast<unsigned long long>(reportsTotal), cyclesWithReports,
              heapAtBaseline, heapAtEnd, rssAtBaseline, rssAtEnd);
  EXPECT_LE(heapAtEnd, heapAtBaseline + kHeapSlack);
#ifndef SSC_SOAK_SANITIZED
  // A sanitizer's quarantine and shadow memory, and an emulator's translation
  // caches (scripts/cross sets SSC_TEST_EMULATED), make the resident size grow
  // on their own; the heap figure above is what counts there.
  // No thread of the test is running here.
  if (std::getenv("SSC_TEST_EMULATED") == nullptr) {  // NOLINT(concurrency-mt-unsafe)
    EXPECT_LE(rssAtEnd, rssAtBaseline + kRssSlack);
  }
#endif
}

}  // namespace
