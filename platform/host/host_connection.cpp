// Host connection: requests go to the simulated hub on the caller's thread;
// its events are delivered on an event thread of the connection's own.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "host_config.h"
#include "link_trace.h"
#include "qsh_interface.h"
#include "sensors_log.h"
#include "simulated_hub.h"

namespace {

// Shared with the event thread, which keeps it alive: a connection deleted
// from its own event thread detaches instead of joining, and the thread then
// winds down on this state alone.
struct ConnectionState {
  explicit ConnectionState(const simhub::HostOptions& options) : hub(options.hub) {}

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> pending;
  qsh_interface::event_cb event;
  simhub::SimulatedHub hub;
  bool stopping = false;
  // Has its own lock; written to from both threads.
  std::shared_ptr<simhub::LinkTrace> trace;
};

void Enqueue(ConnectionState& state, std::vector<std::string> events) {
  for (std::string& event : events) state.pending.push_back(std::move(event));
  simhub::NoteQueueDepth(state.pending.size());
}

// Delivers one envelope; the callback may throw. What it threw is logged and
// the rest of that envelope dropped: the exception ended its handling.
void Deliver(const qsh_interface::event_cb& event, const std::string& envelope) {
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
  simhub::NoteCallbackException();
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
    if (state->pending.empty()) Enqueue(*state, state->hub.Poll(simhub::Clock::now()));
    if (state->pending.empty()) {
      const auto due = state->hub.NextDue();
      if (due) {
        state->wake.wait_until(lock, *due);
      } else {
        state->wake.wait(lock);
      }
      continue;
    }
    const std::string envelope = std::move(state->pending.front());
    state->pending.pop_front();
    const qsh_interface::event_cb event = state->event;
    // Unlocked while delivering: the callback may send or delete the connection.
    lock.unlock();
    if (state->trace) state->trace->Event(envelope);
    Deliver(event, envelope);
    lock.lock();
  }
}

class HostConnection final : public qsh_interface {
 public:
  explicit HostConnection(const simhub::HostOptions& options)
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
      simhub::NoteFilterTallies(state_->hub.Filters().Tallies());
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
      state_->event = std::move(event);
    }
    state_->wake.notify_all();
  }

  void send_sensor_request(sensor_uid /*suid*/, bool /*wakeup*/, std::string request) override {
    if (TakeThrowingSend()) throw std::runtime_error("injected send failure");
    if (state_->trace) state_->trace->Request(request);
    std::vector<ble::Bytes> answers;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      Enqueue(*state_, state_->hub.HandleRequest(request));
      answers = state_->hub.TakeControllerEvents();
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
  const simhub::HostOptions options = simhub::CurrentHostOptions();
  if (options.faults.createFails) return nullptr;
  return new HostConnection(options);
}
