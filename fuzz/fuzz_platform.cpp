// SPDX-License-Identifier: Apache-2.0
#include "fuzz_platform.h"

#include <cstdarg>
#include <cstring>
#include <utility>

#include "SscBleClient.h"
#include "memset_s.h"
#include "sensors_log.h"
#include "suid_lookup.h"

namespace fuzzplat {
namespace {

// The fuzzers run one input at a time on one thread: no locks needed.
qsh_interface::event_cb g_event;
std::vector<std::string> g_requests;

class FuzzConnection final : public qsh_interface {
 public:
  void bind_sensor_callbacks(sensor_uid /*suid*/, resp_cb /*resp*/, error_cb /*error*/,
                             event_cb event) override {
    g_event = std::move(event);
  }
  void send_sensor_request(sensor_uid /*suid*/, bool /*wakeup*/, std::string request) override {
    g_requests.push_back(std::move(request));
  }
  bool is_reconnecting() override { return false; }
};

}  // namespace

qsh_interface::event_cb BoundEvent() { return g_event; }
const std::vector<std::string>& Requests() { return g_requests; }
void ClearRequests() { g_requests.clear(); }

void OpenOrDie(std::function<void(const std::vector<uint8_t>&)> callback) {
  OpenBleSsc(std::move(callback));
  FUZZ_CHECK(g_event);
  ClearRequests();  // The configuration request.
}

}  // namespace fuzzplat

qsh_interface* qsh_interface::create(qsh_connection_type /*type*/, qsh_conn_config /*config*/) {
  return new fuzzplat::FuzzConnection();
}

struct suid_lookup::impl {
  suid_event_function callback;
};

suid_lookup::suid_lookup(suid_event_function cb) : impl_(new impl{std::move(cb)}) {}
suid_lookup::~suid_lookup() = default;

// By value, as the platform API declares it.
void suid_lookup::request_suid(std::string datatype,  // NOLINT(performance-unnecessary-value-param)
                               bool /*default_only*/) {
  impl_->callback(datatype, {fuzzplat::kSuid});
}

namespace sensors_log {
void set_tag(const char* /*tag*/) {}
void set_level(log_level /*level*/) {}
void set_stderr_logging(bool /*enabled*/) {}
}  // namespace sensors_log

void sns_log_message(int /*level*/, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
}

// Stricter than the platform's: the library never asks for more than the
// destination holds, so a request that does is a finding.
extern "C" int memset_s(void* dest, size_t destsz, int ch, size_t count) {
  FUZZ_CHECK(dest != nullptr && count <= destsz);
  std::memset(dest, ch, count);
  return 0;
}
