// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runner.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fd_io.h"
#include "log.h"
#include "paths.h"
#include "startup_config.h"
#include "status.h"
#include "unique.h"

extern char** environ;

namespace startcfg {
namespace {

const char* const kShell = "/bin/sh";

// posix_spawn's set-up objects, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  // Each flag tells that its object was initialised, so the destructor never destroys one that was
  // not.
  bool have_actions = false;
  bool have_attr = false;
  // An errno value, since the posix_spawn calls return their error instead of setting errno. Once
  // it is set, stream() adds nothing more.
  int error = 0;

  SpawnSetup() {
    error = posix_spawn_file_actions_init(&actions);
    have_actions = error == 0;
    if (error == 0) {
      error = posix_spawnattr_init(&attr);
      have_attr = error == 0;
    }
  }
  ~SpawnSetup() {
    if (have_attr) posix_spawnattr_destroy(&attr);
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard descriptor `target` becomes the given stream, or /dev/null.  A
  // stream already on its standard descriptor is dup'ed onto itself, which
  // keeps it open across the exec.
  void stream(int target, std::FILE* f, int null_flags) {
    if (error != 0) return;
    if (f == nullptr) {
      error = posix_spawn_file_actions_addopen(&actions, target, "/dev/null", null_flags, 0);
      return;
    }
    const int fd = fileno(f);
    error = fd < 0 ? EBADF : posix_spawn_file_actions_adddup2(&actions, fd, target);
  }
};

}  // namespace

// posix_spawn cannot give the child a nice value of its own, so it is set
// from here the moment posix_spawn returns (the program has just been
// exec'ed); a child that the program started before that is set as well.
void lower_priority(pid_t pid) {
  // getpriority may rightly answer -1, so only errno, cleared beforehand, tells a failure from a
  // nice value.
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, 0);
  // A caller already nicer than kStepNice passes on its own value, so the child is never raised
  // above its caller.
  const int nice = errno == 0 && own > kStepNice ? own : kStepNice;
  setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice);
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", static_cast<int>(pid), static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char list[512];
  const ssize_t got = read_some(fd, list, sizeof list - 1);
  close(fd);
  if (got <= 0) return;
  list[got] = '\0';
  for (char* p = list; *p != '\0';) {
    char* end;
    const long child = std::strtol(p, &end, 10);
    // strtol skips the spaces between numbers. For "12 34 " it reads 12, then 34, then finds no
    // digits in the last space and leaves end at p, which ends the loop.
    if (end == p) break;
    setpriority(PRIO_PROCESS, static_cast<id_t>(child), nice);
    p = end;
  }
}

namespace {

// The program `file` names, as posix_spawnp would find it: itself when it
// holds a '/', else the first executable of that name in PATH.
bool find_program(const char* file, char (&path)[kPathSize]) {
  if (std::strchr(file, '/') != nullptr) return format_path(path, "%s", file);
  const char* dirs = std::getenv("PATH");
  if (dirs == nullptr || *dirs == '\0') dirs = "/bin:/usr/bin";
  for (const char* p = dirs;; ++p) {
    const char* end = std::strchr(p, ':');
    const std::size_t n = end == nullptr ? std::strlen(p) : static_cast<std::size_t>(end - p);
    if (format_path(path, "%.*s/%s", static_cast<int>(n == 0 ? 1 : n), n == 0 ? "." : p, file) &&
        access(path, X_OK) == 0)
      return true;
    if (end == nullptr) break;
    p = end;
  }
  errno = ENOENT;
  return false;
}

// In a forked child: `fd`, or /dev/null when -1, onto `target`.
bool child_stream(int fd, int target, int null_flags) {
  if (fd < 0) {
    fd = open("/dev/null", null_flags);
    if (fd < 0) return false;
  }
  return fd == target || dup2(fd, target) == target;
}

// What the bounded child needs, prepared before it starts.
struct BoundedChild {
  const char* path;
  char* const* argv;
  rlimit bound;
  int fds[3];
  const char* dir;
  bool lower;
  int nice;
};

// The bounded child, until its exec: system calls only, on its own stack,
// in the caller's memory (which it must not change), every signal that
// has a handler back at its default before any is unblocked.
int bounded_child(void* arg) {
  const auto& c = *static_cast<const BoundedChild*>(arg);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    if (sig == SIGINT || sig == SIGQUIT || (old.sa_handler != SIG_IGN && old.sa_handler != SIG_DFL))
      sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  if (setrlimit(RLIMIT_AS, &c.bound) != 0 || !child_stream(c.fds[0], STDIN_FILENO, O_RDONLY) ||
      !child_stream(c.fds[1], STDOUT_FILENO, O_RDWR) || !child_stream(c.fds[2], STDERR_FILENO, O_RDWR) ||
      (c.dir != nullptr && chdir(c.dir) != 0) || (c.lower && setpriority(PRIO_PROCESS, 0, c.nice) != 0) ||
      sigprocmask(SIG_SETMASK, &none, nullptr) != 0)
    _exit(127);
  execve(c.path, c.argv, environ);
  _exit(127);
}

// spawn_child for a child whose address space is bounded: the bound must
// hold before the program's first instruction, which posix_spawn cannot
// give, so the child is started as posix_spawn starts its own (sharing
// the caller's memory until its exec, the caller waiting: nothing is
// copied, however large the caller) and sets the bound before its exec.
pid_t spawn_bounded(const char* file, char* const argv[], bool search, std::FILE* in, std::FILE* out, std::FILE* err,
                    const char* dir, bool lower, unsigned kib) {
  char path[kPathSize];
  if (search ? !find_program(file, path) : !format_path(path, "%s", file)) return -1;
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, 0);
  BoundedChild c{
      path,
      argv,
      {static_cast<rlim_t>(kib) * 1024, static_cast<rlim_t>(kib) * 1024},
      {in != nullptr ? fileno(in) : -1, out != nullptr ? fileno(out) : -1, err != nullptr ? fileno(err) : -1},
      dir,
      lower,
      errno == 0 && own > kStepNice ? own : kStepNice};
  constexpr std::size_t kStack = 64 * 1024;
  UniqueHeap stack(static_cast<char*>(std::malloc(kStack)));
  if (!stack) return -1;
  // No handler of the caller's may run on the child's stack before the
  // child has put it back to its default.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t pid = clone(bounded_child, stack.get() + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &c);
  const int e = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = e;
  return pid;
}

}  // namespace

pid_t spawn_child(const char* file, char* const argv[], bool search, std::FILE* in, std::FILE* out, std::FILE* err,
                  const char* dir, bool lower, unsigned memory_kib) {
  if (memory_kib != 0) return spawn_bounded(file, argv, search, in, out, err, dir, lower, memory_kib);
  SpawnSetup s;
  if (dir != nullptr) s.error = posix_spawn_file_actions_addchdir_np(&s.actions, dir);
  s.stream(STDIN_FILENO, in, O_RDONLY);
  s.stream(STDOUT_FILENO, out, O_RDWR);
  s.stream(STDERR_FILENO, err, O_RDWR);

  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigemptyset(&mask);
  if (s.error == 0) s.error = posix_spawnattr_setsigdefault(&s.attr, &defaults);
  if (s.error == 0) s.error = posix_spawnattr_setsigmask(&s.attr, &mask);
  if (s.error == 0) s.error = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (s.error != 0) {
    errno = s.error;
    return -1;
  }
  pid_t pid = -1;
  const int rc = search ? posix_spawnp(&pid, file, &s.actions, &s.attr, argv, environ)
                        : posix_spawn(&pid, file, &s.actions, &s.attr, argv, environ);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  if (lower) lower_priority(pid);
  return pid;
}

int wait_raw(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal handled during the wait does not end it; only another error does.
    if (errno != EINTR) return -1;
  }
  return status;
}

int32_t wait_child(pid_t pid, std::FILE* err) {
  const int status = wait_raw(pid);
  // This must be tested before the W macros, which would decode -1 as if it were a real status.
  if (status == -1) return -1;
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    // A shell exits with 127 when it cannot find the command, so that code is folded into -1,
    // "could not be run". An exit code of 3 stays 3.
    return code == 127 ? -1 : code;
  }
  if (WIFSIGNALED(status)) {
    if (err != nullptr)
      std::fprintf(err, "%s: process abnormally terminated (signal %d)%s.\n", "sysmgr_system_cmd", WTERMSIG(status),
                   WCOREDUMP(status) ? " (core saved)" : " (no core)");
    return -1;
  }
  if (err != nullptr) std::fprintf(err, "%s: unknown termination reason for process.\n", "sysmgr_system_cmd");
  return -1;
}

void announce(const char* line, std::FILE* out) {
  if (out == nullptr) return;
  std::fprintf(out, "Executing \"%s\".\n", line);
  // The child writes to the descriptor directly, past this stream's buffer; without the flush its
  // output could come before this line.
  std::fflush(out);
}

pid_t sysmgr_system_cmd_child(const char* command, std::FILE* in, std::FILE* out, std::FILE* err) {
  char arg0[] = "sh", arg1[] = "-c";
  // The argv type wants non-const pointers; the string itself is not changed by the spawn.
  char* argv[] = {arg0, arg1, const_cast<char*>(command), nullptr};
  return spawn_child(kShell, argv, false, in, out, err, nullptr);
}

namespace {

// The four rules over one outcome: `run_failed` when no command could be
// run at all, `failed` for any result but success, `shown` the number the
// failure line quotes.
uint32_t judge_outcome(Rule rule, bool run_failed, bool failed, int32_t shown, const char* line) {
  if (!failed) return kOk;
  // Strict and RunOnly agree here and part below: a command that could not be run is an error
  // under both, while one that ran and failed with 2 is an error under Strict and kOk under
  // RunOnly. LoggedOnly never fails, it only writes the lines.
  if (run_failed) {
    switch (rule) {
      case Rule::Errno:
      case Rule::ErrnoQuiet:
        return sys_status();
      case Rule::Strict:
      case Rule::RunOnly:
        log("system() call failed\n");
        return STARTCFG_ERR_CMD;
      case Rule::LoggedOnly:
        log("system() call failed\n");
        log("command:%s failed with return code:%d\n", line, shown);
        return kOk;
    }
  }
  switch (rule) {
    case Rule::Errno:
    case Rule::Strict:
      log("command:%s failed with return code:%d\n", line, shown);
      return STARTCFG_ERR_CMD;
    case Rule::LoggedOnly:
      log("command:%s failed with return code:%d\n", line, shown);
      return kOk;
    case Rule::ErrnoQuiet:
      return STARTCFG_ERR_CMD;
    case Rule::RunOnly:
      return kOk;
  }
  return STARTCFG_ERR_CMD;
}

}  // namespace

uint32_t judge(Rule rule, int32_t result, const char* line) {
  // wait_child also answers -1 for a child killed by a signal, so that is judged as a command that
  // could not be run.
  return judge_outcome(rule, result == -1, result != 0, result, line);
}

uint32_t judge_raw(Rule rule, int status, const char* line) {
  return judge_outcome(rule, status == -1 || status == 127, status != 0, status, line);
}

}  // namespace startcfg

extern "C" int32_t sysmgr_system_cmd(const char* command, FILE* in, FILE* out, FILE* err) {
  using namespace startcfg;
  if (command == nullptr) {
    errno = EINVAL;
    return -1;
  }
  announce(command, out);
  const pid_t pid = sysmgr_system_cmd_child(command, in, out, err);
  // No child exists here, so there is nothing to wait for, and errno still holds the cause from
  // spawn_child.
  if (pid < 0) return -1;
  return wait_child(pid, err);
}
