#include "fake_platform.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "memset_s.h"
#include "sensors_log.h"
#include "suid_lookup.h"

namespace fake {
namespace {

struct State {
  std::mutex mutex;
  LookupScript lookup;
  std::vector<std::string> datatypes;
  int lookupsAlive = 0;
  bool createFails = false;
  std::vector<FakeConnection*> alive;
  int created = 0;
  int destroyed = 0;
  std::vector<LogLine> logs;
  LogSettings logSettings;
};

State& GetState() {
  static auto* state = new State();  // Never destroyed: threads may log at exit.
  return *state;
}

}  // namespace

std::string WithoutLineNumber(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return text;
  size_t end = colon + 1;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == colon + 1 || end >= text.size() || text[end] != ',') return text;
  return text.substr(0, colon + 1) + "N" + text.substr(end);
}

FakeConnection::FakeConnection() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.alive.push_back(this);
  ++s.created;
}

FakeConnection::~FakeConnection() {
  State& s = GetState();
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

void Reset() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.lookup = LookupScript();
  s.datatypes.clear();
  s.createFails = false;
  s.created = 0;
  s.destroyed = 0;
  s.logs.clear();
  s.logSettings = LogSettings();
}

void SetLookupScript(const LookupScript& script) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.lookup = script;
}

std::vector<std::string> LookedUpDatatypes() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.datatypes;
}

int LookupsAlive() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.lookupsAlive;
}

void SetCreateFails(bool fails) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.createFails = fails;
}

FakeConnection* LatestConnection() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.alive.empty() ? nullptr : s.alive.back();
}

std::vector<FakeConnection*> AliveConnections() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.alive;
}

int ConnectionsCreated() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.created;
}

int ConnectionsDestroyed() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.destroyed;
}

std::vector<LogLine> Logs() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.logs;
}

void ClearLogs() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.logs.clear();
}

std::vector<LogLine> LogsContaining(const std::string& needle) {
  std::vector<LogLine> found;
  for (const LogLine& line : Logs()) {
    if (line.text.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

LogSettings CurrentLogSettings() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.logSettings;
}

}  // namespace fake

// ---------------------------------------------------------------------------
// The platform API, as the library links it.

using fake::GetState;

qsh_interface* qsh_interface::create(qsh_connection_type type, qsh_conn_config config) {
  if (type != 0 || config.flags != 0 || config.reserved != 0) {
    throw std::logic_error("unexpected connection type or config");
  }
  {
    fake::State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.createFails) return nullptr;
  }
  return new fake::FakeConnection();
}

struct suid_lookup::impl {
  suid_event_function callback;
  std::vector<std::thread> answers;
};

suid_lookup::suid_lookup(suid_event_function cb) : impl_(new impl{std::move(cb), {}}) {
  fake::State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.lookupsAlive;
}

suid_lookup::~suid_lookup() {
  for (std::thread& answer : impl_->answers) answer.join();
  fake::State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  --s.lookupsAlive;
}

void suid_lookup::request_suid(std::string datatype, bool default_only) {
  fake::LookupScript script;
  {
    fake::State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.datatypes.push_back(datatype + (default_only ? " (default only)" : ""));
    script = s.lookup;
  }
  impl* self = impl_.get();
  switch (script.answer) {
    case fake::LookupAnswer::kInline:
      for (int i = 0; i < script.answerCount; ++i) self->callback(datatype, script.suids);
      break;
    case fake::LookupAnswer::kThread:
      self->answers.emplace_back([self, datatype = std::move(datatype), script] {
        std::this_thread::sleep_for(script.answerDelay);
        for (int i = 0; i < script.answerCount; ++i) self->callback(datatype, script.suids);
      });
      break;
    case fake::LookupAnswer::kNever:
      break;
    case fake::LookupAnswer::kThrow:
      throw std::runtime_error("lookup failed");
  }
}

namespace sensors_log {

void set_tag(const char* tag) {
  fake::State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.logSettings.tag = tag;
  ++s.logSettings.calls;
  s.logSettings.linesLoggedBeforeLastSet = s.logs.size();
}

void set_level(log_level level) {
  fake::State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.logSettings.level = level;
  ++s.logSettings.calls;
  s.logSettings.linesLoggedBeforeLastSet = s.logs.size();
}

void set_stderr_logging(bool enabled) {
  fake::State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.logSettings.stderrLogging = enabled;
  ++s.logSettings.calls;
  s.logSettings.linesLoggedBeforeLastSet = s.logs.size();
}

}  // namespace sensors_log

void sns_log_message(int level, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  fake::State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.logs.push_back({level, fake::WithoutLineNumber(text)});
}

extern "C" int memset_s(void* dest, size_t destsz, int ch, size_t count) {
  if (dest == nullptr) return 1;
  const bool tooLong = count > destsz;
  std::memset(dest, ch, tooLong ? destsz : count);
  return tooLong ? 1 : 0;
}
