// SPDX-License-Identifier: Apache-2.0
#include "standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "capture_files.h"

namespace scantool {

namespace {

std::atomic<bool> g_failed{false};
std::atomic<int> g_error{0};  // errno of the failed write; 0: not known.

}  // namespace

bool StandardOutputFailed() {
  if (g_failed.load()) return true;
  // Read at once: the write that failed set it, and nothing since has.
  const int error = errno;
  if (std::ferror(stdout) == 0) return false;
  g_error.store(error);
  g_failed.store(true);
  return true;
}

void BufferStandardOutput() {
  // Given a size but no buffer, the C library keeps its own small one.
  static char buffer[kOutputBufferBytes];
  if (::isatty(STDOUT_FILENO) == 0) std::setvbuf(stdout, buffer, _IOFBF, sizeof(buffer));
}

std::FILE* ClosingStream(bool json) { return json || StandardOutputFailed() ? stderr : stdout; }

int FinishStandardOutput(int status) {
  errno = 0;
  std::fflush(stdout);
  if (!StandardOutputFailed()) return status;
  ble::CutAfterLastLine(STDOUT_FILENO);
  // What the stream may still hold would land after the cut at exit.
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  const int error = g_error.load();
  if (error != EPIPE) {
    std::fprintf(stderr, "error: the standard output: write failed (%s)\n",
                 error != 0 ? ble::ErrorText(error).c_str() : "an earlier write");
  }
  return status == 0 ? 1 : status;
}

}  // namespace scantool
