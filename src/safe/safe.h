// SPDX-License-Identifier: LGPL-2.1-or-later
// What the safe load and save share: the slot check and the flash lock
// held for the length of a call.
#pragma once

#include <cstdint>

#include "foundation/locks.h"
#include "record/record.h"
#include "startup_config.h"

namespace startcfg {

// What a slot holds, as far as a check can tell.
enum class SlotHolds : uint32_t {
  NoLabel = STARTCFG_SLOT_NO_LABEL,       // no save completed in it
  Nothing = STARTCFG_SLOT_NOTHING,        // a label, and neither a record nor a stored file
  Unrecorded = STARTCFG_SLOT_UNRECORDED,  // stored files without a record: judged by reading them
  Recorded = STARTCFG_SLOT_RECORDED,      // a record of the save that wrote it
};

// startcfg_slot_verify, telling what the slot holds and, with `visit`,
// comparing every file of a recorded slot with its record.
uint32_t check_slot(uint32_t slot, uint16_t vdc, SlotHolds* holds, FileVisitor visit, void* context);
uint32_t verify_slot(uint32_t slot, uint16_t vdc);

// True when a category directory of a tree of the range holds an entry.
bool stores_files(uint32_t slot, uint16_t vdc);

// Whether the slot's configuration, if it has one, takes in the VDC's tree:
// a label for the VDC and, in a recorded slot, the VDC among the trees its
// last save wrote.  A tree left by an earlier save is not loaded.
bool holds_vdc(uint32_t slot, uint16_t vdc);

// Whether the slot holds a configuration at all: a label and a record, or a
// label and stored files.
bool holds_configuration(uint32_t slot);

// Copies the running /velt/etc/srg.sro over each VDC's staging
// ascii/srg.sro; what fails is logged for `op`, and the save goes on.
void record_running_version(const char* op);

// Holds the flash lock from construction to destruction, unless the
// process already held it: that lock is the caller's and stays held.
class FlashLockScope {
 public:
  FlashLockScope() : taken_(!flash_lock_held()) {
    if (taken_) status_ = startcfg_flash_files_lock();
    if (status_ != 0) taken_ = false;
  }
  ~FlashLockScope() {
    if (taken_) startcfg_flash_files_unlock();
  }
  FlashLockScope(const FlashLockScope&) = delete;
  FlashLockScope& operator=(const FlashLockScope&) = delete;

  // 0, or the status of the lock call that failed.
  uint32_t status() const { return status_; }

 private:
  bool taken_;
  uint32_t status_ = 0;
};

// Sets an optional out-parameter.
inline void set_slot(int32_t* out, int32_t slot) {
  if (out != nullptr) *out = slot;
}

// The frame of startcfg_boot_load and startcfg_guarded_save: the call
// logged, `*slot` -1, flags the header does not define refused (EINVAL,
// nothing done), then `body` under the flash lock.
uint32_t run_locked(const char* op, uint32_t flags, int32_t* slot, uint32_t (*body)(uint32_t, int32_t*));

}  // namespace startcfg
