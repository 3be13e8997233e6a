// SPDX-License-Identifier: LGPL-2.1-or-later
// Slot operations other parts of the library build on.
#pragma once

#include <cstdint>

namespace startcfg {

// Brings the slot into shape for one VDC or (VDC 0) every VDC: the VDC
// root, the nine category directories with mode 755, and lost+found for
// VDC 1.  Nothing is removed.  The slot must be valid.
uint32_t init_startup_slot(uint32_t slot, uint16_t vdc);

// Removes the slot's VDC-1 label and flushes its file system: from then on
// the slot is no configuration (not current, no fallback), until a stamp
// labels it again once it is whole.  0, or the status of the removal
// (logged for `op`); a slot without the label is no failure.
uint32_t unlabel_slot(const char* op, uint32_t slot);

// A slot's trial (STARTCFG_TRIAL_FILE in its VDC-1 root), which counts only
// while the slot is current.
enum class TrialMark { None, Saved, BootBegun };

// What the slot's trial file says: None without one (or without a slot
// root); BootBegun for a file that says anything but "saved".
TrialMark read_trial_mark(uint32_t slot);

// Writes the slot's trial file (None: removes it), logged for `op` when it
// fails.  With `flush`, a change reaches flash before the call returns;
// without, it goes with the caller's next flush of the slot.  0, or the
// status of the failed step.
uint32_t write_trial_mark(const char* op, uint32_t slot, TrialMark mark, bool flush);

// The slot on trial: the current slot when it has a trial file, else -1.
int32_t trial_slot(TrialMark* mark = nullptr);

// Mount hook for one slot root; the partitions are always mounted here.
uint32_t startcfg_umount_partition(const char* path);

}  // namespace startcfg
