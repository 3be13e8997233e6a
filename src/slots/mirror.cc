// SPDX-License-Identifier: LGPL-2.1-or-later
// Mirroring one slot onto the other: empty it, copy every directory of the
// source, stamp the copy so that it becomes current.
#include <unistd.h>

#include <cerrno>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/runner.h"
#include "foundation/state.h"
#include "foundation/status.h"
#include "foundation/step.h"
#include "foundation/sync.h"
#include "record/record.h"
#include "slots.h"
#include "startup_config.h"

namespace startcfg {
namespace {

const char* const kMirrorOp = "startcfg_mirror";

bool has_label(uint32_t slot, uint16_t vdc) { return access(startcfg_label_path_get(slot, vdc), F_OK) == 0; }

// The source's VDC-1 record, when it has one, as the destination's: the
// copy is the same configuration, of the same save.
uint32_t copy_default_record(uint32_t source, uint32_t dest) {
  Record r;
  char why[128];
  switch (read_record(source, 1, r, why)) {
    case RecordRead::Ok:
      return write_record(kMirrorOp, dest, 1, r);
    case RecordRead::Missing:
      return remove_record(kMirrorOp, dest, 1);
    case RecordRead::NoMemory:
      return STARTCFG_ERR_NOMEM;
    default:
      log("%s: the record of slot %d %s; the copy gets none\n", kMirrorOp, source, why);
      return remove_record(kMirrorOp, dest, 1);
  }
}

// Copies the source's directories into an emptied destination and stamps
// it for every other VDC whose label the source holds.  A destination that
// was not emptied fails the mirror: the copy would land on old content.
uint32_t copy_into(uint32_t source, const char* source_root, uint32_t dest) {
  char dest_root[kPathSize];
  copy_path(dest_root, get_cfg_path(dest, 1));
  startcfg_remount(dest, 2);
  // The destination stops counting as a configuration before anything of
  // it changes, so that a mirror cut at any point leaves a whole
  // configuration current (the source, when the destination was current).
  if (uint32_t r = unlabel_slot(kMirrorOp, dest); r != kOk) return r;
  // The copy is no trial: a trial file of the destination goes with the
  // flush before its stamp.
  if (uint32_t r = write_trial_mark(kMirrorOp, dest, TrialMark::None, false); r != kOk) return r;
  if (uint32_t r = startcfg_all_destroy(dest, 0); r != kOk) {
    log("%s: startcfg_all_destroy returned %d for slot %d\n", kMirrorOp, r, dest);
    return r;
  }

  Step cp("cp -af %/*/ %/", source_root, dest_root);
  log("%s: Executing command %s\n", kMirrorOp, cp.text());
  if (uint32_t r = cp.execute_noting(kMirrorOp, "startcfg_mirror: Dummy \n", false); r != kOk) return r;
  // The other trees' records came with their directories; VDC 1's lies
  // in the slot root, which the copy leaves out.
  if (uint32_t r = copy_default_record(source, dest); r != kOk) return r;

  for (uint32_t n = 2; n <= highest_vdc(); ++n) {
    const auto vdc = static_cast<uint16_t>(n);
    if (!has_label(source, vdc)) {
      log("slot:%d does not have any label for vdc %d\n", source, vdc);
      continue;
    }
    if (uint32_t r = startcfg_stamp(dest, vdc); r != kOk) {
      log("%s: startcfg_stamp returned %d for vdc %d\n", kMirrorOp, r, vdc);
      return r;
    }
  }
  return kOk;
}

}  // namespace
}  // namespace startcfg

using namespace startcfg;

extern "C" uint32_t startcfg_mirror(uint32_t slot) {
  log("%s: slot = %d, cfg_subdirs_count = %d\n", kMirrorOp, slot, kSlotCount);
  if (!valid_slot(slot)) return STARTCFG_ERR_SLOT;
  if (!has_label(slot, 1)) {
    const int err = errno;
    log("slot:%d does not have any label\n", slot);
    return sys_status(err);
  }
  char source_root[kPathSize];
  copy_path(source_root, get_cfg_path(slot, 1));
  for (uint32_t d = 0; d < kSlotCount; ++d) {
    if (d == slot) continue;
    if (uint32_t r = copy_into(slot, source_root, d); r != kOk) return r;
  }
  log("%s..halfway\n", kMirrorOp);
  for (uint32_t d = 0; d < kSlotCount; ++d) {
    if (d == slot) continue;
    // The copy reaches flash before the stamp makes it current, and the
    // labels' new times right after.
    char dest_root[kPathSize];
    copy_path(dest_root, get_cfg_path(d, 1));
    startcfg_sync_fs(dest_root);
    const uint32_t r = startcfg_stamp(d, 1);
    startcfg_sync_fs(dest_root);
    if (r != kOk) {
      log("%s: startcfg_stamp returned %d for vdc %d\n", kMirrorOp, r, 1);
      return r;
    }
    startcfg_remount(d, 1);
  }
  return kOk;
}
