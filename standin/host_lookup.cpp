// SPDX-License-Identifier: Apache-2.0
// Host SUID lookup: answers each request on a thread of its own, late or not
// at all when a fault asks for it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "host_config.h"
#include "hub_envelope.h"
#include "suid_lookup.h"

struct suid_lookup::impl {
  suid_event_function callback;
  standin::Faults faults;
  std::mutex mutex;
  std::condition_variable cancelled;
  bool ending = false;
  std::vector<std::thread> answers;
};

suid_lookup::suid_lookup(suid_event_function cb) : impl_(new impl) {
  impl_->callback = std::move(cb);
  impl_->faults = standin::CurrentHostOptions().faults;
}

suid_lookup::~suid_lookup() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->ending = true;
  }
  impl_->cancelled.notify_all();
  for (std::thread& answer : impl_->answers) answer.join();
}

void suid_lookup::request_suid(std::string datatype, bool /*default_only*/) {
  impl* self = impl_.get();
  self->answers.emplace_back([self, datatype = std::move(datatype)] {
    const standin::Faults& faults = self->faults;
    {
      // A delayed or withheld answer ends with the lookup, which then never calls back.
      std::unique_lock<std::mutex> lock(self->mutex);
      const auto ended = [self] { return self->ending; };
      if (faults.lookupNever) {
        self->cancelled.wait(lock, ended);
        return;
      }
      if (self->cancelled.wait_for(lock, std::chrono::milliseconds(faults.lookupDelayMs), ended)) {
        return;
      }
    }
    const std::vector<sensor_uid> suids =
        faults.sensorAbsent ? std::vector<sensor_uid>() : simhub::LookupSuids(datatype);
    self->callback(datatype, suids);
  });
}
