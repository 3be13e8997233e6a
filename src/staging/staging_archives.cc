// SPDX-License-Identifier: LGPL-2.1-or-later
// Staging tree archives and the Linux system files kept in staging.
// Archive paths and path lists come from callers: each reaches tar as one
// name, an archive path always as a local file, the names found in a tree
// after "--".
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/fd_io.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/runner.h"
#include "foundation/state.h"
#include "foundation/status.h"
#include "foundation/step.h"
#include "foundation/unique.h"
#include "foundation/vdc_range.h"
#include "startup_config.h"

namespace startcfg {
namespace {

const char* const kTarExcludeFile = "/tmp/tar_exclude_file";

// "vdc_<n>" for every other VDC, so that VDC 1's archive leaves out the
// trees lying inside its root.  The file is in the world-writable /tmp,
// where anyone may have put a link or a FIFO at its name: whatever is
// there goes, and the file is created anew, exclusively.
bool write_exclude_file() {
  if (unlink(kTarExcludeFile) != 0 && errno != ENOENT) return false;
  UniqueFd fd(open(kTarExcludeFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return false;
  for (uint32_t n = 2; n <= highest_vdc(); ++n) {
    char line[16];
    const int len = std::snprintf(line, sizeof line, "vdc_%u\n", n);
    if (!write_all(fd.get(), line, static_cast<std::size_t>(len))) return false;
  }
  return close(fd.release()) == 0;
}

void lnx_archive_path(char (&buf)[kPathSize], uint16_t vdc) {
  join_path(buf, startcfg_ramfs_lnxdir_get(vdc), kLinuxFilesArchive);
}

}  // namespace
}  // namespace startcfg

using namespace startcfg;

extern "C" uint32_t startcfg_zip_ramfs(const char* archive, uint16_t vdc) {
  const char* const op = "startcfg_zip_ramfs";
  log("%s: Invoked for vdc %d\n", op, vdc);
  if (archive == nullptr) return sys_status(EINVAL);
  if (!known_vdc(vdc)) return refuse_unknown_vdc(op, vdc);
  Step tar;
  if (vdc == 1) {
    if (!write_exclude_file()) return STARTCFG_ERR_OPEN;
    tar.add("(cd %; tar cvzf %{ --force-local --no-unquote} --exclude-from=%{ --} *)", startcfg_get_ramfs_path(1),
            path(archive), kTarExcludeFile);
  } else {
    tar.add("(cd %; tar cvzf %{ --force-local --no-unquote --} *)", startcfg_get_ramfs_path(vdc == 0 ? 1 : vdc),
            path(archive));
  }
  log("executing command: %s\n", tar.text());
  return tar.execute(Rule::Strict, op);
}

extern "C" uint32_t startcfg_unzip_into_ramfs(const char* archive, uint16_t vdc) {
  const char* const op = "startcfg_unzip_into_ramfs";
  log("%s: Invoked for vdc %d\n", op, vdc);
  if (archive == nullptr) return sys_status(EINVAL);
  if (!known_vdc(vdc)) return refuse_unknown_vdc(op, vdc);
  if (!readable_from(startcfg_get_ramfs_path(vdc == 0 ? 1 : vdc), archive)) {
    const int err = errno;
    log("%s not present\n", archive);
    return sys_status(err);
  }
  Step tar("(cd %; tar xvzf %{ --force-local})", startcfg_get_ramfs_path(vdc == 0 ? 1 : vdc), path(archive));
  if (uint32_t r = tar.refusal(op); r != kOk) return r;
  const int32_t result = tar.run();
  log("%s: Executing command %s\n", op, tar.text());
  return judge(Rule::Strict, result, tar.text());
}

extern "C" uint32_t startcfg_ramfs_lnx_add(const char** paths, uint16_t vdc) {
  const char* const op = "startcfg_ramfs_lnx_add";
  log("%s: Invoked for vdc %d\n", op, vdc);
  if (paths == nullptr) return sys_status(EINVAL);
  if (!known_vdc(vdc)) return refuse_unknown_vdc(op, vdc);
  const VdcRange range(vdc);
  for (uint16_t n : range) {
    log("%s: file = %s\n", op, paths[0] != nullptr ? paths[0] : "NULL");
    char archive[kPathSize], file[kPathSize];
    lnx_archive_path(archive, n);
    for (const char** p = paths; *p != nullptr; ++p) {
      // A path too long for the buffer is never cut into another one.
      if (!format_path(file, "%s%s", system_files_root_dir(n), *p) || access(file, R_OK) != 0) {
        log("warning: file:%s not present\n", file);
        continue;
      }
      if (Step("umask 022; tar rhvf %{ --no-unquote --} %", archive, word(file)).execute(Rule::Strict, op) == kOk)
        continue;
      // Every archive of the range written so far goes: none is left
      // holding part of the list.
      for (uint32_t m = range.first(); m <= n; ++m) {
        lnx_archive_path(archive, static_cast<uint16_t>(m));
        log("Removing file %s\n", archive);
        unlink(archive);
      }
      sync();
      return STARTCFG_ERR_CMD;
    }
  }
  return kOk;
}

extern "C" uint32_t startcfg_ramfs_lnx_restore(uint16_t vdc) {
  const char* const op = "startcfg_ramfs_lnx_restore";
  log("%s: Invoked for vdc %d\n", op, vdc);
  if (!known_vdc(vdc)) return refuse_unknown_vdc(op, vdc);
  // tar extracts the files under the root, where they belong; the
  // change is not looked at (its answer, unlike a cast to void, also
  // satisfies builds with _FORTIFY_SOURCE).
  if (chdir("/") != 0) {
  }
  uint32_t result = kOk;
  for (uint16_t n : VdcRange(vdc)) {
    char archive[kPathSize];
    lnx_archive_path(archive, n);
    if (access(archive, R_OK) != 0) {
      result = sys_status();
      log("file:%s not present\n", archive);
      continue;
    }
    if (Step("tar xvf %", archive).execute(Rule::Strict, op) != kOk) result = STARTCFG_ERR_CMD;
  }
  return result;
}
