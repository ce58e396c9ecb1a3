#include "fake_connection.h"

#include <algorithm>
#include <stdexcept>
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

FakeConnection::FakeConnection(int throwsOnSend) : throwsLeft_(throwsOnSend) {
  ConnectionState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.alive.push_back(this);
  ++s.created;
}

FakeConnection::~FakeConnection() {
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
