// SPDX-License-Identifier: Apache-2.0
#include "capture_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ble {

namespace {

bool IsPipeOrSocket(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode); }

std::string SizeText(size_t bytes) {
  return bytes >= (1U << 20) ? std::to_string(bytes >> 20) + " MiB"
                             : std::to_string(bytes) + " bytes";
}

}  // namespace

std::string ErrorText(int error) { return std::generic_category().message(error); }

std::FILE* OpenOutputFile(const std::string& path, std::string& error) {
  struct stat info {};
  // Checked before opening as well: O_NONBLOCK makes opening a FIFO fail only
  // when it has no reader.
  if (::stat(path.c_str(), &info) == 0 && IsPipeOrSocket(info.st_mode)) {
    error = "a FIFO or socket; give a regular file";
    return nullptr;
  }
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = ErrorText(errno);
    return nullptr;
  }
  if (::fstat(fd, &info) != 0 || IsPipeOrSocket(info.st_mode) || S_ISDIR(info.st_mode)) {
    error = "a FIFO or socket; give a regular file";
    ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = ErrorText(errno);
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    error = ErrorText(errno);
    ::close(fd);
  }
  return file;
}

void CloseAtLength(std::FILE* file, uint64_t length) {
  // The close may still write what the stream buffered: cut after it.
  const int fd = ::dup(::fileno(file));
  std::fclose(file);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<uint64_t>(info.st_size) > length) {
    const int ignored = ::ftruncate(fd, static_cast<off_t>(length));
    (void)ignored;  // Nothing better to do: the write's own error is reported.
  }
  ::close(fd);
}

namespace {

// Where the last line of the file open as `reader`, `size` bytes long, ends;
// -1 when a read fails.
off_t EndOfLastLine(int reader, off_t size) {
  char block[4096];
  constexpr auto kBlock = static_cast<off_t>(sizeof(block));
  // Backwards a block at a time from the end: a line is short.
  for (off_t end = size; end > 0;) {
    const off_t from = end > kBlock ? end - kBlock : 0;
    const ssize_t got = ::pread(reader, block, static_cast<size_t>(end - from), from);
    if (got != end - from) return -1;
    for (ssize_t at = got; at > 0; --at) {
      if (block[at - 1] == '\n') return from + at;
    }
    end = from;
  }
  return 0;
}

}  // namespace

void CloseAtLastLine(std::FILE* file) {
  const int fd = ::dup(::fileno(file));
  std::fclose(file);
  if (fd < 0) return;
  CutAfterLastLine(fd);
  ::close(fd);
}

void CutAfterLastLine(int fd) {
  struct stat info {};
  // The output was opened for writing only: read it through a second open
  // of the same file. Left as it is when that fails.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int reader = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (reader >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const off_t keep = EndOfLastLine(reader, info.st_size);
    if (keep >= 0 && keep < info.st_size) {
      const int ignored = ::ftruncate(fd, keep);
      (void)ignored;  // Nothing better to do: the write's own error is reported.
    }
  }
  if (reader >= 0) ::close(reader);
}

int OpenRegularFile(const std::string& path, std::string& error) {
  // Non-blocking: opening a FIFO with no writer returns at once, and fstat
  // then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = ErrorText(errno);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = ErrorText(errno);
  } else if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

long ReadAt(int fd, uint64_t offset, void* out, size_t size, std::string& error) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n =
        ::pread(fd, static_cast<char*>(out) + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = ErrorText(errno);
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<long>(got);
}

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& out,
                     std::string& error) {
  const int fd = OpenRegularFile(path, error);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = false;
  if (::fstat(fd, &info) != 0) {
    error = ErrorText(errno);
  } else if (static_cast<uintmax_t>(info.st_size) > maxBytes) {
    error = "larger than the " + SizeText(maxBytes) + " a scenario may have";
  } else {
    out.clear();
    out.reserve(static_cast<size_t>(info.st_size));
    char chunk[65536];
    ok = true;
    for (;;) {
      const ssize_t got = ::read(fd, chunk, sizeof(chunk));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = ErrorText(errno);
        ok = false;
        break;
      }
      if (got == 0) break;
      // The file may grow while it is read.
      if (out.size() + static_cast<size_t>(got) > maxBytes) {
        error = "larger than the " + SizeText(maxBytes) + " a scenario may have";
        ok = false;
        break;
      }
      out.append(chunk, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace ble
