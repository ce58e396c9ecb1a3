// SPDX-License-Identifier: Apache-2.0
#pragma once

// Helpers shared by the benchmark programs: standard error sent to a file
// that nobody reads, and the process's count of write calls.

#include <cstdint>

namespace bench {

// Points fd 2 at an unlinked temporary file for its lifetime. Rewind() keeps
// the file small in long runs; lines keep being written to the page cache.
class DiscardedStderr {
 public:
  DiscardedStderr();
  ~DiscardedStderr();
  DiscardedStderr(const DiscardedStderr&) = delete;
  DiscardedStderr& operator=(const DiscardedStderr&) = delete;

  void Rewind() const;

 private:
  int saved_ = -1;
  int file_ = -1;
};

// Write-like system calls made by this process so far (syscw in
// /proc/self/io), or -1 where the kernel does not report it.
int64_t WriteCallCount();

}  // namespace bench
