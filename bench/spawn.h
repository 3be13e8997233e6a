// Programs started as the library's runner starts a command: posix_spawnp
// of an argument vector, no shell, in the line's directory and under its
// umask, standard input /dev/null, and an archive step at nice 10.  The
// baselines start theirs so, so that a process start costs them what it
// costs the library.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// The nice value of the library's archive steps.
inline constexpr int kStepNice = 10;

struct Program {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH
  std::string dir;                // empty: the caller's
  int mask = -1;                  // its umask, or -1: the caller's
  int out = -1;                   // standard output and error; -1: /dev/null
  int err = -1;
  bool lower = false;  // at nice kStepNice
};

// The child's pid, or -1.
pid_t start(const Program& p);

// Waits for the child: true when it exited 0.
bool exited_well(pid_t pid);

}  // namespace bench
