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

// Runs the command with the lock held, as flock(1) does; its exit status
// becomes the tool's.
int lock(Args& args) {
  const bool flash = args.flag("--flash");
  // flock(1)'s short forms beside the long ones: -n, -w SECONDS, -E N.
  const bool nowait_short = args.flag("-n");
  const bool nowait = args.flag("--nowait") || nowait_short;
  uint32_t vdc = 1, conflict_code = kExitFailure;
  const bool vdc_given = args.option_given("--vdc");
  vdc = vdc_option(args, 1);
  std::string timeout_text;
  const bool timed_short = args.option("-w", timeout_text);
  const bool timed = args.option("--timeout", timeout_text) || timed_short;
  args.number("-E", 255, conflict_code);
  args.number("--conflict-exit-code", 255, conflict_code);
  const auto words = args.rest();
  if (flash && vdc_given) throw UsageError("--flash and --vdc exclude each other");
  if (nowait && timed) throw UsageError("--nowait and --timeout exclude each other");
  const int64_t timeout = timed ? parse_timeout(timeout_text) : -1;
  if (words.empty()) throw UsageError("missing COMMAND");

  const std::string what = flash ? "the flash lock" : "the lock of vdc " + std::to_string(vdc);
  const bool bounded = nowait || timeout >= 0;
  uint32_t st;
  if (!flash && (nowait || timeout == 0)) {
    st = startcfg_linux_files_lock_common(static_cast<uint16_t>(vdc), 0);
  } else {
    // The flash lock is only taken waiting: for it, a wait of at most
    // 10 ms stands for not waiting.
    std::optional<LockTimer> timer;
    if (bounded) timer.emplace(nowait ? 0 : timeout);
    st = flash ? startcfg_flash_files_lock() : startcfg_linux_files_lock_common(static_cast<uint16_t>(vdc), 1);
  }
  if (st != 0 && bounded && is_conflict(st)) {
    std::fprintf(stderr, "startcfg lock: %s is held by another process%s\n",
                 flash || vdc != 0 ? what.c_str() : held_vdc_lock().c_str(),
                 nowait || timeout == 0 ? "" : (" (waited " + timeout_text + " s)").c_str());
    return static_cast<int>(conflict_code);
  }
  if (st != 0) {
    report_failure("taking " + what, st);
    return kExitLockFailed;
  }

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
    int status = 0;
    pid_t done;
    while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (done < 0) {
      std::fprintf(stderr, "startcfg lock: waiting for %s failed: %s\n", argv[0], std::strerror(errno));
      rc = kExitLockFailed;
    } else {
      rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  if (flash)
    startcfg_flash_files_unlock();
  else
    startcfg_linux_files_unlock(static_cast<uint16_t>(vdc));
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
