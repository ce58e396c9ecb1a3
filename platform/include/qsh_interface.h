// SPDX-License-Identifier: Apache-2.0
#pragma once

// Client connection to the sensor hub, as the BLE client library uses it.
// Declarations only: the host stand-in, a test fake or the phone's platform
// library provides the definitions.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "sensor_uid.h"

enum qsh_connection_type : int {
  QSH_CONNECTION_DEFAULT = 0,
};

struct qsh_conn_config {
  uint32_t flags;
  uint32_t reserved;
};

class qsh_interface {
 public:
  // Response to a request: the SUID and an error code.
  using resp_cb = std::function<void(sensor_uid, uint32_t)>;
  // Connection-level error, such as a lost link.
  using error_cb = std::function<void(sensor_uid, int)>;
  // One encoded sns_client_event_msg; the third value is a timestamp.
  using event_cb = std::function<void(const uint8_t*, size_t, uint64_t)>;

  // Returns a new connection owned by the caller, or null on failure.
  static qsh_interface* create(qsh_connection_type type, qsh_conn_config config);

  virtual void bind_sensor_callbacks(sensor_uid suid, resp_cb resp, error_cb error,
                                     event_cb event) = 0;
  // Sends one encoded sns_client_request_msg. May throw std::exception.
  virtual void send_sensor_request(sensor_uid suid, bool wakeup, std::string request) = 0;
  virtual ~qsh_interface() = default;
  virtual bool is_reconnecting() = 0;
};
