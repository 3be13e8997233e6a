// SPDX-License-Identifier: LGPL-2.1-or-later
// The save a system process makes: refused where it could lose a stored
// configuration, preceded by a repair where the current slot is damaged,
// and so ordered that a sound configuration is current at every point.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/status.h"
#include "foundation/vdc_range.h"
#include "safe.h"
#include "slots/slots.h"
#include "staging/staging.h"
#include "startup_config.h"

namespace startcfg {
namespace {

const char* const kSaveOp = "startcfg_guarded_save";

__attribute__((format(printf, 1, 2))) uint32_t refuse(const char* fmt, ...) {
  char why[kPathSize * 2];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(why, sizeof why, fmt, ap);
  va_end(ap);
  log("%s: refused: %s; nothing was changed\n", kSaveOp, why);
  return STARTCFG_ERR_REFUSED;
}

// Why the save must not go ahead, or 0 when it may.
uint32_t check_save(uint32_t flags, int32_t current) {
  if (are_startcfg_partitions_mounted() == 0)
    return refuse("the slot partitions are not mounted, so the save would write to the root file system");
  for (uint16_t n : VdcRange(0)) {
    for (unsigned c = 0; c < kCategoryCount; ++c) {
      if (!is_directory(staging_category_dir(c, n)))
        return refuse("staging of vdc %d has no %s directory", n, kCategoryNames[c]);
    }
  }
  if ((flags & STARTCFG_FORCE) != 0 || current < 0) return kOk;
  for (uint16_t n : VdcRange(0)) {
    if (is_startup_cfg_ramfs_valid(n) || !holds_vdc(static_cast<uint32_t>(current), n)) continue;
    return refuse(
        "staging of vdc %d is not valid (not loaded since the start, or its load failed) while slot %d "
        "holds its configuration, which the save would replace",
        n, current);
  }
  return kOk;
}

// The current slot as the save finds it: whether it verifies and, when it
// does not, whether the other slot is sound enough to rebuild it from.
struct Standing {
  int32_t current = -1;
  bool sound = false;
  bool repairable = false;
};

Standing judge_current(int32_t current) {
  Standing s;
  s.current = current;
  if (current < 0) return s;
  const auto slot = static_cast<uint32_t>(current), other = (slot + 1) % kSlotCount;
  s.sound = verify_slot(slot, 0) == kOk;
  s.repairable = !s.sound && holds_configuration(other) && verify_slot(other, 0) == kOk;
  return s;
}

// A trial needs a configuration to go back to, and only one trial runs at
// a time.
uint32_t check_trial(uint32_t flags, const Standing& before, int32_t running) {
  if ((flags & STARTCFG_TRIAL) == 0 || (flags & STARTCFG_FORCE) != 0) return kOk;
  if (before.current < 0 || !holds_configuration(static_cast<uint32_t>(before.current)))
    return refuse("a save on trial needs a previous configuration to go back to, and no slot holds one");
  if (!before.sound && !before.repairable)
    return refuse(
        "a save on trial needs a previous configuration to go back to, and slot %d, the current one, "
        "fails verification",
        before.current);
  if (running >= 0)
    return refuse("slot %d is on trial still: confirm it (startcfg_boot_confirm) before another save on trial",
                  running);
  return kOk;
}

// A damaged current slot is rebuilt from the other, sound one before the
// save writes that other one: the copy becomes current once whole, and
// the source stays current until then.
uint32_t repair_current(const Standing& before) {
  if (!before.repairable) return kOk;
  const auto slot = static_cast<uint32_t>(before.current), other = (slot + 1) % kSlotCount;
  log("%s: slot %d, the current slot, fails verification and slot %d is sound: mirroring slot %d onto slot %d "
      "before the save\n",
      kSaveOp, slot, other, other, slot);
  const uint32_t r = startcfg_mirror(other);
  if (r != kOk) log("%s: the mirror of slot %d onto slot %d failed: 0x%08X\n", kSaveOp, other, slot, r);
  return r;
}

// What the save's line says of a trial: the one it starts, the one it ends.
void say_trial(uint32_t flags, uint32_t slot, int32_t running) {
  const uint32_t previous = (slot + 1) % kSlotCount;
  if ((flags & STARTCFG_TRIAL) != 0) {
    if (holds_configuration(previous))
      log("%s: slot %d is on trial: the next start loads it, and the start after that goes back to slot %d unless "
          "startcfg_boot_confirm is called\n",
          kSaveOp, slot, previous);
    else
      log("%s: slot %d is on trial, and slot %d holds no configuration to go back to: an unconfirmed trial keeps "
          "slot %d\n",
          kSaveOp, slot, previous, slot);
  }
  if (running < 0 || static_cast<uint32_t>(running) == slot) return;
  // The trial's file goes: the slot it was in is no longer current.
  write_trial_mark(kSaveOp, static_cast<uint32_t>(running), TrialMark::None, false);
  log("%s: the trial of slot %d is over: slot %d holds the running configuration\n", kSaveOp, running, slot);
}

// A written slot that fails verification must not be what the switch boots.
uint32_t check_written(uint32_t slot, int32_t previous) {
  if (verify_slot(slot, 0) == kOk) return kOk;
  if (previous >= 0 && static_cast<uint32_t>(previous) != slot &&
      startcfg_stamp(static_cast<uint32_t>(previous), 1) == kOk) {
    log("%s: slot %d fails verification after the save; slot %d is current again\n", kSaveOp, slot, previous);
  } else {
    log("%s: slot %d fails verification after the save, and no other slot could be made current\n", kSaveOp, slot);
  }
  return STARTCFG_ERR_DAMAGED;
}

// A file where the slot's tree needs a directory (what a file system check
// leaves of a directory cut in its making) is removed: the slot is no
// configuration while the save writes it, and the tree could not be built.
uint32_t clear_in_the_way(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0 || S_ISDIR(st.st_mode)) return kOk;
  log("%s: %s is not a directory, and the slot written needs one there: removed\n", kSaveOp, path);
  if (unlink(path) == 0) return kOk;
  const int err = errno;
  log("%s: cannot remove %s: %s\n", kSaveOp, path, std::strerror(err));
  return sys_status(err);
}

// Each VDC tree of the slot that lacks a category directory is built
// (init_startup_slot); the others, already whole, cost no command.
uint32_t build_trees(uint32_t slot) {
  for (uint16_t n : VdcRange(0)) {
    char root[kPathSize];
    copy_path(root, get_cfg_path(slot, n));
    if (uint32_t r = clear_in_the_way(root); r != kOk) return r;
    bool whole = true;
    for (unsigned c = 0; c < kCategoryCount; ++c) {
      char dir[kPathSize];
      copy_path(dir, flash_category_dir(c, slot, n));
      if (uint32_t r = clear_in_the_way(dir); r != kOk) return r;
      whole = whole && is_directory(dir);
    }
    if (whole) continue;
    if (uint32_t r = init_startup_slot(slot, n); r != kOk) return r;
  }
  return kOk;
}

uint32_t guarded_save(uint32_t flags, int32_t* saved) {
  int32_t current = startcfg_currcfg_get(1);
  if (uint32_t r = check_save(flags, current); r != kOk) return r;
  const Standing before = judge_current(current);
  const int32_t running = trial_slot();
  if (uint32_t r = check_trial(flags, before, running); r != kOk) return r;
  if (uint32_t r = repair_current(before); r != kOk) return r;
  current = startcfg_currcfg_get(1);

  record_running_version(kSaveOp);
  if ((flags & STARTCFG_NO_CMOS) == 0) {
    if (uint32_t r = startcfg_ramfs_cmos_snapshot(1); r != kOk) {
      log("%s: the CMOS snapshot failed (0x%08X); nothing was written to flash\n", kSaveOp, r);
      return r;
    }
  }
  // What is saved is what the slot holds: valid in staging, and labelled
  // in the slot for every VDC, so that a later load and save guard it.
  startcfg_ramfs_label_add(0);
  const uint32_t slot = startcfg_nextcfg_get(1);
  // Until the save has written it whole the slot is no configuration: no
  // fallback or repair may take what a cut leaves in it.
  if (uint32_t r = unlabel_slot(kSaveOp, slot); r != kOk) {
    log("%s: the label of slot %d could not be removed (0x%08X); nothing was written to flash\n", kSaveOp, slot, r);
    return r;
  }
  // The slot written gets every VDC's tree first (a new switch, a VDC
  // added since the last save); nothing in it is removed.
  if (uint32_t r = build_trees(slot); r != kOk) {
    log("%s: the trees of slot %d could not be built (0x%08X); the current slot is as it was\n", kSaveOp, slot, r);
    return r;
  }
  if (uint32_t r = commit_to_flash(slot, 0, (flags & STARTCFG_TRIAL) != 0); r != kOk) {
    log("%s: writing slot %d failed (0x%08X); the current slot is as it was\n", kSaveOp, slot, r);
    return r;
  }
  if ((flags & STARTCFG_VERIFY) != 0) {
    if (uint32_t r = check_written(slot, current); r != kOk) return r;
  }
  say_trial(flags, slot, running);
  set_slot(saved, static_cast<int32_t>(slot));
  return kOk;
}

}  // namespace
}  // namespace startcfg

using namespace startcfg;

extern "C" uint32_t startcfg_guarded_save(uint32_t flags, int32_t* saved_slot) {
  return run_locked(kSaveOp, flags, saved_slot, guarded_save);
}
