// SPDX-License-Identifier: Apache-2.0
#pragma once

// Starts a program as a test's child process, its output dropped or taken.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace testsupport {

// Starts `args` (args[0] the program's path) with standard error on
// /dev/null and standard output on `out` (-1: /dev/null); `closeInChild`,
// unless -1, is closed in the child (a pipe's other end). Returns the
// child's pid, or -1 when it did not start.
inline pid_t SpawnQuiet(std::vector<std::string> args, int out = -1, int closeInChild = -1) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (closeInChild >= 0) posix_spawn_file_actions_addclose(&actions, closeInChild);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

}  // namespace testsupport
