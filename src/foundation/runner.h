// SPDX-License-Identifier: LGPL-2.1-or-later
// The command runner and the rules by which operations judge its result.
// Operations compose their commands as steps (step.h), which run here.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>

namespace startcfg {

// Starts `command` under /bin/sh with the given standard streams (null:
// /dev/null) and SIGINT/SIGQUIT at their defaults with an empty signal mask,
// as system() would give the shell.  The caller's address space is not
// copied.  Returns the child's pid, or -1 with errno set.
pid_t sysmgr_system_cmd_child(const char* command, std::FILE* in, std::FILE* out, std::FILE* err);

// How an operation judges the runner's result.
enum class Rule {
  Errno,       // -1: STARTCFG_ERR_SYS from errno; non-zero exit: logged, CMD
  ErrnoQuiet,  // as Errno, but a non-zero exit is not logged
  Strict,      // -1 or non-zero exit: logged, CMD
  LoggedOnly,  // failures are logged and the operation goes on
  RunOnly,     // -1: logged, CMD; a non-zero exit is not looked at
};

// 0 when the operation goes on, otherwise the status it ends with.
uint32_t judge(Rule rule, int32_t result, const char* line);
// As judge, for a raw wait status as system() answers it: -1, or 127,
// counts as a failure to run; failure lines quote the raw status.
uint32_t judge_raw(Rule rule, int status, const char* line);

// Starts `argv` (argv[0] looked up in PATH when `search`, else `file`) with
// the given standard streams (null: /dev/null), in `dir` (null: the
// caller's), SIGINT and SIGQUIT at their defaults and an empty signal mask,
// as system() gives its shell, without copying the caller's address space;
// with `lower`, at the priority lower_priority() gives, and with
// `memory_kib`, its address space (RLIMIT_AS) bounded to that many KiB from
// its first instruction on, and so everything it starts: an allocation
// above it fails in the child, which then fails its step.  Returns the
// pid, or -1 with errno set.
pid_t spawn_child(const char* file, char* const argv[], bool search, std::FILE* in, std::FILE* out, std::FILE* err,
                  const char* dir, bool lower = false, unsigned memory_kib = 0);
// The nice value of the library's long steps: the switch's other processes
// keep precedence over a save's compression.
inline constexpr int kStepNice = 10;
// Sets the child `pid`, and the children it has started so far, to nice
// kStepNice, or to the caller's own nice value when that is higher still.
void lower_priority(pid_t pid);
// Waits for a child and answers the runner's result: its exit status
// 0..255, or -1 for 127 and every abnormal end (reported on `err` when
// given).  waitpid is retried on EINTR only.
int32_t wait_child(pid_t pid, std::FILE* err);
// Waits for a child and answers its raw wait status, or -1.
int wait_raw(pid_t pid);
// Logs `Executing "<line>".` on `out`, when there is one.
void announce(const char* line, std::FILE* out);

// The umask a child keeps when it is given none: the caller's.
inline constexpr mode_t kKeepUmask = static_cast<mode_t>(-1);

}  // namespace startcfg
