#pragma once

// Opening files that the stand-in writes (link traces) without ever
// blocking: a FIFO with no reader would stall the opener indefinitely, and
// one with a slow reader would stall every later write, so FIFOs and sockets
// are refused. Regular files and devices (/dev/null, /dev/full) are fine.

#include <cstdio>
#include <string>

namespace simhub {

// The text of an errno value, as strerror gives it but thread-safe.
std::string ErrorText(int error);

// Creates or truncates `path` for writing, in binary mode. On failure returns
// null and sets `error` to the reason (not naming the path).
std::FILE* OpenOutputFile(const std::string& path, std::string& error);

// Reads a whole regular file of at most `maxBytes` into `out`. Devices,
// FIFOs and directories are refused without being read or blocked on. On
// failure returns false and sets `error` to the reason.
bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& out,
                     std::string& error);

}  // namespace simhub
