// SPDX-License-Identifier: Apache-2.0
#pragma once

// Fake of qsh_interface.h: connections that record every request and let a
// test deliver events and script failures. Process-wide, like the library's
// own state.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qsh_interface.h"
#include "sensor_uid.h"

namespace fake {

struct SentRequest {
  sensor_uid suid;
  bool wakeup;
  std::string bytes;
};

class FakeConnection final : public qsh_interface {
 public:
  explicit FakeConnection(int throwsOnSend = 0);
  ~FakeConnection() override;

  void bind_sensor_callbacks(sensor_uid suid, resp_cb resp, error_cb error,
                             event_cb event) override;
  void send_sensor_request(sensor_uid suid, bool wakeup, std::string request) override;
  bool is_reconnecting() override;

  // Calls the bound event callback on the calling thread. The callback may
  // delete this connection: nothing of it is touched once the callback runs.
  void Deliver(const std::string& envelope, uint64_t timestamp = 0);
  event_cb BoundEvent();
  std::vector<SentRequest> Requests();
  int BindCount();

  void SetReconnecting(bool reconnecting);
  // Makes the next `count` sends throw std::runtime_error.
  void ThrowOnSend(int count);
  // Makes the destructor wait, as a platform connection may, until every
  // Deliver running on another thread has returned; `onDestroy` runs first,
  // on the destroying thread. Destroyed from inside a delivery, it does not
  // wait for that one.
  void WaitForDeliveriesOnDestroy(std::function<void()> onDestroy);

 private:
  struct Deliveries;

  std::mutex mutex_;
  // Shared with each Deliver in progress, which may outlive the connection.
  const std::shared_ptr<Deliveries> deliveries_;
  bool waitForDeliveries_ = false;
  std::function<void()> onDestroy_;
  event_cb event_;
  int binds_ = 0;
  bool reconnecting_ = false;
  int throwsLeft_ = 0;
  std::vector<SentRequest> requests_;
};

// When set, qsh_interface::create returns null.
void SetCreateFails(bool fails);
// Makes the first `count` sends of each connection created from now on throw
// std::runtime_error, as ThrowOnSend would, so that the configuration request
// sent right after connecting can fail too.
void SetNewConnectionsThrowOnSend(int count);
// The most recently created connection still alive, or null.
FakeConnection* LatestConnection();
// Every connection not yet destroyed, oldest first.
std::vector<FakeConnection*> AliveConnections();
int ConnectionsCreated();
int ConnectionsDestroyed();

}  // namespace fake
