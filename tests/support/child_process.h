// SPDX-License-Identifier: Apache-2.0
#pragma once

// Starts a program as a test's child process, its output dropped or taken.
// Arguments go to the program as they are: no shell reads them, so no value
// is ever quoted or split.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The argument vector posix_spawn takes, pointing into `args`.
inline std::vector<char*> ArgvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

// Starts `args` (args[0] the program's path) with standard error on
// /dev/null and standard output on `out` (-1: /dev/null); `closeInChild`,
// unless -1, is closed in the child (a pipe's other end). Returns the
// child's pid, or -1 when it did not start.
inline pid_t SpawnQuiet(std::vector<std::string> args, int out = -1, int closeInChild = -1) {
  std::vector<char*> argv = ArgvOf(args);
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

// A child's run to its end.
struct ChildRun {
  std::string out;  // Its standard output, when taken.
  std::string err;  // Its standard error, when taken.
  int status = -1;  // Its exit status; 128 + the signal that ended it; -1: it did not start.
};

// A child started with its outputs on pipes.
struct RunningChild {
  pid_t pid = -1;
  int out = -1;  // Read ends; -1: dropped.
  int err = -1;
};

// Starts `args` (args[0] the program's path), standard input on /dev/null,
// each output taken on a pipe or dropped on /dev/null.
inline RunningChild StartChild(std::vector<std::string> args, bool takeOut = true,
                               bool takeErr = true) {
  RunningChild child;
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if ((takeOut && pipe2(outPipe, O_CLOEXEC) != 0) || (takeErr && pipe2(errPipe, O_CLOEXEC) != 0)) {
    for (const int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
      if (fd >= 0) close(fd);
    }
    return child;
  }
  std::vector<char*> argv = ArgvOf(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int ends[2] = {outPipe[1], errPipe[1]};
  for (int target = 1; target <= 2; ++target) {
    if (ends[target - 1] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, ends[target - 1], target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
    }
  }
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  for (const int fd : ends) {
    if (fd >= 0) close(fd);
  }
  child.out = outPipe[0];
  child.err = errPipe[0];
  if (spawned != 0) {
    for (const int fd : {child.out, child.err}) {
      if (fd >= 0) close(fd);
    }
    return {};
  }
  child.pid = pid;
  return child;
}

// Reads what `child` writes until it closes its outputs, then waits for it.
inline ChildRun FinishChild(RunningChild& child) {
  ChildRun run;
  if (child.pid < 0) return run;
  std::string* const into[2] = {&run.out, &run.err};
  int fds[2] = {child.out, child.err};
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd polled[2];
    nfds_t count = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0) continue;
      polled[count] = {fds[i], POLLIN, 0};
      which[count++] = i;
    }
    if (poll(polled, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t k = 0; k < count; ++k) {
      if (polled[k].revents == 0) continue;
      char chunk[65536];
      const ssize_t got = read(polled[k].fd, chunk, sizeof(chunk));
      if (got > 0) {
        into[which[k]]->append(chunk, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(polled[k].fd);
        fds[which[k]] = -1;
      }
    }
  }
  for (const int fd : fds) {
    if (fd >= 0) close(fd);
  }
  int raw = 0;
  while (waitpid(child.pid, &raw, 0) < 0 && errno == EINTR) {
  }
  child = {};
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
  return run;
}

// Runs `args` to its end, taking its standard output and error.
inline ChildRun RunChild(std::vector<std::string> args) {
  RunningChild child = StartChild(std::move(args));
  return FinishChild(child);
}

}  // namespace testsupport
