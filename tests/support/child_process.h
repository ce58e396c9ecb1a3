// SPDX-License-Identifier: Apache-2.0
#pragma once

// Starts a program as a test's child process, its output dropped, taken or
// sent to files, and waits for its end with a time limit. Arguments go to
// the program as they are: no shell reads them, so no value is ever quoted
// or split.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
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
  std::string out;        // Its standard output, when taken.
  std::string err;        // Its standard error, when taken.
  int status = -1;        // Its exit status; 128 + the signal that ended it; -1: it did not start.
  bool timedOut = false;  // It outlived the wait and was killed (status 137).
};

// A child started, with the read ends of the outputs it writes to pipes.
struct RunningChild {
  pid_t pid = -1;
  int out = -1;  // Read ends; -1: dropped.
  int err = -1;
};

// Where a child's standard output or error goes.
struct ChildStream {
  enum class To {
    kPipe,    // Taken, for FinishChild.
    kDrop,    // /dev/null.
    kFile,    // `path`, emptied first.
    kAppend,  // `path`, appended to.
    kOut,     // Standard error only: where standard output goes (2>&1).
  };
  To to = To::kPipe;
  std::string path{};
};

struct ChildLaunch {
  std::vector<std::string> args;  // args[0] the program's path.
  ChildStream out{}, err{};
  rlim_t fileSizeLimit = 0;  // The largest file it may write (as `ulimit -f`); 0: no limit.
};

// Long enough for a whole capture's replay in a sanitizer build; a child
// that outlives it has hung, and the test fails instead of ctest's timeout
// killing the test and leaving the child behind.
constexpr std::chrono::seconds kChildTimeout{60};

namespace detail {

inline void CloseAll(std::initializer_list<int> fds) {
  for (const int fd : fds) {
    if (fd >= 0) close(fd);
  }
}

// In the child, between fork and exec: nothing but async-signal-safe calls.
inline bool Redirect(const ChildStream& stream, int pipeEnd, int target) {
  int fd = -1;
  const int kWrite = O_WRONLY | O_CREAT | O_CLOEXEC;
  switch (stream.to) {
    case ChildStream::To::kPipe:
      fd = pipeEnd;
      break;
    case ChildStream::To::kDrop:
      fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
      break;
    case ChildStream::To::kFile:
      fd = open(stream.path.c_str(), kWrite | O_TRUNC, 0600);
      break;
    case ChildStream::To::kAppend:
      fd = open(stream.path.c_str(), kWrite | O_APPEND, 0600);
      break;
    case ChildStream::To::kOut:
      fd = STDOUT_FILENO;
      break;
  }
  return fd >= 0 && dup2(fd, target) >= 0;
}

[[noreturn]] inline void ExecChild(char* const* argv, const ChildLaunch& launch, int outEnd,
                                   int errEnd) {
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const rlimit limit{launch.fileSizeLimit, launch.fileSizeLimit};
  if (in >= 0 && dup2(in, STDIN_FILENO) >= 0 && Redirect(launch.out, outEnd, STDOUT_FILENO) &&
      Redirect(launch.err, errEnd, STDERR_FILENO) &&
      (launch.fileSizeLimit == 0 || setrlimit(RLIMIT_FSIZE, &limit) == 0)) {
    execv(argv[0], argv);
  }
  _exit(127);
}

// Reads what the open ends of `fds` have within `waitMs`, closing each at its end.
inline void ReadReady(int (&fds)[2], std::string* const (&into)[2], int waitMs) {
  pollfd polled[2];
  nfds_t count = 0;
  int which[2];
  for (int i = 0; i < 2; ++i) {
    if (fds[i] < 0) continue;
    polled[count] = {fds[i], POLLIN, 0};
    which[count++] = i;
  }
  if (poll(count == 0 ? nullptr : polled, count, waitMs) <= 0) return;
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

inline int ExitStatus(int raw) {
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
}

}  // namespace detail

// Starts `launch.args` with standard input on /dev/null and each output where
// `launch` sends it; FinishChild takes the piped ones and waits for its end.
inline RunningChild StartChild(ChildLaunch launch) {
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  const bool pipeOut = launch.out.to == ChildStream::To::kPipe;
  const bool pipeErr = launch.err.to == ChildStream::To::kPipe;
  if ((pipeOut && pipe2(outPipe, O_CLOEXEC) != 0) || (pipeErr && pipe2(errPipe, O_CLOEXEC) != 0)) {
    detail::CloseAll({outPipe[0], outPipe[1], errPipe[0], errPipe[1]});
    return {};
  }
  // Built before the fork: the child may not allocate.
  std::vector<char*> argv = ArgvOf(launch.args);
  const pid_t pid = fork();
  if (pid == 0) detail::ExecChild(argv.data(), launch, outPipe[1], errPipe[1]);
  detail::CloseAll({outPipe[1], errPipe[1]});
  if (pid < 0) {
    detail::CloseAll({outPipe[0], errPipe[0]});
    return {};
  }
  return {pid, outPipe[0], errPipe[0]};
}

// Starts `args` (args[0] the program's path), standard input on /dev/null,
// each output taken on a pipe or dropped on /dev/null.
inline RunningChild StartChild(std::vector<std::string> args, bool takeOut = true,
                               bool takeErr = true) {
  using To = ChildStream::To;
  return StartChild(ChildLaunch{
      std::move(args), {takeOut ? To::kPipe : To::kDrop}, {takeErr ? To::kPipe : To::kDrop}});
}

// Reads what `child` writes on its pipes until its end and waits for it,
// calling `whileRunning` (when given) every few milliseconds meanwhile: a
// test acts on the running child there. A child still running after
// `timeout` is killed, and the run says so.
inline ChildRun FinishChild(RunningChild& child, std::chrono::milliseconds timeout = kChildTimeout,
                            const std::function<void()>& whileRunning = nullptr) {
  using Clock = std::chrono::steady_clock;
  ChildRun run;
  if (child.pid < 0) return run;
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string* const into[2] = {&run.out, &run.err};
  int fds[2] = {child.out, child.err};
  for (;;) {
    if (!run.timedOut && Clock::now() >= deadline) {
      kill(child.pid, SIGKILL);
      run.timedOut = true;
    }
    if (whileRunning && !run.timedOut) whileRunning();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const bool open = fds[0] >= 0 || fds[1] >= 0;
    const bool shortWait = whileRunning || !open || run.timedOut;
    detail::ReadReady(
        fds, into, shortWait ? 5 : static_cast<int>(std::clamp<int64_t>(left.count(), 1, 60000)));
    // Its end closes its pipes; one killed is waited for however they stand.
    if ((fds[0] >= 0 || fds[1] >= 0) && !run.timedOut) continue;
    int raw = 0;
    const pid_t got = waitpid(child.pid, &raw, WNOHANG);
    if (got == child.pid) run.status = detail::ExitStatus(raw);
    if (got == child.pid || (got < 0 && errno != EINTR)) break;
  }
  detail::CloseAll({fds[0], fds[1]});
  child = {};
  return run;
}

// The path of program `name` on PATH, as a shell would find it; empty when
// there is none. For tools the tests use where installed (tshark, editcap).
inline std::string FindOnPath(const std::string& name) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any test thread starts.
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t from = 0;
  while (from <= dirs.size()) {
    const size_t to = std::min(dirs.find(':', from), dirs.size());
    std::string candidate = dirs.substr(from, to - from) + "/" + name;
    if (to > from && access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  return {};
}

// Runs `args` to its end, taking its standard output and error.
inline ChildRun RunChild(std::vector<std::string> args) {
  RunningChild child = StartChild(std::move(args));
  return FinishChild(child);
}

}  // namespace testsupport
