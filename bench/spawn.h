// SPDX-License-Identifier: LGPL-2.1-or-later
// Programs started as the library's runner starts a command: posix_spawnp
// of an argument vector, no shell, in the line's directory and under its
// umask, standard input /dev/null, an archive step at nice 10, and a
// reader of untrusted archives with its address space bounded before its
// exec.  The baselines start theirs so, so that a process start costs them
// what it costs the library; the bounded reader excepted, which the library
// forks (its cost grows with the caller's memory) and which is started here
// the way posix_spawn starts a child, sharing the caller's memory until its
// exec: what a bounded start needs to cost (runner_bench).
#pragma once

#include <sys/types.h>

#include <cstdint>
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
  bool lower = false;       // at nice kStepNice
  unsigned memory_kib = 0;  // its address space bounded to this (RLIMIT_AS), or 0: not bounded
};

// The child's pid, or -1.
pid_t start(const Program& p);

// Waits for the child: true when it exited 0.
bool exited_well(pid_t pid);

// Every program, `wide` at once in the order given, the next started as
// soon as one ends, as the library's jobs run its steps: true when every
// one started and exited 0.  The caller has no other child meanwhile.
bool run_wide(const std::vector<Program>& programs, uint32_t wide);

}  // namespace bench
