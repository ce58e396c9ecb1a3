// SPDX-License-Identifier: Apache-2.0
// Host connection: requests go to the simulated hub on the caller's thread;
// its events are delivered on an event thread of the connection's own.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "host_config.h"
#include "link_trace.h"
#include "qsh_interface.h"
#include "sensors_log.h"
#include "simulated_hub.h"
#include "sns_client.pb.h"
#include "tavro_ble.pb.h"

namespace {

// Shared with the event thread, which keeps it alive: a connection deleted
// from its own event thread detaches instead of joining, and the thread then
// winds down on this state alone.
// An envelope waiting for delivery, with where its reports come from (none
// for the answers to requests).
struct Pending {
  std::string envelope;
  std::vector<simhub::ReportOrigin> origins;
};

struct ConnectionState {
  explicit ConnectionState(const standin::HostOptions& options)
      : hub(options.hub), observers(options.observers) {}

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Pending> pending;
  // Shared with a delivery in progress, so that taking it for the next
  // envelope copies no callback (and its captures) but a pointer.
  std::shared_ptr<const qsh_interface::event_cb> event;
  simhub::SimulatedHub hub;
  const standin::HostObservers observers;
  bool stopping = false;
  bool playedNoted = false;  // The observer heard of the timeline's end.
  uint64_t awaitedTold = 0;  // The sent frame of the capture command last told as awaited.
  // Has its own lock; written to from both threads.
  std::shared_ptr<standin::LinkTrace> trace;
};

void Enqueue(ConnectionState& state, std::vector<std::string> events,
             std::vector<std::vector<simhub::ReportOrigin>> origins = {}) {
  for (size_t i = 0; i < events.size(); ++i) {
    state.pending.push_back({std::move(events[i]), i < origins.size()
                                                       ? std::move(origins[i])
                                                       : std::vector<simhub::ReportOrigin>()});
  }
  standin::NoteQueueDepth(state.pending.size());
}

// Tells the observer the commands the hub applied since the last call.
void TellAppliedCommands(ConnectionState& state) {
  std::vector<simhub::AppliedCommand> applied = state.hub.TakeAppliedCommands();
  if (!state.observers.filterCommand) return;
  for (const simhub::AppliedCommand& command : applied) state.observers.filterCommand(command);
}

// Tells the observer, once, of a capture command the hub waits for; true
// when it did. Unlocked while telling: the observer may send the command at
// once, from this thread, which saves the round trip through another.
bool TellAwaitedCaptureCommand(ConnectionState& state, std::unique_lock<std::mutex>& lock) {
  const simhub::TimedCommand* awaited = state.hub.AwaitedCaptureCommand();
  if (awaited == nullptr || awaited->sentFrame == state.awaitedTold) return false;
  state.awaitedTold = awaited->sentFrame;
  if (!state.observers.captureCommandAwaited) return false;
  lock.unlock();
  state.observers.captureCommandAwaited();
  lock.lock();
  return true;
}

void EnqueuePoll(ConnectionState& state) {
  std::vector<std::vector<simhub::ReportOrigin>> origins;
  std::vector<std::string> events = state.hub.Poll(simhub::Clock::now(), &origins);
  // Commands a poll applies (a capture's, sent ahead) are answered before
  // its reports are delivered.
  const std::vector<ble::Bytes> answers = state.hub.TakeControllerEvents();
  if (state.trace) state.trace->ControllerEvents(answers);
  TellAppliedCommands(state);
  Enqueue(state, std::move(events), std::move(origins));
}

// The status of a scan start or stop (`msgId`) an answer envelope carries, if
// it is one.
template <typename StatusEvent>
std::optional<uint32_t> StatusOf(const std::string& envelope, uint32_t msgId) {
  sns_client_event_msg message;
  if (!message.ParseFromString(envelope)) return std::nullopt;
  for (const auto& event : message.events()) {
    if (event.msg_id() != msgId) continue;
    StatusEvent status;
    if (status.ParseFromString(event.payload())) return status.status();
  }
  return std::nullopt;
}

// Delivers one envelope; the callback may throw. What it threw is logged and
// the rest of that envelope dropped: the exception ended its handling.
void Deliver(const qsh_interface::event_cb& event, const Pending& pending) {
  const std::string& envelope = pending.envelope;
  const auto timestamp = static_cast<uint64_t>(simhub::Clock::now().time_since_epoch().count());
  try {
    event(reinterpret_cast<const uint8_t*>(envelope.data()), envelope.size(), timestamp);
    return;
  } catch (const std::exception& e) {
    sns_log_message(sensors_log::ERROR,
                    "host connection: the event callback threw (%s); the rest of the event "
                    "message is dropped",
                    e.what());
  } catch (...) {
    sns_log_message(sensors_log::ERROR,
                    "host connection: the event callback threw; the rest of the event message "
                    "is dropped");
  }
  standin::NoteCallbackException();
}

// The hub is polled only once everything it produced before has been
// delivered, so a timeline faster than the callback waits for it instead of
// piling up envelopes: at most one poll's worth is ever queued, and a scan
// stop's status comes after the last advertising event.
void RunEventThread(const std::shared_ptr<ConnectionState>& state) {
  std::unique_lock<std::mutex> lock(state->mutex);
  while (!state->stopping) {
    if (!state->event) {
      state->wake.wait(lock);  // Bound later; nothing is taken from the hub until then.
      continue;
    }
    if (state->pending.empty()) EnqueuePoll(*state);
    if (!state->hub.TimelinePlayed()) state->playedNoted = false;
    if (state->pending.empty() && state->hub.TimelinePlayed() && !state->playedNoted) {
      // Everything the timeline held has been delivered.
      state->playedNoted = true;
      if (state->observers.timelinePlayed) {
        lock.unlock();
        state->observers.timelinePlayed();
        lock.lock();
      }
      continue;
    }
    if (state->pending.empty()) {
      // Only now: the command goes after every report before it. Once told,
      // all is looked at again: a request may have come meanwhile.
      if (TellAwaitedCaptureCommand(*state, lock)) continue;
      const auto due = state->hub.NextDue();
      if (due) {
        state->wake.wait_until(lock, *due);
      } else {
        state->wake.wait(lock);
      }
      continue;
    }
    const Pending pending = std::move(state->pending.front());
    state->pending.pop_front();
    const std::shared_ptr<const qsh_interface::event_cb> event = state->event;
    // Unlocked while delivering: the callback may send or delete the connection.
    lock.unlock();
    if (state->trace) {
      std::vector<uint64_t> timelineUs;
      for (const simhub::ReportOrigin& origin : pending.origins) {
        timelineUs.push_back(origin.timelineUs);
      }
      state->trace->Event(pending.envelope, timelineUs);
    }
    // Every envelope, answers too (none), so that no report is ever given
    // another envelope's origin.
    if (state->observers.reportOrigins) state->observers.reportOrigins(pending.origins);
    Deliver(*event, pending);
    // Only answers to requests carry a status; advertising events need no look.
    if (pending.origins.empty() && state->observers.scanStartStatus) {
      const std::optional<uint32_t> status =
          StatusOf<tavro_ble_scan_start_evt>(pending.envelope, TAVRO_BLE_MSG_ID_SCAN_START_STATUS);
      if (status) state->observers.scanStartStatus(*status);
    }
    if (pending.origins.empty() && state->observers.scanStopStatus) {
      const std::optional<uint32_t> status =
          StatusOf<tavro_ble_scan_stop_evt>(pending.envelope, TAVRO_BLE_MSG_ID_SCAN_STOP_STATUS);
      if (status) state->observers.scanStopStatus(*status);
    }
    lock.lock();
  }
}

class HostConnection final : public qsh_interface {
 public:
  explicit HostConnection(const standin::HostOptions& options)
      : state_(std::make_shared<ConnectionState>(options)),
        throwingSends_(options.faults.throwingSends),
        reconnecting_(options.faults.reconnecting) {
    state_->trace = options.trace;
    thread_ = std::thread([state = state_] { RunEventThread(state); });
  }

  ~HostConnection() override {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->stopping = true;
      if (state_->observers.hubClosed) {
        state_->observers.hubClosed(state_->hub.Filters().Tallies(), state_->hub.LeakedReports());
      }
    }
    state_->wake.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  void bind_sensor_callbacks(sensor_uid /*suid*/, resp_cb /*resp*/, error_cb /*error*/,
                             event_cb event) override {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->event =
          event ? std::make_shared<const qsh_interface::event_cb>(std::move(event)) : nullptr;
    }
    state_->wake.notify_all();
  }

  void send_sensor_request(sensor_uid /*suid*/, bool /*wakeup*/, std::string request) override {
    if (TakeThrowingSend()) throw std::runtime_error("injected send failure");
    if (state_->trace) {
      // A replay's timeline stands at the capture command it waits for.
      std::optional<uint64_t> timelineUs;
      {
        std::lock_guard<std::mutex> lock(state_->mutex);
        const simhub::TimedCommand* awaited = state_->hub.AwaitedCaptureCommand();
        if (awaited != nullptr) timelineUs = awaited->offsetUs;
      }
      state_->trace->Request(request, timelineUs ? &*timelineUs : nullptr);
    }
    std::vector<ble::Bytes> answers;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      std::vector<std::vector<simhub::ReportOrigin>> origins;
      std::vector<std::string> events = state_->hub.HandleRequest(request, &origins);
      Enqueue(*state_, std::move(events), std::move(origins));
      answers = state_->hub.TakeControllerEvents();
      // Under the lock, before the event thread can deliver a report judged
      // under these commands.
      TellAppliedCommands(*state_);
    }
    if (state_->trace) state_->trace->ControllerEvents(answers);
    state_->wake.notify_all();
  }

  bool is_reconnecting() override { return reconnecting_; }

 private:
  bool TakeThrowingSend() {
    int left = throwingSends_.load();
    while (left != 0) {
      if (left < 0) return true;
      if (throwingSends_.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
  }

  std::shared_ptr<ConnectionState> state_;
  std::atomic<int> throwingSends_;
  const bool reconnecting_;
  std::thread thread_;
};

}  // namespace

qsh_interface* qsh_interface::create(qsh_connection_type /*type*/, qsh_conn_config /*config*/) {
  const standin::HostOptions options = standin::CurrentHostOptions();
  if (options.faults.createFails) return nullptr;
  return new HostConnection(options);
}
