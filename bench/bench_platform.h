// SPDX-License-Identifier: Apache-2.0
#pragma once

// A do-nothing sensor-hub client for benchmarks: the lookup answers
// "tavro_ble" inline, and the connection keeps the bound event callback and
// drops every request, so only the library's own work is timed.

#include <cstddef>
#include <cstdint>
#include <string>

#include "qsh_interface.h"
#include "sensor_uid.h"

namespace bench {

constexpr sensor_uid kSuid = {0x0123456789abcdefULL, 0xfedcba9876543210ULL};

class BenchConnection final : public qsh_interface {
 public:
  void bind_sensor_callbacks(sensor_uid suid, resp_cb resp, error_cb error,
                             event_cb event) override;
  void send_sensor_request(sensor_uid suid, bool wakeup, std::string request) override;
  bool is_reconnecting() override { return false; }

  const event_cb& BoundEvent() const { return event_; }
  // While capturing, each request is kept; otherwise only its size is noted.
  void SetCapture(bool capture) { capture_ = capture; }
  const std::string& LastRequest() const { return last_; }
  size_t BytesSent() const { return bytesSent_; }

 private:
  event_cb event_;
  bool capture_ = false;
  std::string last_;
  size_t bytesSent_ = 0;
};

// The connection most recently made by qsh_interface::create, or null.
BenchConnection* LatestConnection();

}  // namespace bench
