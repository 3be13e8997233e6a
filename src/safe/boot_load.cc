// The load a system process makes at start-up: the current slot, checked
// first, and the other one when the current one cannot be loaded.
#include <unistd.h>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/status.h"
#include "foundation/vdc_range.h"
#include "safe.h"
#include "startup_config.h"

namespace startcfg {
namespace {

const char* const kBootLoadOp = "startcfg_boot_load";

// The slot verified, then restored whole into staging.
uint32_t load_slot(uint32_t slot) {
  if (uint32_t r = verify_slot(slot, 0); r != kOk) return r;
  return startcfg_restore_cfg_to_ramfs(slot, 0);
}

// After a load that failed no VDC's staging may pass for loaded: its
// label would let a later save replace a sound slot with it.
void forget_staging() {
  for (uint16_t n : VdcRange(0)) {
    char label[kPathSize];
    copy_path(label, get_ramfs_cfg_label_path(n));
    unlink(label);
  }
}

// The boot parameters the slot's snapshot holds, when it holds one.
uint32_t restore_cmos(uint32_t slot, uint32_t flags) {
  if ((flags & STARTCFG_NO_CMOS) != 0) return kOk;
  char snapshot[kPathSize];
  join_path(snapshot, startcfg_ramfs_bindir_get(1), "cmos-snapshot");
  if (!path_exists(snapshot)) {
    log("%s: slot %d holds no CMOS snapshot, CMOS left as it is\n", kBootLoadOp, slot);
    return kOk;
  }
  const uint32_t r = startcfg_cmos_restore(slot, 1);
  if (r != kOk) log("%s: CMOS restore from %s failed: 0x%08X\n", kBootLoadOp, snapshot, r);
  return r;
}

uint32_t boot_load(uint32_t flags, int32_t* loaded) {
  if (are_startcfg_partitions_mounted() == 0) {
    log("%s: refused: the slot partitions are not mounted, so no slot can be read; staging left as it was\n",
        kBootLoadOp);
    return STARTCFG_ERR_REFUSED;
  }
  const int32_t current = startcfg_currcfg_get(1);
  if (current < 0) {
    log("%s: no slot holds a configuration (a first boot): staging starts empty\n", kBootLoadOp);
    return startcfg_clear_ramfs_cfg(0);
  }
  uint32_t slot = static_cast<uint32_t>(current);
  const uint32_t first = load_slot(slot);
  if (first != kOk) {
    const uint32_t other = (slot + 1) % kSlotCount;
    if ((flags & STARTCFG_STRICT) != 0 || verify_slot(other, 0) != kOk) {
      log("%s: slot %d, the current slot, could not be loaded (0x%08X), and no other slot is used; staging is "
          "not valid\n",
          kBootLoadOp, slot, first);
      forget_staging();
      return first;
    }
    log("%s: falling back: slot %d, the current slot, could not be loaded (0x%08X); loading slot %d, which "
        "verifies, instead\n",
        kBootLoadOp, slot, first, other);
    slot = other;
    if (uint32_t r = startcfg_restore_cfg_to_ramfs(slot, 0); r != kOk) {
      log("%s: slot %d could not be loaded either (0x%08X); staging is not valid\n", kBootLoadOp, slot, r);
      forget_staging();
      return first;
    }
  }
  set_slot(loaded, static_cast<int32_t>(slot));
  return restore_cmos(slot, flags);
}

}  // namespace
}  // namespace startcfg

using namespace startcfg;

extern "C" uint32_t startcfg_boot_load(uint32_t flags, int32_t* loaded_slot) {
  return run_locked(kBootLoadOp, flags, loaded_slot, boot_load);
}
