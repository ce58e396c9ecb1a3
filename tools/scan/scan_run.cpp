// SPDX-License-Identifier: Apache-2.0
#include "scan_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "apcf_command.h"
#include "capture_files.h"
#include "hex_text.h"
#include "report_view.h"
#include "standard_output.h"
#include "verify.h"

namespace scantool {

namespace {

// The signal that ended the scan; 0 while none has.
volatile std::sig_atomic_t g_interrupted = 0;

// The first SIGINT, SIGTERM or SIGHUP ends the scan cleanly; a second ends
// the process at once, whatever it is blocked in (a lookup that never
// answers, a close that waits).
void OnSignal(int signal) {
  if (g_interrupted != 0) {
    static const char kMessage[] = "\ninterrupted again: exiting at once\n";
    const ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof(kMessage) - 1);
    (void)ignored;
    _exit(128 + signal);
  }
  g_interrupted = signal;
}

// A closed pipe on standard output ends the scan as the others do; it is
// raised again by each write until the scan stops, which is no second ask.
void OnPipeClosed(int signal) {
  if (g_interrupted == 0) g_interrupted = signal;
}

// How long the hub has to answer a scan start: as long as the library gives
// a lookup. Its answer to the stop is given as long.
constexpr auto kStartAnswerWait = std::chrono::seconds(2);
constexpr auto kStopAnswerWait = kStartAnswerWait;
// A hub that tells no stop status has sent its last report once it has been
// quiet this long.
constexpr auto kQuietAfterStop = std::chrono::milliseconds(200);

// Shared between the report callback (event thread), the source's notes and
// the scan's thread; one scan runs at a time.
std::mutex g_mutex;
std::condition_variable g_changed;
std::optional<uint32_t> g_startStatus;
std::optional<uint32_t> g_stopStatus;
bool g_played = false;
// Paced commands the source has asked for, one at a time (NoteCommandAwaited).
std::atomic<uint64_t> g_commandsAwaited{0};
std::chrono::steady_clock::time_point g_lastReport;

// --verify as a view of every report delivered, shown or not: the filters
// the link says are in force, what the source tells it judged a report with.
class VerifySink final : public ReportSink {
 public:
  VerifySink(ReportVerifier& verifier, const FilterRecord* answered)
      : verifier_(verifier), answered_(answered) {}
  void Take(const DeliveredReport& delivered) override {
    Follow();
    const ReportStamp& stamp = delivered.stamp;
    const ToldJudgement told{stamp.otherData, stamp.remembered};
    verifier_.CheckReport(delivered.report, delivered.ad, stamp.seconds, stamp.frame,
                          stamp.judgementTold ? &told : nullptr);
  }
  void Finish() override {
    Follow();
    verifier_.Finish();
  }

 private:
  // The filters changed since the verifier last looked: it takes them.
  void Follow() {
    if (answered_ == nullptr || answered_->Version() == version_) return;
    version_ = answered_->Version();
    verifier_.UseFilters(answered_->Table());
  }

  ReportVerifier& verifier_;
  const FilterRecord* answered_;
  uint64_t version_ = UINT64_MAX;
};

struct ScanState {
  ScanState(bool terminal, const ScanPlan& scanPlan)
      : view(scanPlan.view, terminal), plan(scanPlan) {
    if (!scanPlan.verifyFilters) return;
    verifier.emplace(*scanPlan.verifyFilters);
    verifySink.emplace(*verifier, scanPlan.answeredFilters.get());
    view.AddSink(&*verifySink, true);
  }

  ReportView view;
  const ScanPlan& plan;
  std::optional<ReportVerifier> verifier;  // With --verify.
  std::optional<VerifySink> verifySink;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

void OnReport(ScanState& state, const std::vector<uint8_t>& bytes) {
  // Asked outside the lock: the source answers on this thread.
  std::optional<ReportStamp> stamp = state.plan.stamp ? state.plan.stamp(bytes) : std::nullopt;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Read only by a stop that waits for a quiet spell: spared a clock read
  // per report where the source tells its stop status.
  if (!state.plan.stopStatusTold) g_lastReport = std::chrono::steady_clock::now();
  // Reports still arriving after the count, or after standard output
  // failed, until the stop, are not printed.
  if (state.plan.count != 0 && state.view.Reports() >= state.plan.count) return;
  if (StandardOutputFailed()) return;
  if (!stamp) {
    stamp.emplace();
    stamp->seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - state.start).count();
  }
  const ReportStamp& when = *stamp;
  state.view.Print(bytes, when);
  if (StandardOutputFailed()) {
    g_changed.notify_all();
    return;
  }
  // Only the count's end is waited for: a wake per report would cost the
  // scan's thread a switch for each. The stop's quiet spell reads
  // g_lastReport when its own wait ends.
  if (state.plan.count != 0 && state.view.Reports() >= state.plan.count) g_changed.notify_all();
}

std::chrono::steady_clock::time_point Deadline(std::chrono::steady_clock::duration length) {
  const auto now = std::chrono::steady_clock::now();
  if (length > std::chrono::steady_clock::time_point::max() - now) {
    return std::chrono::steady_clock::time_point::max();
  }
  return now + length;
}

// Waits for the scan start's status; empty when none came in time or a
// signal came first.
std::optional<uint32_t> WaitForStartStatus() {
  const auto deadline = std::chrono::steady_clock::now() + kStartAnswerWait;
  std::unique_lock<std::mutex> lock(g_mutex);
  while (g_interrupted == 0 && !g_startStatus && std::chrono::steady_clock::now() < deadline) {
    // Signals do not notify: look again every 50 ms.
    g_changed.wait_for(lock, std::chrono::milliseconds(50));
  }
  return g_startStatus;
}

// The progress line is redrawn this often, reports or none.
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

void ShowProgress(ScanState& state, std::chrono::steady_clock::time_point scanStarted) {
  const ScanPlan& plan = state.plan;
  Progress progress;
  progress.elapsedSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - scanStarted).count();
  if (plan.replayLengthSeconds > 0) {
    // The hub plays its timeline from the scan start at replaySpeed; at an
    // unbounded speed it is all played at once.
    progress.replayLengthSeconds = plan.replayLengthSeconds;
    progress.replaySeconds =
        std::isfinite(plan.replaySpeed)
            ? std::min(progress.elapsedSeconds * plan.replaySpeed, plan.replayLengthSeconds)
            : plan.replayLengthSeconds;
  }
  state.view.ShowProgress(progress);
}

// The plan's timed commands, the next one looked ahead at, the rest read
// as they are reached. Sent from the scan's thread as they fall due and,
// paced, from the event thread as the source awaits them: that spares each
// paced command two thread switches. Every member takes g_timedMutex.
std::mutex g_timedMutex;

class TimedCommands {
 public:
  TimedCommands(std::vector<TimedRaw> timed, std::function<bool(TimedRaw&)> more,
                std::chrono::steady_clock::time_point begin)
      : timed_(std::move(timed)), more_(std::move(more)), begin_(begin) {
    Advance();
  }
  // Sends those due by now.
  void SendDue() {
    std::lock_guard<std::mutex> lock(g_timedMutex);
    SendDueLocked();
  }
  void SendDueLocked() {
    while (next_ && Due()) {
      if (next_->paced) ++pacedSent_;
      SendRequestToSsc(next_->bytes.data(), next_->bytes.size());
      Advance();
    }
  }
  // When to look again for the next one; time_point::max() when none is left.
  std::chrono::steady_clock::time_point NextLook() const {
    std::lock_guard<std::mutex> lock(g_timedMutex);
    if (!next_) return std::chrono::steady_clock::time_point::max();
    // A paced one is told of, but a notice can slip past a wait just begun.
    if (next_->paced) return std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    return begin_ + next_->after;
  }

 private:
  bool Due() const {
    if (next_->paced) return g_commandsAwaited.load(std::memory_order_acquire) > pacedSent_;
    return begin_ + next_->after <= std::chrono::steady_clock::now();
  }

  void Advance() {
    if (index_ < timed_.size()) {
      next_ = std::move(timed_[index_++]);
      return;
    }
    if (!next_) next_.emplace();
    if (!more_ || !more_(*next_)) next_.reset();
  }

  std::vector<TimedRaw> timed_;
  size_t index_ = 0;
  std::function<bool(TimedRaw&)> more_;
  const std::chrono::steady_clock::time_point begin_;
  std::optional<TimedRaw> next_;
  uint64_t pacedSent_ = 0;
};

// The running scan's timed commands, for NoteCommandAwaited; null between
// scans. Guarded by g_timedMutex.
TimedCommands* g_timed = nullptr;

// Lends the scan's timed commands to NoteCommandAwaited while it lives.
class TimedCommandsLent {
 public:
  explicit TimedCommandsLent(TimedCommands& timed) {
    std::lock_guard<std::mutex> lock(g_timedMutex);
    g_timed = &timed;
  }
  ~TimedCommandsLent() {
    std::lock_guard<std::mutex> lock(g_timedMutex);
    g_timed = nullptr;
  }
  TimedCommandsLent(const TimedCommandsLent&) = delete;
  TimedCommandsLent& operator=(const TimedCommandsLent&) = delete;
};

// Sends the timed commands left as they fall due after `begin`.
void WaitForEnd(ScanState& state, std::chrono::steady_clock::duration length,
                TimedCommands& timed) {
  const auto scanStarted = std::chrono::steady_clock::now();
  const auto deadline = Deadline(length);
  auto nextProgress = scanStarted;
  const uint64_t count = state.plan.count;
  std::unique_lock<std::mutex> lock(g_mutex);
  while (g_interrupted == 0 && !g_played && !StandardOutputFailed() &&
         std::chrono::steady_clock::now() < deadline) {
    if (count != 0 && state.view.Reports() >= count) return;
    if (std::chrono::steady_clock::now() >= nextProgress) {
      ShowProgress(state, scanStarted);
      nextProgress += kProgressEvery;
    }
    auto wake = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    // Sent unlocked: the report callback takes the lock.
    lock.unlock();
    timed.SendDue();
    lock.lock();
    wake = std::min(wake, timed.NextLook());
    g_changed.wait_until(lock, wake);
  }
}

std::string LengthText(std::chrono::steady_clock::duration length) {
  if (length == std::chrono::steady_clock::duration::max()) return "until its end or interrupted";
  const double seconds = std::chrono::duration<double>(length).count();
  // The fewest decimals that give the seconds back, so 0.05 reads as typed
  // (the length is whole nanoseconds: 9 decimals always do).
  char text[64];
  for (int decimals = 0; decimals <= 9; ++decimals) {
    std::snprintf(text, sizeof(text), "%.*f", decimals, seconds);
    if (std::strtod(text, nullptr) == seconds) break;
  }
  return std::string("for ") + text + " s";
}

// Waits until the hub has sent its last report after the stop: its stop
// status when the source tells it, else a quiet spell; either at most
// kStopAnswerWait. A report delivered after the close would find no callback.
void WaitForStop(bool statusTold) {
  const auto deadline = std::chrono::steady_clock::now() + kStopAnswerWait;
  std::unique_lock<std::mutex> lock(g_mutex);
  const auto stopped = [statusTold] {
    const auto now = std::chrono::steady_clock::now();
    return statusTold ? g_stopStatus.has_value() : now - g_lastReport >= kQuietAfterStop;
  };
  while (!stopped() && std::chrono::steady_clock::now() < deadline) {
    g_changed.wait_until(lock, std::min(deadline, statusTold ? std::chrono::steady_clock::now() +
                                                                   std::chrono::milliseconds(50)
                                                             : g_lastReport + kQuietAfterStop));
  }
}

void StopAndClose(ScanState& state) {
  const uint8_t stop[] = {0x00, 0x08, 0x00};
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stopStatus.reset();
    g_lastReport = std::chrono::steady_clock::now();
  }
  SendRequestToSsc(stop, sizeof(stop));
  WaitForStop(state.plan.stopStatusTold);
  CloseBleSsc();
  std::lock_guard<std::mutex> lock(g_mutex);
  // Standard output is written in blocks: a write of the lines that fails
  // is seen here, its reason still known, and not after other outputs' writes.
  std::fflush(stdout);
  StandardOutputFailed();
  state.view.PrintSummary();
  StandardOutputFailed();
  if (state.plan.record) {
    state.plan.record->ended = std::chrono::system_clock::now();
    if (state.verifier) state.plan.record->verifyFindings = state.verifier->Findings();
  }
}

// Sends the commands the user asked for (`typed` beside them). Where the
// link tells the controller's answers (before a send returns), each refusal
// is said at once, naming the option as typed and the command. Returns
// whether none was refused.
bool SendAsked(const std::vector<std::vector<uint8_t>>& commands,
               const std::vector<std::string>& typed, const FilterRecord* answers) {
  bool accepted = true;
  for (size_t i = 0; i < commands.size(); ++i) {
    const uint64_t before = answers != nullptr ? answers->RefusalsOfThisThread() : 0;
    SendRequestToSsc(commands[i].data(), commands[i].size());
    if (answers == nullptr || answers->RefusalsOfThisThread() == before) continue;
    std::fprintf(stderr, "error: the controller refused %s: %s\n",
                 i < typed.size() ? typed[i].c_str() : ble::ToHex(commands[i]).c_str(),
                 RefusedText(answers->LastRefusedOfThisThread()).c_str());
    accepted = false;
  }
  return accepted;
}

// kExitFailed, said, when the source tells the scan start's status and it
// did not come or was a refusal.
int StartStatus(const ScanPlan& plan) {
  if (!plan.startStatusTold) return kExitScanned;
  const std::optional<uint32_t> started = WaitForStartStatus();
  if (g_interrupted == 0 && !started) {
    std::fprintf(stderr, "error: the hub did not answer the scan start (%s)\n",
                 plan.logHint.c_str());
    return kExitFailed;
  }
  if (started && *started != 0) {
    std::fprintf(stderr, "error: the hub refused the scan start: status %u (%s)\n", *started,
                 plan.logHint.c_str());
    return kExitFailed;
  }
  return kExitScanned;
}

// The raw commands that add an APCF pattern: filters as much as the clients.
size_t RawFilters(const std::vector<std::vector<uint8_t>>& raw) {
  size_t filters = 0;
  for (const std::vector<uint8_t>& command : raw) {
    const ble::Bytes h4 = ble::RawSendCommand(command.data(), command.size());
    if (ble::ParseApcfCommand(h4.data(), h4.size())) ++filters;
  }
  return filters;
}

// Closes a CSV file the plan opened; false, having said why, when a write to
// it failed.
bool CloseCsv(std::shared_ptr<std::FILE>& file, const char* option, const std::string& path) {
  if (!file) return true;
  errno = 0;
  const bool written = std::fflush(file.get()) == 0 && std::ferror(file.get()) == 0;
  const int error = errno;
  file.reset();
  if (written) return true;
  std::fprintf(stderr, "error: %s '%s': write failed (%s)\n", option, ble::Printable(path).c_str(),
               error != 0 ? ble::ErrorText(error).c_str() : "an earlier write");
  return false;
}

}  // namespace

void HandleSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;  // Output to a pipe is not cut short by EINTR.
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  action.sa_handler = OnPipeClosed;
  sigaction(SIGPIPE, &action, nullptr);
  // Past a file-size limit a write fails with EFBIG, reported like any other
  // failed write, instead of the process dying mid-record.
  std::signal(SIGXFSZ, SIG_IGN);
}

void NoteScanStartStatus(uint32_t status) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_startStatus) g_startStatus = status;
  g_changed.notify_all();
}

void NoteScanStopStatus(uint32_t status) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_stopStatus) g_stopStatus = status;
  g_changed.notify_all();
}

void NoteCommandAwaited() {
  g_commandsAwaited.fetch_add(1, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(g_timedMutex);
    // Sent here: no need to wake the scan's thread, which would contend
    // with the report callback for g_mutex once per command.
    if (g_timed != nullptr) {
      g_timed->SendDueLocked();
      return;
    }
  }
  g_changed.notify_all();
}

void NoteSourcePlayed() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_played = true;
  g_changed.notify_all();
}

int RunScan(ScanPlan plan) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_startStatus.reset();
    g_played = false;
  }
  ScanState state(isatty(STDOUT_FILENO) != 0, plan);
  if (plan.record) {
    plan.record->started = std::chrono::system_clock::now();
    plan.record->source = plan.source;
    state.view.RecordInto(plan.record.get());
  }
  OpenBleSsc([&state](const std::vector<uint8_t>& report) { OnReport(state, report); });
  if (!interceptEvents) {
    // Nothing to close: a failed open leaves no connection in use, and a
    // close would only log that there is none.
    if (g_interrupted != 0) {
      std::fprintf(stderr, "interrupted before the link to the hub opened\n");
      return 128 + g_interrupted;
    }
    std::fprintf(stderr, "error: the link to the hub did not open (%s)\n", plan.logHint.c_str());
    return kExitFailed;
  }
  const size_t raw = RawFilters(plan.raw);
  const std::string rawText = raw == 0 ? "" : " (" + std::to_string(raw) + " raw)";
  std::fprintf(stderr, "scanning %s with %zu filter(s)%s %s\n", plan.source.c_str(),
               plan.clients.size() + plan.vendorFilters.size() + raw, rawText.c_str(),
               LengthText(plan.length).c_str());
  bool accepted = SendAsked(plan.raw, plan.rawTyped, plan.answeredFilters.get());
  // Moved, not copied: an empty list must keep its storage to be sent.
  std::vector<ZyntarScanClient> clients = std::move(plan.clients);
  clients.reserve(1);
  // Timed commands count from here; those due at once go before the scan start.
  const auto begin = std::chrono::steady_clock::now();
  TimedCommands timed(std::move(plan.timed), std::move(plan.moreTimed), begin);
  timed.SendDue();
  const TimedCommandsLent lent(timed);
  {
    // The scan start's answer and its first reports wait (their callbacks
    // take this lock) until the commands that complete its filters are
    // sent, so that no report is judged by the scan start's filters alone.
    std::unique_lock<std::mutex> lock(g_mutex, std::defer_lock);
    if (!plan.afterStart.empty()) lock.lock();
    SendScanDataToSsc(0, plan.scanMode, std::move(clients));
    accepted =
        SendAsked(plan.afterStart, plan.afterStartTyped, plan.answeredFilters.get()) && accepted;
  }
  int status = StartStatus(plan);
  if (status == kExitScanned) WaitForEnd(state, plan.length, timed);
  // The scan ran without the refused command: what was asked for failed.
  if (!accepted) status = kExitFailed;
  StopAndClose(state);
  const bool reportsWritten = CloseCsv(plan.reportsCsv, "--csv", plan.reportsCsvPath);
  const bool devicesWritten = CloseCsv(plan.devicesCsv, "--devices-csv", plan.devicesCsvPath);
  if (!reportsWritten || !devicesWritten) status = kExitFailed;
  if (g_interrupted != 0) {
    std::fputs(
        g_interrupted == SIGPIPE ? "stopped: the standard output was closed\n" : "interrupted\n",
        stderr);
    return 128 + g_interrupted;
  }
  // Said, with its reason, once nothing more is written to it.
  if (StandardOutputFailed()) status = kExitFailed;
  if (status == kExitScanned && state.verifier && state.verifier->Unexplained() != 0) {
    status = kExitFailed;
  }
  return status;
}

}  // namespace scantool
