#include "spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

}  // namespace

pid_t start(const Program& p) {
  std::vector<char*> argv;
  for (const std::string& a : p.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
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

}  // namespace bench
