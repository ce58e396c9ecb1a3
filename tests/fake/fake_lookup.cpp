// SPDX-License-Identifier: Apache-2.0
#include "fake_lookup.h"

#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "fake_reset_parts.h"
#include "suid_lookup.h"

namespace fake {
namespace {

struct LookupState {
  std::mutex mutex;
  LookupScript script;
  std::vector<std::string> datatypes;
  int alive = 0;
};

LookupState& State() {
  static auto* state = new LookupState();  // Never destroyed, like the log's.
  return *state;
}

}  // namespace

void SetLookupScript(const LookupScript& script) {
  LookupState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.script = script;
}

std::vector<std::string> LookedUpDatatypes() {
  LookupState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.datatypes;
}

int LookupsAlive() {
  LookupState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.alive;
}

void ResetLookup() {
  LookupState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.script = LookupScript();
  s.datatypes.clear();
}

}  // namespace fake

// ---------------------------------------------------------------------------
// suid_lookup.h, as the library links it.

struct suid_lookup::impl {
  suid_event_function callback;
  std::vector<std::thread> answers;
};

suid_lookup::suid_lookup(suid_event_function cb) : impl_(new impl{std::move(cb), {}}) {
  fake::LookupState& s = fake::State();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.alive;
}

suid_lookup::~suid_lookup() {
  for (std::thread& answer : impl_->answers) answer.join();
  fake::LookupState& s = fake::State();
  std::lock_guard<std::mutex> lock(s.mutex);
  --s.alive;
}

void suid_lookup::request_suid(std::string datatype, bool default_only) {
  fake::LookupScript script;
  {
    fake::LookupState& s = fake::State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.datatypes.push_back(datatype + (default_only ? " (default only)" : ""));
    script = s.script;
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
