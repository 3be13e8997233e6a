// SPDX-License-Identifier: LGPL-2.1-or-later
// Slot labels: the newest VDC-1 label names the current slot.  A stamp
// makes one slot newer than every other by one second and, for VDC 1,
// records the slot's partition in the CMOS partition byte.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>

#include "cmos/cmos_device.h"
#include "foundation/label_file.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/status.h"
#include "foundation/sync.h"
#include "slots.h"
#include "startup_config.h"

namespace startcfg {
namespace {

// The partition byte of the slot root's device number, bits 6 and 7 of the
// old byte carried over (startcfg_partition_byte_encode).
uint32_t write_partition_byte(uint32_t slot) {
  const char* root = get_cfg_path(slot, 1);
  struct stat st;
  if (root == nullptr || stat(root, &st) != 0) {
    const int err = root == nullptr ? EINVAL : errno;
    log("stat failed for %s\n", root == nullptr ? "(no slot root)" : root);
    return sys_status(err);
  }
  // Bits 6 and 7 come from the old byte: a read that failed or delivered
  // nothing fails the stamp as a missing device does, before any label.
  unsigned char old = 0;
  if (uint32_t rd = cmos_read_whole(kCmosPartition, &old); rd != kOk) {
    log("getting cmos value for partition byte failed\n");
    return rd;
  }
  unsigned char byte = startcfg_partition_byte_encode(static_cast<uint64_t>(st.st_dev), old);
  if (startcfg_cmos_access(kCmosWrite, kCmosPartition, &byte) != 0) {
    const int err = errno;
    log("getting cmos value for partition byte failed\n");
    return sys_status(err);
  }
  return kOk;
}

// The time a stamp dates the other slots' labels at, its own a second
// later: the clock, or the newest other label when that is newer (a stamp
// in the same second, a clock set back since).  Only the stamped slot's
// root is flushed after a stamp, so no other label may be moved back: on
// flash it could keep its older, newer time and stay current.
time_t stamp_base(uint32_t slot, uint16_t vdc) {
  time_t base = time(nullptr);
  for (uint32_t s = 0; s < kSlotCount; ++s) {
    struct stat st;
    if (s == slot || stat(startcfg_label_path_get(s, vdc), &st) != 0) continue;
    // Label times count as unsigned 32-bit (startcfg_currcfg_get); one
    // that no later time can pass is left to the clock.
    const auto t = static_cast<uint32_t>(st.st_mtime);
    if (t > static_cast<uint32_t>(base) && t < std::numeric_limits<uint32_t>::max() &&
        static_cast<uint64_t>(t) + 1 <= static_cast<uint64_t>(std::numeric_limits<time_t>::max()))
      base = static_cast<time_t>(t);
  }
  return base;
}

}  // namespace

uint32_t unlabel_slot(const char* op, uint32_t slot) {
  const char* label = startcfg_label_path_get(slot, 1);
  if (unlink(label) != 0 && errno != ENOENT) {
    const int err = errno;
    log("%s: cannot remove %s, errno %d\n", op, label, err);
    return sys_status(err);
  }
  startcfg_sync_fs(get_cfg_path(slot, 1));
  return kOk;
}

uint32_t startcfg_umount_partition(const char*) { return kOk; }

}  // namespace startcfg

using namespace startcfg;

extern "C" uint32_t startcfg_stamp(uint32_t slot, uint16_t vdc) {
  const time_t now = stamp_base(slot, vdc);
  log("%s: Invoked for vdc %d\n", "startcfg_stamp", vdc);
  if (vdc == 1) {
    if (uint32_t st = write_partition_byte(slot); st != kOk) return st;
  }
  for (uint32_t s = 0; s < kSlotCount; ++s) {
    char path[kPathSize];
    copy_path(path, startcfg_label_path_get(s, vdc));
    const time_t t = s == slot ? now + 1 : now;
    if (label_file_set_times(path, t) == 0) continue;
    if (label_file_create(path)) {
      log("resetting timestamp for slot:%d\n", s);
      if (chmod(path, 0644) != 0) log("chmod for %s failed, errno %d\n", path, errno);
    }
    label_file_set_times(path, t);
  }
  return kOk;
}

extern "C" void startcfg_label_add(int32_t slot, uint16_t vdc) {
  const time_t now = time(nullptr);
  const char* label = startcfg_label_path_get(static_cast<uint32_t>(slot), vdc);
  log("%s: Invoked for vdc %d\n", "startcfg_label_add", vdc);
  log("path of label file: %s\n", label != nullptr ? label : "(none)");
  if (label != nullptr && label_file_create(label)) {
    log("resetting timestamp in slot %d\n", slot);
    log("utime returned value: %d\n", label_file_set_times(label, now));
  }
  log("finished adding label to slot %d\n", slot);
}

extern "C" int32_t startcfg_currcfg_get(int32_t mount_arg) {
  int32_t best = -1;
  uint32_t best_time = 0;
  startcfg_mount_flash_startup_cfg_partitions(mount_arg);
  for (uint32_t s = 0; s < kSlotCount; ++s) {
    struct stat st;
    if (stat(startcfg_label_path_get(s, 1), &st) != 0) continue;
    const uint32_t t = static_cast<uint32_t>(st.st_mtime);
    if (t > best_time) {
      best_time = t;
      best = static_cast<int32_t>(s);
    }
  }
  log("slot: %d is the current valid slot\n", best);
  startcfg_umount_flash_startup_cfg_partitions();
  return best;
}

extern "C" uint32_t startcfg_nextcfg_get(int32_t mount_arg) {
  const int32_t current = startcfg_currcfg_get(mount_arg);
  return current == -1 ? 0 : (static_cast<uint32_t>(current) + 1) % kSlotCount;
}

// This system's partitions are always mounted: the hooks have nothing to do.
extern "C" uint32_t startcfg_mount_flash_startup_cfg_partitions(int32_t) { return kOk; }
extern "C" uint32_t startcfg_umount_flash_startup_cfg_partitions(void) { return kOk; }
extern "C" uint32_t startcfg_remount(uint32_t, int32_t) { return kOk; }
