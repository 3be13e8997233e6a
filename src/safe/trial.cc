// SPDX-License-Identifier: LGPL-2.1-or-later
// The trial of a save, as the running system and the tool see it: which
// slot is on trial, and the confirm that ends the trial.
#include <optional>

#include "foundation/log.h"
#include "foundation/status.h"
#include "safe.h"
#include "slots/slots.h"
#include "startup_config.h"

using namespace startcfg;

extern "C" uint32_t startcfg_boot_confirm(void) {
  const char* const op = "startcfg_boot_confirm";
  log("%s: Invoked\n", op);
  // Without a trial nothing is written, so nothing is locked either; with
  // one, the trial is read again under the lock, which a save may have
  // ended meanwhile.
  int32_t slot = trial_slot();
  std::optional<FlashLockScope> lock;
  if (slot >= 0) {
    lock.emplace();
    if (lock->status() != kOk) {
      log("%s: the flash lock could not be taken: 0x%08X\n", op, lock->status());
      return lock->status();
    }
    slot = trial_slot();
  }
  if (slot < 0) {
    log("%s: no slot is on trial: nothing to confirm\n", op);
    return kOk;
  }
  if (uint32_t r = write_trial_mark(op, static_cast<uint32_t>(slot), TrialMark::None, true); r != kOk) {
    log("%s: slot %d stays on trial: its trial file could not be removed (0x%08X)\n", op, slot, r);
    return r;
  }
  log("%s: slot %d is confirmed: it stays current, no longer on trial\n", op, slot);
  return kOk;
}

extern "C" int32_t startcfg_trial_slot_get(void) { return trial_slot(); }

extern "C" int32_t startcfg_trial_state_get(uint32_t* state) {
  TrialMark mark = TrialMark::None;
  const int32_t slot = trial_slot(&mark);
  if (state != nullptr)
    *state = mark == TrialMark::None    ? STARTCFG_TRIAL_NONE
             : mark == TrialMark::Saved ? STARTCFG_TRIAL_SAVED
                                        : STARTCFG_TRIAL_BOOT_BEGUN;
  return slot;
}
