// SPDX-License-Identifier: Apache-2.0
// Host connection: requests go to the simulated hub on the caller's thread;
// a hub thread of the connection's own polls the hub a step ahead of its
// event thread, which delivers the events: reading and judging a report
// overlaps with the library's and the tool's handling of the one before.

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

// The hub thread polls again while fewer envelopes than this wait: one
// poll's worth is made ready while the event thread delivers the last.
constexpr size_t kQueuedAhead = 5;

// An envelope waiting for delivery, with where its reports come from (none
// for the answers to requests). A poll's Command Completes and applied
// commands ride ahead of its envelopes, told when the event thread reaches
// them: after every report judged before them.
struct Pending {
  std::vector<ble::Bytes> controllerEvents;
  std::vector<simhub::AppliedCommand> applied;
  bool hasEnvelope = true;
  std::string envelope;
  std::vector<simhub::ReportOrigin> origins;
};

// Shared with the connection's two threads, which keep it alive: a
// connection deleted from one of its own threads detaches that one instead
// of joining it, and the thread then winds down on this state alone.
// The hub thread polls the hub into `pending`; the event thread delivers
// from it. Lock order: hubMutex, then queueMutex.
struct ConnectionState {
  explicit ConnectionState(const standin::HostOptions& options)
      : hub(options.hub), observers(options.observers) {}

  // Guards the hub and what is told of it (playedNoted, awaitedTold).
  std::mutex hubMutex;
  simhub::SimulatedHub hub;
  bool playedNoted = false;  // The observer heard of the timeline's end.
  uint64_t awaitedTold = 0;  // The sent frame of the capture command last told as awaited.

  // Guards the rest but the constants.
  std::mutex queueMutex;
  std::condition_variable hubWake;      // Room to poll, a request, a binding, the stop.
  std::condition_variable deliverWake;  // Something to deliver, a binding, the stop.
  std::deque<Pending> pending;
  // Delivered, for the hub thread to free: memory goes back to the thread
  // that took it, without contending for its allocator's locks.
  std::vector<Pending> spent;
  bool hubAsleep = false;    // On hubWake: only then is it notified.
  bool eventAsleep = false;  // On deliverWake: the same.
  size_t answersQueued = 0;  // Answers to requests queued or in delivery.
  size_t tellsQueued = 0;    // Items queued or in delivery with commands or answers to tell.
  bool delivering = false;
  bool stopping = false;
  // Shared with a delivery in progress, so that taking it for the next
  // envelope copies no callback (and its captures) but a pointer.
  std::shared_ptr<const qsh_interface::event_cb> event;

  const standin::HostObservers observers;
  // Has its own lock; written to from every thread.
  std::shared_ptr<standin::LinkTrace> trace;
};

// Under queueMutex.
void Enqueue(ConnectionState& state, std::vector<Pending> items) {
  for (Pending& item : items) {
    if (item.hasEnvelope && item.origins.empty()) ++state.answersQueued;
    if (!item.hasEnvelope) ++state.tellsQueued;
    state.pending.push_back(std::move(item));
  }
  standin::NoteQueueDepth(state.pending.size());
}

std::vector<Pending> AsPending(std::vector<std::string> events,
                               std::vector<std::vector<simhub::ReportOrigin>> origins) {
  std::vector<Pending> items(events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    items[i].envelope = std::move(events[i]);
    if (i < origins.size()) items[i].origins = std::move(origins[i]);
  }
  return items;
}

void Tell(const ConnectionState& state, const std::vector<simhub::AppliedCommand>& applied) {
  if (!state.observers.filterCommand) return;
  for (const simhub::AppliedCommand& command : applied) state.observers.filterCommand(command);
}

// Calls `observer` with both locks released, and takes them again in their
// order: an observer may send, which takes them itself.
template <typename Observer>
void CallUnlocked(std::unique_lock<std::mutex>& hubLock, std::unique_lock<std::mutex>& queueLock,
                  const Observer& observer) {
  queueLock.unlock();
  hubLock.unlock();
  observer();
  hubLock.lock();
  queueLock.lock();
}

// Tells the observer, once, of a capture command the hub waits for; true
// when it did. Unlocked while telling: the observer may send the command at
// once, from this thread, which saves the round trip through another.
bool TellAwaitedCaptureCommand(ConnectionState& state, std::unique_lock<std::mutex>& hubLock,
                               std::unique_lock<std::mutex>& queueLock) {
  const simhub::TimedCommand* awaited = state.hub.AwaitedCaptureCommand();
  if (awaited == nullptr || awaited->sentFrame == state.awaitedTold) return false;
  state.awaitedTold = awaited->sentFrame;
  if (!state.observers.captureCommandAwaited) return false;
  CallUnlocked(hubLock, queueLock, state.observers.captureCommandAwaited);
  return true;
}

// One poll of the hub, under hubMutex: its envelopes, led by what its
// capture commands answered, if any.
std::vector<Pending> PollHub(ConnectionState& state) {
  std::vector<std::vector<simhub::ReportOrigin>> origins;
  std::vector<std::string> events = state.hub.Poll(simhub::Clock::now(), &origins);
  Pending told;
  told.hasEnvelope = false;
  told.controllerEvents = state.hub.TakeControllerEvents();
  told.applied = state.hub.TakeAppliedCommands();
  std::vector<Pending> items = AsPending(std::move(events), std::move(origins));
  if (!told.controllerEvents.empty() || !told.applied.empty()) {
    items.insert(items.begin(), std::move(told));
  }
  return items;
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

// What a poll's capture commands answered, told in the order applied.
void TellAhead(const ConnectionState& state, const Pending& pending) {
  if (state.trace && !pending.controllerEvents.empty()) {
    state.trace->ControllerEvents(pending.controllerEvents);
  }
  Tell(state, pending.applied);
}

// Hands one envelope to the library, unlocked: the callback may send or
// delete the connection.
void HandOver(const ConnectionState& state, const qsh_interface::event_cb& event,
              const Pending& pending) {
  TellAhead(state, pending);
  if (!pending.hasEnvelope) return;
  if (state.trace) {
    std::vector<uint64_t> timelineUs;
    for (const simhub::ReportOrigin& origin : pending.origins) {
      timelineUs.push_back(origin.timelineUs);
    }
    state.trace->Event(pending.envelope, timelineUs);
  }
  // Every envelope, answers too (none), so that no report is ever given
  // another envelope's origin.
  if (state.observers.reportOrigins) state.observers.reportOrigins(pending.origins);
  Deliver(event, pending);
  // Only answers to requests carry a status; advertising events need no look.
  if (pending.origins.empty() && state.observers.scanStartStatus) {
    const std::optional<uint32_t> status =
        StatusOf<tavro_ble_scan_start_evt>(pending.envelope, TAVRO_BLE_MSG_ID_SCAN_START_STATUS);
    if (status) state.observers.scanStartStatus(*status);
  }
  if (pending.origins.empty() && state.observers.scanStopStatus) {
    const std::optional<uint32_t> status =
        StatusOf<tavro_ble_scan_stop_evt>(pending.envelope, TAVRO_BLE_MSG_ID_SCAN_STOP_STATUS);
    if (status) state.observers.scanStopStatus(*status);
  }
}

// Whether the hub thread, asleep, is woken for what the event thread just
// did: once the queue is down to half its room (all delivered among it), or
// an answer is delivered (the hub polls no further before one). Not for
// each envelope: a wake costs a thread switch, which at full speed costs
// more than the two threads' overlap saves. Under queueMutex.
bool HubWanted(const ConnectionState& state, bool answerDelivered) {
  return state.hubAsleep && (answerDelivered || state.pending.size() <= kQueuedAhead / 2);
}

// Delivers what the hub thread and the requests queued, in order. Once
// stopping, what a poll applied and answered is still told: the link's
// record of the commands stays whole.
void RunEventThread(const std::shared_ptr<ConnectionState>& state) {
  std::unique_lock<std::mutex> lock(state->queueMutex);
  while (!state->stopping) {
    if (!state->event || state->pending.empty()) {
      state->eventAsleep = true;
      state->deliverWake.wait(lock);
      state->eventAsleep = false;
      continue;
    }
    Pending pending = std::move(state->pending.front());
    state->pending.pop_front();
    state->delivering = true;
    const std::shared_ptr<const qsh_interface::event_cb> event = state->event;
    const bool wake = HubWanted(*state, false);
    lock.unlock();
    if (wake) state->hubWake.notify_one();
    HandOver(*state, *event, pending);
    lock.lock();
    state->delivering = false;
    // Only now: a request's commands are told at once while none is queued
    // or being told, so never ahead of this item's.
    if (!pending.hasEnvelope) --state->tellsQueued;
    const bool answer = pending.hasEnvelope && pending.origins.empty();
    if (answer) --state->answersQueued;
    state->spent.push_back(std::move(pending));
    if (HubWanted(*state, answer)) state->hubWake.notify_one();
  }
  const std::deque<Pending> left = std::move(state->pending);
  state->pending.clear();
  lock.unlock();
  for (const Pending& pending : left) TellAhead(*state, pending);
}

// Waits for the hub thread's next look: until `due`, or a wake.
void WaitForHub(ConnectionState& state, std::unique_lock<std::mutex>& hubLock,
                std::unique_lock<std::mutex>& queueLock,
                std::optional<simhub::Clock::time_point> due) {
  // Asleep on queueMutex alone: a request changes the hub under hubMutex and
  // then wakes this thread under queueMutex, which it holds until asleep.
  if (state.stopping) return;  // Set while this thread was not asleep, unheard.
  if (state.eventAsleep && !state.pending.empty()) state.deliverWake.notify_one();
  hubLock.unlock();
  state.hubAsleep = true;
  if (due) {
    state.hubWake.wait_until(queueLock, *due);
  } else {
    state.hubWake.wait(queueLock);
  }
  state.hubAsleep = false;
  queueLock.unlock();
  hubLock.lock();
  queueLock.lock();
}

// Tells the observer, once, that everything the timeline held has been
// delivered; true when it did.
bool TellPlayed(ConnectionState& state, std::unique_lock<std::mutex>& hubLock,
                std::unique_lock<std::mutex>& queueLock) {
  if (!state.hub.TimelinePlayed()) state.playedNoted = false;
  if (!state.hub.TimelinePlayed() || state.playedNoted) return false;
  state.playedNoted = true;
  if (!state.observers.timelinePlayed) return true;
  CallUnlocked(hubLock, queueLock, state.observers.timelinePlayed);
  return true;
}

// Polls the hub ahead of the event thread, a poll's worth queued at most,
// so a timeline faster than the callback waits for it instead of piling up
// envelopes. Never past an answer to a request still undelivered: what its
// observer does (the commands that complete a scan start's filters) comes
// before the next report is judged. A scan stop's status comes after the
// last advertising event.
void RunHubThread(const std::shared_ptr<ConnectionState>& state) {
  std::unique_lock<std::mutex> hubLock(state->hubMutex);
  std::unique_lock<std::mutex> queueLock(state->queueMutex);
  while (!state->stopping) {
    if (!state->event) {
      WaitForHub(*state, hubLock, queueLock,
                 std::nullopt);  // Bound later; nothing taken till then.
      continue;
    }
    const bool room = state->answersQueued == 0 && state->pending.size() < kQueuedAhead;
    if (room) {
      std::vector<Pending> spent = std::move(state->spent);
      state->spent.clear();
      queueLock.unlock();
      spent.clear();
      std::vector<Pending> polled = PollHub(*state);
      queueLock.lock();
      if (!polled.empty()) {
        Enqueue(*state, std::move(polled));
        // Woken for half the room's worth, or before this thread sleeps.
        if (state->eventAsleep && state->pending.size() >= kQueuedAhead / 2) {
          state->deliverWake.notify_one();
        }
        continue;
      }
    }
    // Else it sleeps until the event thread has made room, delivered an
    // answer or all (HubWanted), a request comes or the next report is due.
    const bool idle = state->pending.empty() && !state->delivering;
    if (idle && TellPlayed(*state, hubLock, queueLock)) continue;
    // Only once idle: the command goes after every report before it. Once
    // told, all is looked at again: a request may have come meanwhile.
    if (idle && TellAwaitedCaptureCommand(*state, hubLock, queueLock)) continue;
    WaitForHub(*state, hubLock, queueLock,
               room ? state->hub.NextDue() : std::optional<simhub::Clock::time_point>());
  }
}

class HostConnection final : public qsh_interface {
 public:
  explicit HostConnection(const standin::HostOptions& options)
      : state_(std::make_shared<ConnectionState>(options)),
        throwingSends_(options.faults.throwingSends),
        reconnecting_(options.faults.reconnecting) {
    state_->trace = options.trace;
    eventThread_ = std::thread([state = state_] { RunEventThread(state); });
    hubThread_ = std::thread([state = state_] { RunHubThread(state); });
  }

  ~HostConnection() override {
    {
      std::lock_guard<std::mutex> hubLock(state_->hubMutex);
      std::lock_guard<std::mutex> queueLock(state_->queueMutex);
      state_->stopping = true;
      if (state_->observers.hubClosed) {
        state_->observers.hubClosed(state_->hub.Filters().Tallies(), state_->hub.LeakedReports());
      }
    }
    state_->hubWake.notify_all();
    state_->deliverWake.notify_all();
    for (std::thread* thread : {&eventThread_, &hubThread_}) {
      if (thread->get_id() == std::this_thread::get_id()) {
        thread->detach();
      } else {
        thread->join();
      }
    }
  }

  void bind_sensor_callbacks(sensor_uid /*suid*/, resp_cb /*resp*/, error_cb /*error*/,
                             event_cb event) override {
    {
      std::lock_guard<std::mutex> lock(state_->queueMutex);
      state_->event =
          event ? std::make_shared<const qsh_interface::event_cb>(std::move(event)) : nullptr;
    }
    state_->hubWake.notify_all();
    state_->deliverWake.notify_all();
  }

  void send_sensor_request(sensor_uid /*suid*/, bool /*wakeup*/, std::string request) override {
    if (TakeThrowingSend()) throw std::runtime_error("injected send failure");
    if (state_->trace) {
      // A replay's timeline stands at the capture command it waits for.
      std::optional<uint64_t> timelineUs;
      {
        std::lock_guard<std::mutex> lock(state_->hubMutex);
        const simhub::TimedCommand* awaited = state_->hub.AwaitedCaptureCommand();
        if (awaited != nullptr) timelineUs = awaited->offsetUs;
      }
      state_->trace->Request(request, timelineUs ? &*timelineUs : nullptr);
    }
    std::vector<ble::Bytes> answers;
    {
      std::lock_guard<std::mutex> hubLock(state_->hubMutex);
      std::vector<std::vector<simhub::ReportOrigin>> origins;
      std::vector<std::string> events = state_->hub.HandleRequest(request, &origins);
      answers = state_->hub.TakeControllerEvents();
      Pending told;
      told.hasEnvelope = false;
      told.applied = state_->hub.TakeAppliedCommands();
      std::unique_lock<std::mutex> queueLock(state_->queueMutex);
      std::vector<Pending> items;
      if (state_->tellsQueued == 0) {
        // Under the hub's lock, before the hub thread can poll a report
        // judged under these commands. Only the event thread takes from the
        // queue meanwhile.
        queueLock.unlock();
        Tell(*state_, told.applied);
        queueLock.lock();
      } else if (!told.applied.empty() || !answers.empty()) {
        // Behind a poll's, still queued: told in the order applied.
        told.controllerEvents = std::move(answers);
        answers.clear();
        items.push_back(std::move(told));
      }
      for (Pending& item : AsPending(std::move(events), std::move(origins))) {
        items.push_back(std::move(item));
      }
      Enqueue(*state_, std::move(items));
    }
    if (state_->trace && !answers.empty()) state_->trace->ControllerEvents(answers);
    state_->hubWake.notify_all();
    state_->deliverWake.notify_all();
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
  std::thread eventThread_;
  std::thread hubThread_;
};

}  // namespace

qsh_interface* qsh_interface::create(qsh_connection_type /*type*/, qsh_conn_config /*config*/) {
  const standin::HostOptions options = standin::CurrentHostOptions();
  if (options.faults.createFails) return nullptr;
  return new HostConnection(options);
}
