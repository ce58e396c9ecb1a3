// Host SUID lookup: answers each request on a thread of its own.

#include <thread>
#include <utility>
#include <vector>

#include "simulated_hub.h"
#include "suid_lookup.h"

struct suid_lookup::impl {
  suid_event_function callback;
  std::vector<std::thread> answers;
};

suid_lookup::suid_lookup(suid_event_function cb) : impl_(new impl{std::move(cb), {}}) {}

suid_lookup::~suid_lookup() {
  for (std::thread& answer : impl_->answers) answer.join();
}

void suid_lookup::request_suid(std::string datatype, bool /*default_only*/) {
  impl* self = impl_.get();
  self->answers.emplace_back([self, datatype = std::move(datatype)] {
    self->callback(datatype, simhub::LookupSuids(datatype));
  });
}
