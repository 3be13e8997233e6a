// The command runner and the rules by which operations judge its result.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "command.h"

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
// as system() gives its shell, without copying the caller's address space.
// Returns the pid, or -1 with errno set.
pid_t spawn_child(const char* file, char* const argv[], bool search, std::FILE* in, std::FILE* out,
                  std::FILE* err, const char* dir);
// Waits for a child and answers the runner's result: its exit status
// 0..255, or -1 for 127 and every abnormal end (reported on `err` when
// given).  waitpid is retried on EINTR only.
int32_t wait_child(pid_t pid, std::FILE* err);
// Waits for a child and answers its raw wait status, or -1.
int wait_raw(pid_t pid);
// Logs `Executing "<line>".` on `out`, when there is one.
void announce(const char* line, std::FILE* out);

// Runs a line with the C library's system(), which leaves the process's own
// standard streams to the command and writes no "Executing" line, and
// judges the raw wait status by `rule` (Strict or LoggedOnly): -1, or 127,
// counts as a failure to run; failure lines quote the raw status, which is
// also left in `status` when given.  A line that did not fit is refused.
uint32_t run_system(const Command& cmd, Rule rule, const char* op, int* status = nullptr);

// Starts `line` in the background with no streams and returns without
// waiting for it.  The shell that starts it is collected at once, so the
// caller keeps no child process; the command itself is adopted by the
// system.  False when no shell could be started or the line is too long.
bool start_detached(const char* line);

// For a line that only enters a directory, sets the umask and runs one
// program ("umask 022; cd DIR; tar ..."): runs `argv` (looked up in PATH)
// in `dir` under `mask` (kKeepUmask: the caller's) without starting a shell, which does the same work
// faster, and a directory that cannot be entered fails the command instead
// of letting it run elsewhere.  The log shows `shown`, the equivalent shell
// line, exactly as execute() would, and the result is judged the same way.
inline constexpr mode_t kKeepUmask = static_cast<mode_t>(-1);
uint32_t execute_direct(const Command& shown, const char* dir, mode_t mask, char* const argv[], Rule rule,
                        const char* op);

// The errno rule with a line of the operation's own, `note`: logged before
// the status of a line that could not run and, when `after_exit_failure`,
// after the failure line of one that exited non-zero.
uint32_t execute_noting(const Command& cmd, const char* op, const char* note, bool after_exit_failure);

// Runs a line as every operation does: no input, the log stream as output
// and error stream.
int32_t run_logged(const char* line);

// Refuses a line that did not fit, otherwise runs it with run_logged and
// judges it.  `op` names the operation in the refusal message.
uint32_t execute(const Command& cmd, Rule rule, const char* op);

}  // namespace startcfg
