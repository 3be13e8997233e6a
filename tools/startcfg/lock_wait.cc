// SPDX-License-Identifier: LGPL-2.1-or-later
#include "lock_wait.h"

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "startup_config.h"

namespace startcfg_tool {

namespace {
// Puts a time limit on the library's blocking lock calls and takes the flash lock for a command.
// parse_timeout() and WaitOptions turn the options into microseconds; FlashLockHold::take() runs
// the lock call under a LockTimer and sorts its status with is_conflict(). The destructor unlocks
// only after a successful take(). The empty handler is needed: SIGALRM's default action would end
// the process, and an ignored signal would not interrupt the wait.
void on_alarm(int) {}

// After this long waiting, a command says why it waits.
constexpr int64_t kSayAfter = 1000000;
}  // namespace

LockTimer::LockTimer(int64_t microseconds) {
  struct sigaction sa {};
  sa.sa_handler = on_alarm;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, &old_);
  itimerval t{};
  t.it_value.tv_sec = static_cast<time_t>(microseconds / 1000000);
  t.it_value.tv_usec = static_cast<suseconds_t>(microseconds % 1000000);
  // An it_value of zero disarms the timer, so a wait of 0 becomes 1 microsecond.
  if (microseconds == 0) t.it_value.tv_usec = 1;
  t.it_interval.tv_usec = 10000;
  setitimer(ITIMER_REAL, &t, nullptr);
}

LockTimer::~LockTimer() {
  const itimerval off{};
  // Disarmed before the old action returns, or a late tick could meet the default action and end
  // the process.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old_, nullptr);
}

int64_t parse_timeout(const std::string& text) {
  const std::size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot), fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  if ((whole.empty() && fraction.empty()) || fraction.size() > 6 ||
      (whole + fraction).find_first_not_of("0123456789") != std::string::npos)
    throw UsageError("--timeout must be a number of seconds: '" + text + "'");
  if (whole.size() > 7) throw UsageError("--timeout must be at most 9999999 seconds: '" + text + "'");
  // The fraction is padded to six digits: "1.5" gives 1000000 + 500000, ".05" gives 0 + 050000.
  return std::stoll(whole.empty() ? "0" : whole) * 1000000 + std::stoll((fraction + "000000").substr(0, 6));
}

bool is_conflict(uint32_t st) {
  if (!STARTCFG_IS_ERR_SYS(st)) return false;
  const int err = STARTCFG_ERR_SYS_ERRNO(st);
  return err == EAGAIN || err == EACCES || err == EINTR;
}

void WaitOptions::read(Args& args) {
  nowait = args.flag("--nowait") || nowait;
  if (args.option("--timeout", timeout_text)) timeout = parse_timeout(timeout_text);
  if (nowait && timeout >= 0) throw UsageError("--nowait and --timeout exclude each other");
}

FlashLockHold::~FlashLockHold() {
  if (held_) startcfg_flash_files_unlock();
}

int FlashLockHold::take(const std::string& command, const WaitOptions& wait) {
  const bool bounded = wait.nowait || wait.timeout >= 0;
  const int64_t limit = wait.nowait ? 0 : wait.timeout;
  // First up to a second (or the whole bound when shorter), then, having
  // said so, the rest.
  const int64_t first = bounded ? std::min(limit, kSayAfter) : kSayAfter;
  uint32_t st;
  {
    LockTimer timer(first);
    st = startcfg_flash_files_lock();
  }
  // A bound of at most one second is already used up here. With 2.5 s, the first call had 1000000
  // and the second gets 1500000; without a bound the second runs with no timer.
  if (st != 0 && is_conflict(st) && !(bounded && limit <= kSayAfter)) {
    std::fprintf(stderr, "startcfg %s: waiting for the flash lock, held by another process\n", command.c_str());
    std::optional<LockTimer> timer;
    if (bounded) timer.emplace(limit - kSayAfter);
    st = startcfg_flash_files_lock();
  }
  if (st == 0) {
    held_ = true;
    return kExitOk;
  }
  if (is_conflict(st)) {
    return fail("startcfg " + command + ": the flash lock is held by another process" +
                (wait.nowait || limit == 0 ? "" : " (waited " + wait.timeout_text + " s)"));
  }
  report_failure("taking the flash lock", st);
  return kExitLockFailed;
}

}  // namespace startcfg_tool
