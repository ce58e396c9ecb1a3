// SPDX-License-Identifier: Apache-2.0
#include "bench_platform.h"

#include <utility>
#include <vector>

#include "suid_lookup.h"

namespace bench {
namespace {

BenchConnection* g_latest = nullptr;

}  // namespace

void BenchConnection::bind_sensor_callbacks(sensor_uid, resp_cb, error_cb, event_cb event) {
  event_ = std::move(event);
}

void BenchConnection::send_sensor_request(sensor_uid, bool, std::string request) {
  bytesSent_ += request.size();
  if (capture_) last_ = std::move(request);
}

BenchConnection* LatestConnection() { return g_latest; }

}  // namespace bench

qsh_interface* qsh_interface::create(qsh_connection_type, qsh_conn_config) {
  bench::g_latest = new bench::BenchConnection();
  return bench::g_latest;
}

struct suid_lookup::impl {
  suid_event_function callback;
};

suid_lookup::suid_lookup(suid_event_function cb) : impl_(new impl{std::move(cb)}) {}

suid_lookup::~suid_lookup() = default;

// The platform declares the data type by value.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void suid_lookup::request_suid(std::string datatype, bool /*default_only*/) {
  std::vector<sensor_uid> suids;
  if (datatype == "tavro_ble") suids.push_back(bench::kSuid);
  impl_->callback(datatype, suids);
}
