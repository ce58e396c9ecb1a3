#include "scan_run.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>

#include "report_view.h"

namespace scantool {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

// The first SIGINT or SIGTERM ends the scan cleanly; a second ends the
// process at once, whatever it is blocked in (a lookup that never answers, a
// close that waits).
void OnSignal(int signal) {
  if (g_interrupted != 0) {
    static const char kMessage[] = "\ninterrupted again: exiting at once\n";
    const ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof(kMessage) - 1);
    (void)ignored;
    _exit(128 + signal);
  }
  g_interrupted = 1;
}

// Shared between the report callback (event thread) and the scan's thread.
struct ScanState {
  explicit ScanState(bool liveCount) : view(liveCount) {}

  std::mutex mutex;
  std::condition_variable changed;
  ReportView view;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

void OnReport(ScanState& state, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(state.mutex);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - state.start).count();
  state.view.Print(bytes, seconds);
  state.changed.notify_all();
}

std::chrono::steady_clock::time_point Deadline(std::chrono::steady_clock::duration length) {
  const auto now = std::chrono::steady_clock::now();
  if (length > std::chrono::steady_clock::time_point::max() - now) {
    return std::chrono::steady_clock::time_point::max();
  }
  return now + length;
}

// Sends the timed commands due by `now`, from `next` on; returns the next one left.
size_t SendDue(const std::vector<TimedRaw>& timed, size_t next,
               std::chrono::steady_clock::time_point begin) {
  for (; next < timed.size() && begin + timed[next].after <= std::chrono::steady_clock::now();
       ++next) {
    SendRequestToSsc(timed[next].bytes.data(), timed[next].bytes.size());
  }
  return next;
}

// False when a signal ended it.
bool WaitForEnd(ScanState& state, uint64_t count, std::chrono::steady_clock::duration length,
                const std::vector<TimedRaw>& timed, std::chrono::steady_clock::time_point begin) {
  const auto deadline = Deadline(length);
  size_t next = 0;
  std::unique_lock<std::mutex> lock(state.mutex);
  while (g_interrupted == 0 && std::chrono::steady_clock::now() < deadline) {
    if (count != 0 && state.view.Reports() >= count) return true;
    auto wake = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    if (next < timed.size()) {
      // Sent unlocked: the report callback takes the lock.
      lock.unlock();
      next = SendDue(timed, next, begin);
      lock.lock();
      if (next < timed.size()) wake = std::min(wake, begin + timed[next].after);
    }
    state.changed.wait_until(lock, wake);
  }
  return g_interrupted == 0;
}

std::string LengthText(std::chrono::steady_clock::duration length) {
  if (length == std::chrono::steady_clock::duration::max()) return "until interrupted";
  const double seconds = std::chrono::duration<double>(length).count();
  char text[64];
  std::snprintf(text, sizeof(text), "for %.*f s", seconds < 1e6 ? 1 : 0, seconds);
  return text;
}

}  // namespace

void HandleSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;  // Output to a pipe is not cut short by EINTR.
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
}

int RunScan(ScanPlan plan) {
  ScanState state(isatty(STDOUT_FILENO) != 0);
  OpenBleSsc([&state](const std::vector<uint8_t>& report) { OnReport(state, report); });
  if (!interceptEvents) {
    std::fprintf(stderr, g_interrupted != 0
                             ? "interrupted before the link to the hub opened\n"
                             : "error: the link to the hub did not open (see the log above)\n");
    CloseBleSsc();
    return 1;
  }
  std::fprintf(stderr, "scanning %s with %zu filter(s) %s\n", plan.source.c_str(),
               plan.clients.size(), LengthText(plan.length).c_str());
  for (const std::vector<uint8_t>& command : plan.raw) {
    SendRequestToSsc(command.data(), command.size());
  }
  // Moved, not copied: an empty list must keep its storage to be sent.
  plan.clients.reserve(1);
  const auto begin = std::chrono::steady_clock::now();
  std::vector<TimedRaw> timed = std::move(plan.timed);
  const size_t due = SendDue(timed, 0, begin);
  timed.erase(timed.begin(), timed.begin() + static_cast<std::ptrdiff_t>(due));
  SendScanDataToSsc(0, plan.scanMode, std::move(plan.clients));
  const bool completed = WaitForEnd(state, plan.count, plan.length, timed, begin);
  const uint8_t stop[] = {0x00, 0x08, 0x00};
  SendRequestToSsc(stop, sizeof(stop));
  CloseBleSsc();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.view.PrintSummary();
  }
  if (!completed) std::fprintf(stderr, "interrupted\n");
  return 0;
}

}  // namespace scantool
