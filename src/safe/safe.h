// What the safe load and save share: the slot check and the flash lock
// held for the length of a call.
#pragma once

#include <cstdint>

#include "foundation/locks.h"
#include "startup_config.h"

namespace startcfg {

// startcfg_slot_verify.
uint32_t verify_slot(uint32_t slot, uint16_t vdc);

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
