// SPDX-License-Identifier: Apache-2.0
#pragma once

// A folder of its own for a test's files, made fresh and removed with its
// contents at the end: two checkouts testing at once never touch each
// other's files, whatever the files are called.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "ssc_test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path_ = pattern + "/";
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, ending in '/'.
  const std::string& Path() const { return path_; }
  // A file's path in it.
  std::string File(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// A folder of this test process's own, made on first use and removed at
// exit. ctest runs each test case in a process of its own, so fixed names in
// it never meet another test's or another checkout's.
inline const std::string& ProcessDir() {
  static const TempDir dir;
  return dir.Path();
}

}  // namespace testsupport
