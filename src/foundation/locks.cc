// SPDX-License-Identifier: LGPL-2.1-or-later
// Advisory locks between cooperating processes: one per VDC (its Linux
// system files) and one for the flash slots.  lockf locks belong to the
// process, so the system drops them when it ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "locks.h"
#include "log.h"
#include "paths.h"
#include "startup_config.h"
#include "state.h"
#include "status.h"
#include "unique.h"
#include "vdc_range.h"

namespace startcfg {
namespace {

const char* const kFlashLockFile = "/tmp/sysmgr_startcfg_flash.lock";

// Lock files are opened write-only, created 0222 (less the umask), never
// truncated or written: only their lock state matters.  Anyone may have put
// something at the name first, so the open follows no link and never waits
// (a FIFO without a reader fails at once), and only a regular file with one
// link is used: EINVAL for anything else, EMLINK for a hard link.
int open_lock_file(const char* path, int extra_flags) {
  UniqueFd fd(open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | extra_flags, 0222));
  if (!fd) return -1;
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    fd.reset();
    errno = S_ISREG(st.st_mode) ? EMLINK : EINVAL;
    return -1;
  }
  return fd.release();
}

int g_flash_fd = -1;
bool g_flash_held = false;

}  // namespace
}  // namespace startcfg

using namespace startcfg;

extern "C" uint32_t startcfg_linux_files_unlock(uint16_t vdc) {
  log("%s: Invoked for vdc %d\n", "startcfg_linux_files_unlock", vdc);
  if (vdc > highest_vdc()) return kOk;
  for (uint16_t n : VdcRange(vdc)) {
    int32_t* fd = lock_fd_slot(n);
    if (fd == nullptr || *fd < 0) continue;
    lockf(*fd, F_ULOCK, 0);
    close(*fd);
    *fd = -1;
  }
  return kOk;
}

extern "C" uint32_t startcfg_linux_files_lock_common(uint16_t vdc, int32_t block) {
  const char* const op = "startcfg_linux_files_lock_common";
  const int cmd = block == 1 ? F_LOCK : F_TLOCK;
  const VdcRange range(vdc);
  log("%s: Invoked for vdc %d, begin_vdc_idx = %d, end_vdc_idx = %d, block = %d\n", op, vdc, range.first(),
      range.last(), block);
  // The table has an entry for VDCs up to the highest only.
  if (vdc > highest_vdc()) return sys_status(EINVAL);

  // Releases everything of the range taken so far (the failed VDC
  // included), so that a failed call holds nothing of its range.
  auto roll_back = [&](uint16_t failed, int err) {
    for (uint32_t m = range.first(); m <= failed; ++m) {
      const int32_t* fd = lock_fd_slot(static_cast<uint16_t>(m));
      if (fd != nullptr && *fd >= 0) startcfg_linux_files_unlock(static_cast<uint16_t>(m));
    }
    return sys_status(err);
  };

  for (uint16_t n : range) {
    int32_t* fd = lock_fd_slot(n);
    if (fd == nullptr) {  // the heap refused the table at load
      roll_back(n, ENOMEM);
      return STARTCFG_ERR_NOMEM;
    }
    log("%s: initial value of lock_fd for vdc %d is %d\n", op, n, *fd);
    const char* path = STARTCFG_LCK_PATH_VDC(n);
    // A descriptor this process already holds is locked again rather than
    // replaced: a second one would leak, and closing either would drop
    // the process's lock.
    if (*fd < 0) {
      *fd = open_lock_file(path, O_CLOEXEC);
      if (*fd < 0) {
        const int err = errno;
        log("could not open lock file:%s, errno = %d\n", path, err);
        return roll_back(n, err);
      }
    }
    if (lockf(*fd, cmd, 0) != 0) {
      const int err = errno;
      log("could not lock file:%s, errno = %d\n", path, err);
      return roll_back(n, err);
    }
  }
  return kOk;
}

extern "C" uint32_t startcfg_linux_files_lock(uint16_t vdc) { return startcfg_linux_files_lock_common(vdc, 0); }

extern "C" uint32_t startcfg_linux_files_lock_blocking(uint16_t vdc) {
  return startcfg_linux_files_lock_common(vdc, 1);
}

namespace startcfg {
bool flash_lock_held() { return g_flash_held; }
}  // namespace startcfg

extern "C" uint32_t startcfg_flash_files_lock(void) {
  if (g_flash_held) return kOk;
  const int fd = open_lock_file(kFlashLockFile, 0);
  if (fd < 0) return sys_status();
  if (lockf(fd, F_LOCK, 0) != 0) {
    const int err = errno;
    log("could not log file:%s\n", kFlashLockFile);
    close(fd);
    return sys_status(err);
  }
  g_flash_fd = fd;
  g_flash_held = true;
  return kOk;
}

extern "C" uint32_t startcfg_flash_files_unlock(void) {
  if (!g_flash_held) return kOk;
  lockf(g_flash_fd, F_ULOCK, 0);
  close(g_flash_fd);
  g_flash_fd = -1;
  g_flash_held = false;
  return kOk;
}
