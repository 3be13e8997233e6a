// SPDX-License-Identifier: LGPL-2.1-or-later
// confirm: the running system declares the configuration on trial good
// (startcfg_boot_confirm), worded from the library's log.
#include <string>

#include "cli.h"
#include "commands.h"
#include "library_log.h"
#include "lock_wait.h"
#include "startup_config.h"
#include "trial.h"

namespace startcfg_tool {

namespace {

// Ends the trial through the library and words the outcome by searching the library's log for its
// exact phrases. A change to one of those phrases makes its search come back empty, and the code
// falls to a more general message.
int confirm(Args& args) {
  WaitOptions wait;
  wait.read(args);
  args.done();
  FlashLockHold lock;
  if (const int code = lock.take("confirm", wait); code != kExitOk) return code;
  // Read under the lock and before the confirm call, because a successful confirm ends the trial
  // and the messages below still need its slot and state.
  const Trial before = trial_now();
  const std::string op = "startcfg_boot_confirm: ";
  // The capture has to exist before the call whose lines it is to hold.
  CapturedLog log;
  const uint32_t st = startcfg_boot_confirm();
  if (st != 0) {
    const std::string stays = log.after(op + "slot " + std::to_string(before.slot) + " stays on trial: ");
    if (before.slot < 0 || stays.empty()) return report_failure("confirm", st);
    // "cannot remove PATH: WHY": the path; the status says why.
    const std::string removal = log.after(op + "cannot remove ");
    // The cut is at the last ": ", so a path that contains ": " itself stays whole. With no such
    // line logged, the path is empty and its parentheses are left out.
    const std::string path = removal.substr(0, removal.rfind(": "));
    return fail("confirm failed: slot " + std::to_string(before.slot) +
                " stays on trial: " + stays.substr(0, stays.find(" (0x")) + (path.empty() ? "" : " (" + path + ")") +
                ": " + describe(st) + "; 'startcfg status' shows where the trial stands");
  }
  if (const std::string confirmed = log.after(op + "slot " + std::to_string(before.slot) + " is confirmed: ");
      before.running() && !confirmed.empty()) {
    // The state is the one read before the call: SAVED means the slot was confirmed without its
    // trial boot having begun.
    summary("confirmed slot %d: %s%s", before.slot, confirmed.c_str(),
            before.state == STARTCFG_TRIAL_SAVED ? " (before its trial boot)" : "");
    return kExitOk;
  }
  // Having nothing to confirm counts as success, so running the command twice does no harm to a
  // script that checks the exit status.
  const std::string none = log.after(op + "no slot is on trial");
  summary("no slot is on trial%s", none.empty() ? ": nothing to confirm" : none.c_str());
  return kExitOk;
}

}  // namespace

const Command kConfirm{"confirm",
                       confirm,
                       "[--nowait|--timeout S]",
                       "Declares the configuration on trial good (startcfg_boot_confirm), holding\n"
                       "the flash lock: the slot a 'save --trial' made current stays current and\n"
                       "is no longer on trial, so the start after its trial boot does not go\n"
                       "back to the previous slot.  Run before its trial boot, it ends the trial\n"
                       "as well.  Says which slot was confirmed, or that no slot is on trial\n"
                       "(exit 0 both); exit 1 with the cause when the trial could not be ended\n"
                       "(the trial then stands).\n" WAIT_HELP,
                       "Declares the configuration on trial good: its slot stays current, and the next start does "
                       "not go back.",
                       kFlashWaitExitStatus};

}  // namespace startcfg_tool
