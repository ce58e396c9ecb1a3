// SPDX-License-Identifier: Apache-2.0
#pragma once

// Every file ssc-ble-scan writes goes through one OutputFiles, and so do the
// files it reads: an output that is the same file as an input (by device and
// inode, so through symlinks and hard links too), or two outputs reaching one
// file, is refused before anything is opened for writing, and nothing is
// lost to a mistyped path.
//
//   OutputFiles files;
//   files.Register("--scenario", scenarioPath, true);
//   files.Register("--trace-json", traceJsonPath, false);  // An empty path: not given.
//   const std::string error = files.CheckAndOpenAll();     // Exit 2 with it, if any.
//   std::FILE* json = files.Take("--trace-json");          // Null when not given.

#include <cstdio>
#include <string>
#include <vector>

namespace scantool {

class OutputFiles {
 public:
  OutputFiles() = default;
  ~OutputFiles();  // Closes the outputs nobody took.
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // `option` names the file in messages ("--trace-json"). An empty path is
  // an option not given, and ignored.
  void Register(const std::string& option, const std::string& path, bool isInput);

  // The standard output, when it is a regular file, counts as an output that
  // is already open: a named output that reaches it is refused.
  void RegisterStandardOutput();
  // The same for the standard error: an input or a named output it reaches
  // is refused. It may share a file with the standard output (2>&1).
  void RegisterStandardError();

  // Where the refusal of CheckAndOpenAll is told: the standard error, unless
  // it reaches an input, which the line would corrupt; then the standard
  // output, unless that does too; then nowhere (null).
  std::FILE* ErrorStream() const;

  // The clashes alone: one line naming both options, empty when none.
  std::string Check() const;

  // Check(), then creates or truncates every output (FIFOs and sockets are
  // refused). Returns an error message for the first failure ("OPTION PATH:
  // reason"), having opened none or closed all; empty on success.
  std::string CheckAndOpenAll();

  // The open output of `option`, handed over: the caller closes it. Null when
  // the option was not given (or already taken).
  std::FILE* Take(const std::string& option);

 private:
  struct File {
    std::string option, path;
    bool isInput = false;
    int openFd = -1;  // The standard output's or error's, open already.
    std::FILE* stream = nullptr;
  };
  void CloseAll();
  void RegisterOpen(const char* option, int fd);
  // Whether the already open `fd` reaches a registered input.
  bool ReachesAnInput(int fd) const;

  std::vector<File> files_;
};

}  // namespace scantool
