// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sync.h"

#include <fcntl.h>
#include <unistd.h>

#include "unique.h"

namespace startcfg {

// The path and file-system calls fall back to sync() for the whole system when the open fails, or
// when syncfs() does; UniqueFd closes each descriptor on return.
int32_t startcfg_fsync_file(const char* path) {
  UniqueFd fd(::open(path, O_RDWR | O_CLOEXEC));
  if (!fd) return -1;
  ::fdatasync(fd.get());
  ::fsync(fd.get());
  return 0;
}

int32_t startcfg_sync_path(const char* path) {
  if (startcfg_fsync_file(path) != 0) ::sync();
  return 0;
}

int32_t startcfg_sync_fs(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::syncfs(fd.get()) != 0) ::sync();
  return 0;
}

}  // namespace startcfg
