// SPDX-License-Identifier: LGPL-2.1-or-later
// lock: a command run while the tool holds a VDC lock or the flash lock,
// as flock(1) runs one.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "layout.h"
#include "lock_wait.h"
#include "startup_config.h"

extern char** environ;

namespace startcfg_tool {

namespace {

// The lock's own exit codes; the command's status passes through otherwise.
constexpr int kExitCannotRun = 126;
constexpr int kExitNotFound = 127;

// Which lock stood in the way of every VDC's (--vdc 0): the first VDC
// whose own lock cannot be had without waiting.
std::string held_vdc_lock() {
  for (uint16_t v : known_vdcs()) {
    const uint32_t st = startcfg_linux_files_lock_common(v, 0);
    if (st == 0)
      startcfg_linux_files_unlock(v);
    else if (is_conflict(st))
      return "the lock of vdc " + std::to_string(v) + " (taking every VDC's)";
  }
  return "the lock of every VDC";
}

// What `lock` was asked: which lock, how long to wait for it, what to run.
struct LockRequest {
  bool flash = false;
  uint32_t vdc = 1;
  bool nowait = false;
  std::string timeout_text;  // as given, for the line that says it was waited
  int64_t timeout = -1;      // microseconds; -1: wait as long as it takes
  uint32_t conflict_code = kExitFailure;
  std::vector<std::string> command;

  std::string what() const { return flash ? "the flash lock" : "the lock of vdc " + std::to_string(vdc); }
  bool bounded() const { return nowait || timeout >= 0; }
};

LockRequest read_lock_request(Args& args) {
  LockRequest r;
  r.flash = args.flag("--flash");
  // flock(1)'s short forms beside the long ones: -n, -w SECONDS, -E N.
  const bool nowait_short = args.flag("-n");
  r.nowait = args.flag("--nowait") || nowait_short;
  const bool vdc_given = args.option_given("--vdc");
  r.vdc = vdc_option(args, 1);
  const bool timed_short = args.option("-w", r.timeout_text);
  const bool timed = args.option("--timeout", r.timeout_text) || timed_short;
  args.number("-E", 255, r.conflict_code);
  args.number("--conflict-exit-code", 255, r.conflict_code);
  r.command = args.rest();
  if (r.flash && vdc_given) throw UsageError("--flash and --vdc exclude each other");
  if (r.nowait && timed) throw UsageError("--nowait and --timeout exclude each other");
  r.timeout = timed ? parse_timeout(r.timeout_text) : -1;
  if (r.command.empty()) throw UsageError("missing COMMAND");
  return r;
}

// The lock call's status.
uint32_t take_lock(const LockRequest& r) {
  const auto vdc = static_cast<uint16_t>(r.vdc);
  if (!r.flash && (r.nowait || r.timeout == 0)) return startcfg_linux_files_lock_common(vdc, 0);
  // The flash lock is only taken waiting: for it, a wait of at most
  // 10 ms stands for not waiting.
  std::optional<LockTimer> timer;
  if (r.bounded()) timer.emplace(r.nowait ? 0 : r.timeout);
  return r.flash ? startcfg_flash_files_lock() : startcfg_linux_files_lock_common(vdc, 1);
}

void release_lock(const LockRequest& r) {
  if (r.flash)
    startcfg_flash_files_unlock();
  else
    startcfg_linux_files_unlock(static_cast<uint16_t>(r.vdc));
}

// The exit code of a lock that could not be taken, said on standard error.
int lock_not_taken(const LockRequest& r, uint32_t st) {
  if (r.bounded() && is_conflict(st)) {
    std::fprintf(stderr, "startcfg lock: %s is held by another process%s\n",
                 r.flash || r.vdc != 0 ? r.what().c_str() : held_vdc_lock().c_str(),
                 r.nowait || r.timeout == 0 ? "" : (" (waited " + r.timeout_text + " s)").c_str());
    return static_cast<int>(r.conflict_code);
  }
  report_failure("taking " + r.what(), st);
  return kExitLockFailed;
}

// The exit code of the child `pid` running `name`, once it has ended.
int exit_code_of(pid_t pid, const char* name) {
  int status = 0;
  pid_t done;
  while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (done < 0) {
    std::fprintf(stderr, "startcfg lock: waiting for %s failed: %s\n", name, std::strerror(errno));
    return kExitLockFailed;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the command line `words` to its end; its exit code, or the lock's
// own when it cannot be run.
int run_and_wait(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  // With -q only the tool is quiet: the command keeps the original output.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (original_stdout() != STDOUT_FILENO) posix_spawn_file_actions_adddup2(&actions, original_stdout(), STDOUT_FILENO);
  pid_t pid;
  int rc;
  if (const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ); err != 0) {
    std::fprintf(stderr, "startcfg lock: cannot run %s: %s\n", argv[0], std::strerror(err));
    rc = err == ENOENT ? kExitNotFound : kExitCannotRun;
  } else {
    rc = exit_code_of(pid, argv[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// Runs the command with the lock held, as flock(1) does; its exit status
// becomes the tool's.
int lock(Args& args) {
  const LockRequest r = read_lock_request(args);
  if (const uint32_t st = take_lock(r); st != 0) return lock_not_taken(r, st);
  const int rc = run_and_wait(r.command);
  release_lock(r);
  return rc;
}

}  // namespace

const Command kLock{"lock",
                    lock,
                    "[--vdc N|--flash] [-n|--nowait|-w|--timeout SECONDS] [-E|--conflict-exit-code N] [--] "
                    "COMMAND...",
                    "Runs COMMAND while holding the lock of the VDC (default 1; 0: every VDC)\n"
                    "or the flash lock, as the switch's processes take them, and exits with\n"
                    "COMMAND's status, as flock(1) does.  The lock's options end at COMMAND:\n"
                    "what follows is COMMAND's own.  -n, --nowait: fail at once when another\n"
                    "process holds the lock; -w, --timeout: wait at most SECONDS (decimals\n"
                    "allowed; 0 is --nowait).  A lock that cannot be had so exits 1, or N with\n"
                    "-E, --conflict-exit-code; standard error names the lock that is held\n"
                    "(with --vdc 0, the VDC whose lock stood in the way).  A VDC the switch\n"
                    "does not have is a usage error.",
                    "Runs a command holding a VDC lock or the flash lock, as flock(1).",
                    "0-255\tCOMMAND's exit status (128+N when signal N ended it)\n"
                    "1\tanother process holds the lock (--nowait, --timeout), unless\n"
                    "\t--conflict-exit-code names another code\n"
                    "2\tusage error\n"
                    "125\tthe lock could not be taken for another reason, or waiting for COMMAND\n"
                    "\tfailed\n"
                    "126\tCOMMAND could not be run\n"
                    "127\tCOMMAND was not found"};

}  // namespace startcfg_tool
