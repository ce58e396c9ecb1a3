// SPDX-License-Identifier: Apache-2.0
#include "fake_connection.h"

#include <algorithm>
#include <condition_variable>
#include <stdexcept>
#include <thread>
#include <utility>

#include "fake_reset_parts.h"

namespace fake {
namespace {

struct ConnectionState {
  std::mutex mutex;
  bool createFails = false;
  int newConnectionThrows = 0;
  std::vector<FakeConnection*> alive;
  int created = 0;
  int destroyed = 0;
};

ConnectionState& State() {
  static auto* state = new ConnectionState();  // Never destroyed, like the log's.
  return *state;
}

}  // namespace

// The threads inside Deliver on one connection.
struct FakeConnection::Deliveries {
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<std::thread::id> running;

  void Begin() {
    std::lock_guard<std::mutex> lock(mutex);
    running.push_back(std::this_thread::get_id());
  }

  void End() {
    std::lock_guard<std::mutex> lock(mutex);
    running.erase(std::find(running.begin(), running.end(), std::this_thread::get_id()));
    ended.notify_all();
  }

  // Until no thread but the calling one is delivering.
  void WaitForOtherThreads() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex);
    ended.wait(lock, [&] {
      return std::all_of(running.begin(), running.end(),
                         [self](std::thread::id id) { return id == self; });
    });
  }
};

FakeConnection::FakeConnection(int throwsOnSend)
    : deliveries_(std::make_shared<Deliveries>()), throwsLeft_(throwsOnSend) {
  ConnectionState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.alive.push_back(this);
  ++s.created;
}

FakeConnection::~FakeConnection() {
  bool wait = false;
  std::function<void()> onDestroy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wait = waitForDeliveries_;
    onDestroy = std::move(onDestroy_);
  }
  if (wait) {
    if (onDestroy) onDestroy();
    deliveries_->WaitForOtherThreads();
  }
  ConnectionState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.alive.erase(std::remove(s.alive.begin(), s.alive.end(), this), s.alive.end());
  ++s.destroyed;
}

void FakeConnection::bind_sensor_callbacks(sensor_uid, resp_cb, error_cb, event_cb event) {
  std::lock_guard<std::mutex> lock(mutex_);
  event_ = std::move(event);
  ++binds_;
}

void FakeConnection::send_sensor_request(sensor_uid suid, bool wakeup, std::string request) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (throwsLeft_ > 0) {
    --throwsLeft_;
    throw std::runtime_error("send failed");
  }
  requests_.push_back({suid, wakeup, std::move(request)});
}

bool FakeConnection::is_reconnecting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reconnecting_;
}

void FakeConnection::Deliver(const std::string& envelope, uint64_t timestamp) {
  const event_cb event = BoundEvent();
  // Ends the delivery even when the callback throws.
  struct InProgress {
    explicit InProgress(std::shared_ptr<Deliveries> d) : deliveries(std::move(d)) {
      deliveries->Begin();
    }
    ~InProgress() { deliveries->End(); }
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;
    const std::shared_ptr<Deliveries> deliveries;
  };
  const InProgress inProgress(deliveries_);
  event(reinterpret_cast<const uint8_t*>(envelope.data()), envelope.size(), timestamp);
}

qsh_interface::event_cb FakeConnection::BoundEvent() {
  std::lock_guard<std::mutex> lock(mutex_);
  return event_;
}

std::vector<SentRequest> FakeConnection::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int FakeConnection::BindCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return binds_;
}

void FakeConnection::SetReconnecting(bool reconnecting) {
  std::lock_guard<std::mutex> lock(mutex_);
  reconnecting_ = reconnecting;
}

void FakeConnection::ThrowOnSend(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  throwsLeft_ = count;
}

void FakeConnection::WaitForDeliveriesOnDestroy(std::function<void()> onDestroy) {
  std::lock_guard<std::mutex> lock(mutex_);
  waitForDeliveries_ = true;
  onDestroy_ = std::move(onDestroy);
}

void SetCreateFails(bool fails) {
  ConnectionState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.createFails = fails;
}

void SetNewConnectionsThrowOnSend(int count) {
  ConnectionState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.newConnectionThrows = count;
}

FakeConnection* LatestConnection() {
  ConnectionState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.alive.empty() ? nullptr : s.alive.back();
}

std::vector<FakeConnection*> AliveConnections() {
  ConnectionState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.alive;
}

int ConnectionsCreated() {
  ConnectionState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.created;
}

int ConnectionsDestroyed() {
  ConnectionState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.destroyed;
}

void ResetConnections() {
  ConnectionState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.createFails = false;
  s.newConnectionThrows = 0;
  s.created = 0;
  s.destroyed = 0;
}

}  // namespace fake

// ---------------------------------------------------------------------------
// qsh_interface::create, as the library links it.

qsh_interface* qsh_interface::create(qsh_connection_type type, qsh_conn_config config) {
  if (type != 0 || config.flags != 0 || config.reserved != 0) {
    throw std::logic_error("unexpected connection type or config");
  }
  int throwsOnSend = 0;
  {
    fake::ConnectionState& s = fake::State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.createFails) return nullptr;
    throwsOnSend = s.newConnectionThrows;
  }
  return new fake::FakeConnection(throwsOnSend);
}
