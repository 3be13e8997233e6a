// SPDX-License-Identifier: LGPL-2.1-or-later
// Waiting for a lock: a bounded wait on the library's blocking lock calls
// (lock --timeout), and the flash lock taken by the tool before a command
// that changes a slot, so that the operator hears why it waits and may
// choose not to.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>

#include "cli.h"

namespace startcfg_tool {

// The library's blocking lock calls (lockf) end with EINTR once SIGALRM
// arrives, its handler being installed without SA_RESTART.  After the
// first expiry the timer keeps firing every 10 ms, so a signal that came
// just before the lock call started waiting still ends the wait.
class LockTimer {
 public:
  explicit LockTimer(int64_t microseconds);
  ~LockTimer();
  LockTimer(const LockTimer&) = delete;
  LockTimer& operator=(const LockTimer&) = delete;

 private:
  struct sigaction old_ {};
};

// SECONDS of `--timeout`, with up to six decimals, in microseconds.
int64_t parse_timeout(const std::string& text);

// True for a lock call's status that means another process holds it (or
// the wait was ended by the timer).
bool is_conflict(uint32_t status);

// The lock's own exit code for a lock that could not be taken for another
// reason than another process holding it.
inline constexpr int kExitLockFailed = 125;

// The exit codes of a command that takes the flash lock with WaitOptions.
inline constexpr const char* kFlashWaitExitStatus =
    "0\tsuccess\n"
    "1\tfailure, or another process holds the flash lock (--nowait, --timeout)\n"
    "2\tusage error\n"
    "125\tthe flash lock could not be taken for another reason";

// The help of WaitOptions, for a command's help text.
#define WAIT_HELP                                                               \
  "While another process holds the flash lock, standard error says so once\n"   \
  "after a second of waiting; --nowait: exit 1 at once instead; --timeout S:\n" \
  "wait at most S seconds (decimals allowed), then exit 1."

// --nowait and --timeout SECONDS of a command that takes the flash lock.
struct WaitOptions {
  bool nowait = false;
  int64_t timeout = -1;  // microseconds; -1: wait as long as it takes
  std::string timeout_text;
  void read(Args& args);
};

// The flash lock, held by the tool from take() to destruction; the
// library's own calls then keep it (a lock its caller holds is not taken
// again).  After a second of waiting standard error says once that the
// command waits for a lock another process holds.
class FlashLockHold {
 public:
  FlashLockHold() = default;
  ~FlashLockHold();
  FlashLockHold(const FlashLockHold&) = delete;
  FlashLockHold& operator=(const FlashLockHold&) = delete;

  // kExitOk once held; otherwise the exit code, the reason on stderr.
  int take(const std::string& command, const WaitOptions& wait);

 private:
  bool held_ = false;
};

}  // namespace startcfg_tool
