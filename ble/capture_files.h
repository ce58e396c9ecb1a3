// SPDX-License-Identifier: Apache-2.0
#pragma once

// The files the stand-in opens: link traces it writes, scenarios it reads.
// None is opened in a way that can block or grow without bound: a FIFO with
// no reader (or writer) would stall the opener indefinitely, and a device
// such as /dev/zero never ends. Trace outputs may be regular files or
// devices (/dev/null, /dev/full); FIFOs and sockets are refused.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace ble {

// The text of an errno value, as strerror gives it but thread-safe.
std::string ErrorText(int error);

// Creates or truncates `path` for writing, in binary mode. On failure returns
// null and sets `error` to the reason (not naming the path).
std::FILE* OpenOutputFile(const std::string& path, std::string& error);

// Closes `file` cut back to its first `length` bytes, so that a write that
// failed part-way (a full disk, a file-size limit) leaves whole records only.
// A device, which cannot be cut, is closed as it is.
void CloseAtLength(std::FILE* file, uint64_t length);
// The same for a text file whose lines are its records (no field holds a
// newline): cut back after its last newline, to nothing when it has none.
void CloseAtLastLine(std::FILE* file);
// The same for a descriptor left open (the standard output).
void CutAfterLastLine(int fd);

// Reads a whole regular file of at most `maxBytes` into `out`. Devices,
// FIFOs and directories are refused without being read or blocked on. On
// failure returns false and sets `error` to the reason.
bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& out,
                     std::string& error);

// Opens a regular file for reading, refusing the others as ReadRegularFile
// does. Returns the descriptor (the caller closes it), or -1 with `error` set.
int OpenRegularFile(const std::string& path, std::string& error);

// Reads up to `size` bytes at `offset`, retrying short reads; returns the
// count read (fewer only at the end of the file), or -1 with `error` set.
long ReadAt(int fd, uint64_t offset, void* out, size_t size, std::string& error);

}  // namespace ble
