// SPDX-License-Identifier: Apache-2.0
#include "bench_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

DiscardedStderr::DiscardedStderr() {
  char path[] = "/tmp/ssc-bench-log-XXXXXX";
  file_ = ::mkstemp(path);
  if (file_ < 0) return;
  ::unlink(path);
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(file_, STDERR_FILENO);
}

DiscardedStderr::~DiscardedStderr() {
  if (saved_ >= 0) {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  if (file_ >= 0) ::close(file_);
}

void DiscardedStderr::Rewind() const {
  if (file_ >= 0) ::lseek(STDERR_FILENO, 0, SEEK_SET);
}

int64_t WriteCallCount() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "syscw:") return value;
  }
  return -1;
}

}  // namespace bench
