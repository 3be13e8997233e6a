// SPDX-License-Identifier: LGPL-2.1-or-later
// The frame the safe load and save share.
#include <cerrno>

#include "foundation/log.h"
#include "foundation/status.h"
#include "safe.h"

namespace startcfg {

namespace {
// One mask serves both load and save, so a flag passes here even where the body ignores it, as
// guarded_save does STARTCFG_STRICT.
constexpr uint32_t kKnownFlags = STARTCFG_FORCE | STARTCFG_NO_CMOS | STARTCFG_STRICT | STARTCFG_VERIFY | STARTCFG_TRIAL;
}  // namespace

uint32_t run_locked(const char* op, uint32_t flags, int32_t* slot, uint32_t (*body)(uint32_t, int32_t*)) {
  log("%s: Invoked with flags 0x%x\n", op, flags);
  // Set ahead of the checks, so a refused flag or a failed lock leaves -1 with the caller.
  set_slot(slot, -1);
  if ((flags & ~kKnownFlags) != 0) {
    log("%s: unknown flags 0x%x; nothing was done\n", op, flags & ~kKnownFlags);
    return sys_status(EINVAL);
  }
  // Destroyed only after body has returned, on its error paths too.
  const FlashLockScope lock;
  if (lock.status() != kOk) {
    log("%s: the flash lock could not be taken: 0x%08X\n", op, lock.status());
    return lock.status();
  }
  return body(flags, slot);
}

}  // namespace startcfg
