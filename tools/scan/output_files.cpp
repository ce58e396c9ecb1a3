// SPDX-License-Identifier: Apache-2.0
#include "output_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "capture_files.h"
#include "scan_options.h"

namespace scantool {

namespace {

// What a path reaches: an existing regular file by device and inode, or a
// file yet to be created by the absolute path it would be created at.
// Devices (/dev/null) and the like have no identity: several outputs may
// share them, and nothing is read from them.
struct Identity {
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string absent;  // Set for a file yet to be created.

  bool Known() const { return regular || !absent.empty(); }
  bool operator==(const Identity& other) const {
    if (regular != other.regular) return false;
    return regular ? device == other.device && inode == other.inode : absent == other.absent;
  }
};

std::optional<std::string> RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

std::string Directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Where a file that does not exist yet would be created: a dangling symlink
// creates its target.
std::string AbsentPath(std::string path) {
  constexpr int kMaxLinks = 40;  // As the kernel gives up.
  struct stat info {};
  for (int hop = 0; hop < kMaxLinks && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
       ++hop) {
    char target[PATH_MAX];
    const ssize_t size = ::readlink(path.c_str(), target, sizeof(target) - 1);
    if (size <= 0) break;
    const std::string link(target, static_cast<size_t>(size));
    if (link[0] == '/') {
      path = link;
    } else {
      path = Directory(path).append("/").append(link);
    }
  }
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::optional<std::string> directory = RealPath(Directory(path));
  // A folder that cannot be resolved fails the open with its own reason.
  return directory ? *directory + "/" + name : path;
}

Identity IdentityOfStat(const struct stat& info) {
  Identity identity;
  if (S_ISREG(info.st_mode)) {
    identity.regular = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
  }
  return identity;
}

Identity IdentityOf(const std::string& path, bool isInput) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return IdentityOfStat(info);
  // An input that is not there fails on its own; an output will be created.
  Identity identity;
  if (!isInput && errno == ENOENT) identity.absent = AbsentPath(path);
  return identity;
}

}  // namespace

OutputFiles::~OutputFiles() { CloseAll(); }

void OutputFiles::Register(const std::string& option, const std::string& path, bool isInput) {
  if (path.empty()) return;
  File file;
  file.option = option;
  file.path = path;
  file.isInput = isInput;
  files_.push_back(std::move(file));
}

void OutputFiles::RegisterOpen(const char* option, int fd) {
  File file;
  file.option = option;
  file.openFd = fd;
  files_.push_back(std::move(file));
}

void OutputFiles::RegisterStandardOutput() { RegisterOpen("the standard output", STDOUT_FILENO); }

void OutputFiles::RegisterStandardError() { RegisterOpen("the standard error", STDERR_FILENO); }

bool OutputFiles::ReachesAnInput(int fd) const {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  const Identity open = IdentityOfStat(info);
  if (!open.Known()) return false;
  return std::any_of(files_.begin(), files_.end(), [&open](const File& file) {
    return file.isInput && IdentityOf(file.path, true) == open;
  });
}

std::FILE* OutputFiles::ErrorStream() const {
  if (!ReachesAnInput(STDERR_FILENO)) return stderr;
  return ReachesAnInput(STDOUT_FILENO) ? nullptr : stdout;
}

std::string OutputFiles::Check() const {
  std::vector<Identity> identities;
  identities.reserve(files_.size());
  for (const File& file : files_) {
    struct stat info {};
    if (file.openFd >= 0) {
      identities.push_back(::fstat(file.openFd, &info) == 0 ? IdentityOfStat(info) : Identity{});
    } else {
      identities.push_back(IdentityOf(file.path, file.isInput));
    }
  }
  const auto named = [](const File& file) {
    return file.openFd >= 0 ? file.option : file.option + " '" + Printable(file.path) + "'";
  };
  for (size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].isInput || !identities[i].Known()) continue;
    for (size_t j = 0; j < files_.size(); ++j) {
      if (j == i || !(identities[j] == identities[i])) continue;
      // Each pair of outputs once, named by the later; inputs against every output.
      if (!files_[j].isInput && j > i) continue;
      // The shell's own two outputs may share a file.
      if (files_[i].openFd >= 0 && files_[j].openFd >= 0) continue;
      const File& first = files_[i].openFd >= 0 ? files_[j] : files_[i];
      const File& second = files_[i].openFd >= 0 ? files_[i] : files_[j];
      return named(first) + " is the same file as " + named(second) + ": give another path";
    }
  }
  return {};
}

std::string OutputFiles::CheckAndOpenAll() {
  std::string error = Check();
  if (!error.empty()) return error;
  for (File& file : files_) {
    if (file.isInput || file.openFd >= 0 || file.stream != nullptr) continue;
    file.stream = ble::OpenOutputFile(file.path, error);
    if (file.stream == nullptr) {
      CloseAll();
      return file.option + " '" + Printable(file.path) + "': " + error;
    }
  }
  return {};
}

std::FILE* OutputFiles::Take(const std::string& option) {
  for (File& file : files_) {
    if (file.option == option && file.stream != nullptr) {
      std::FILE* stream = file.stream;
      file.stream = nullptr;
      return stream;
    }
  }
  return nullptr;
}

void OutputFiles::CloseAll() {
  for (File& file : files_) {
    if (file.stream != nullptr) std::fclose(file.stream);
    file.stream = nullptr;
  }
}

}  // namespace scantool
