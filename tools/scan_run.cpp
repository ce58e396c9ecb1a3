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
  ScanState(ViewMode mode, bool terminal) : view(mode, terminal) {}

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

// The progress line is redrawn this often, reports or none.
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

void ShowProgress(ScanState& state, const ScanPlan& plan,
                  std::chrono::steady_clock::time_point scanStarted) {
  Progress progress;
  progress.elapsedSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - scanStarted).count();
  if (plan.replayLengthSeconds > 0) {
    // The hub plays its timeline from the scan start at replaySpeed.
    progress.replayLengthSeconds = plan.replayLengthSeconds;
    progress.replaySeconds =
        std::min(progress.elapsedSeconds * plan.replaySpeed, plan.replayLengthSeconds);
  }
  state.view.ShowProgress(progress);
}

// False when a signal ended it.
bool WaitForEnd(ScanState& state, const ScanPlan& plan) {
  const auto scanStarted = std::chrono::steady_clock::now();
  const auto deadline = Deadline(plan.length);
  auto nextProgress = scanStarted;
  std::unique_lock<std::mutex> lock(state.mutex);
  while (g_interrupted == 0 && std::chrono::steady_clock::now() < deadline) {
    if (plan.count != 0 && state.view.Reports() >= plan.count) return true;
    if (std::chrono::steady_clock::now() >= nextProgress) {
      ShowProgress(state, plan, scanStarted);
      nextProgress += kProgressEvery;
    }
    state.changed.wait_for(lock, std::chrono::milliseconds(50));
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
  ScanState state(plan.view, isatty(STDOUT_FILENO) != 0);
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
  SendScanDataToSsc(0, plan.scanMode, std::move(plan.clients));
  const bool completed = WaitForEnd(state, plan);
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
