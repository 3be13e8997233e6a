// SPDX-License-Identifier: LGPL-2.1-or-later
// The version that writes a configuration, recorded beside it: each VDC's
// staging ascii/srg.sro becomes a copy of the running system's SRG file at
// every save, so that the version check reads who saved last.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/fd_io.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/status.h"
#include "foundation/unique.h"
#include "foundation/vdc_range.h"
#include "safe.h"
#include "startup_config.h"

namespace startcfg {
namespace {

const char* const kRunningSrg = "/velt/etc/srg.sro";

// Copies `from` (open at offset 0) into a new file beside `dest` and
// renames it over `dest`: an older record is replaced whole or not at all.
// 0, or the error number.
int copy_over(int from, const char* dest) {
  char temp[kPathSize];
  if (!format_path(temp, "%s.new.%ld", dest, static_cast<long>(getpid()))) return ENAMETOOLONG;
  UniqueFd to(open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!to) return errno;
  char buf[4096];
  int err = 0;
  for (off_t at = 0;;) {
    const ssize_t got = pread_some(from, buf, sizeof buf, at);
    if (got < 0) err = errno;
    if (got <= 0) break;
    if (!write_all(to.get(), buf, static_cast<std::size_t>(got))) {
      err = errno;
      break;
    }
    at += got;
  }
  if (err == 0 && close(to.release()) != 0) err = errno;
  if (err == 0 && rename(temp, dest) != 0) err = errno;
  if (err != 0) unlink(temp);
  return err;
}

}  // namespace

void record_running_version(const char* op) {
  UniqueFd from(open(kRunningSrg, O_RDONLY | O_CLOEXEC));
  if (!from) {
    log("%s: no running version to record: %s: %s\n", op, kRunningSrg, std::strerror(errno));
    return;
  }
  for (uint16_t n : VdcRange(0)) {
    char dest[kPathSize];
    join_path(dest, startcfg_ramfs_asciidir_get(n), kSrgFile);
    if (const int err = copy_over(from.get(), dest); err != 0)
      log("%s: could not record the running version in %s: %s\n", op, dest, std::strerror(err));
    else
      log("%s: recorded the running version %s in %s\n", op, kRunningSrg, dest);
  }
}

}  // namespace startcfg
