// SPDX-License-Identifier: LGPL-2.1-or-later
#include "spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace bench {
namespace {

// As the library's runner: posix_spawn gives the child no nice value of
// its own, so the child gets it the moment it runs, and so does what it
// has started already (tar's gzip); a caller niced further keeps its own.
void lower_priority(pid_t pid) {
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, 0);
  const int nice = errno == 0 && own > kStepNice ? own : kStepNice;
  setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice);
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (id_t child; children >> child;) setpriority(PRIO_PROCESS, child, nice);
}

// A child whose address space is bounded from its first instruction on,
// as the library bounds a reader of untrusted archives: posix_spawn cannot
// set the bound before the exec, so the child is made as posix_spawn makes
// its own, sharing this process's memory until its exec (clone with
// CLONE_VM | CLONE_VFORK, on a stack of its own; nothing is copied,
// however large this process), and sets the bound, its streams, directory,
// umask and nice value with system calls only.
struct Bounded {
  const char* path;
  char* const* argv;
  rlimit bound;
  int out, err, nice;
  const Program* p;
};

int bounded_child(void* arg) {
  const Bounded& c = *static_cast<const Bounded*>(arg);
  const int null_in = open("/dev/null", O_RDONLY);
  const int null_out = c.out < 0 || c.err < 0 ? open("/dev/null", O_WRONLY) : -1;
  if (setrlimit(RLIMIT_AS, &c.bound) != 0 || null_in < 0 || dup2(null_in, 0) != 0 ||
      dup2(c.out < 0 ? null_out : c.out, 1) != 1 || dup2(c.err < 0 ? null_out : c.err, 2) != 2 ||
      (!c.p->dir.empty() && chdir(c.p->dir.c_str()) != 0) || (c.p->lower && setpriority(PRIO_PROCESS, 0, c.nice) != 0))
    _exit(127);
  if (c.p->mask >= 0) umask(static_cast<mode_t>(c.p->mask));
  execve(c.path, c.argv, environ);
  _exit(127);
}

pid_t start_bounded(const Program& p, char* const argv[]) {
  std::string path;
  if (std::strchr(argv[0], '/') != nullptr) path = argv[0];
  for (const char* dirs = std::getenv("PATH"); path.empty() && dirs != nullptr;) {
    const char* end = std::strchr(dirs, ':');
    const std::string candidate = std::string(dirs, end == nullptr ? std::strlen(dirs) : end - dirs) + "/" + argv[0];
    if (access(candidate.c_str(), X_OK) == 0) path = candidate;
    if (end == nullptr) break;
    dirs = end + 1;
  }
  if (path.empty()) return -1;
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, 0);
  const rlim_t bytes = static_cast<rlim_t>(p.memory_kib) * 1024;
  Bounded c{path.c_str(), argv, {bytes, bytes}, p.out, p.err, errno == 0 && own > kStepNice ? own : kStepNice, &p};
  std::vector<char> stack(64 * 1024);
  return clone(bounded_child, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &c);
}

}  // namespace

pid_t start(const Program& p) {
  std::vector<char*> argv;
  for (const std::string& a : p.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (p.memory_kib != 0) return start_bounded(p, argv.data());
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!p.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, p.dir.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  for (const auto& [fd, to] : {std::pair{1, p.out}, std::pair{2, p.err}}) {
    if (to < 0)
      posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_WRONLY, 0);
    else
      posix_spawn_file_actions_adddup2(&fa, to, fd);
  }
  // The child takes the umask it starts with.
  const mode_t saved = p.mask < 0 ? 0 : umask(static_cast<mode_t>(p.mask));
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  if (p.mask >= 0) umask(saved);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  if (p.lower) lower_priority(pid);
  return pid;
}

bool exited_well(pid_t pid) {
  int st;
  while (waitpid(pid, &st, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

bool run_wide(const std::vector<Program>& programs, uint32_t wide) {
  bool well = true;
  uint32_t running = 0;
  const auto reap_one = [&] {
    int st;
    pid_t pid;
    while ((pid = wait(&st)) < 0 && errno == EINTR) {
    }
    if (pid < 0) return false;
    --running;
    well = well && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    return true;
  };
  for (const Program& p : programs) {
    while (running >= (wide == 0 ? 1 : wide) && reap_one()) {
    }
    if (start(p) < 0) {
      well = false;
      break;
    }
    ++running;
  }
  while (running > 0 && reap_one()) {
  }
  return well;
}

}  // namespace bench
