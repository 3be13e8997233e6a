// SPDX-License-Identifier: LGPL-2.1-or-later
// Slot tree archives and the Linux system files kept in a slot.  Archive
// paths and path lists come from callers: each reaches tar as one name, an
// archive path always as a local file (--force-local: a colon never names a
// remote host), and the names found in a tree after "--", as names.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/runner.h"
#include "foundation/status.h"
#include "foundation/step.h"
#include "foundation/vdc_range.h"
#include "record/record.h"
#include "startup_config.h"

namespace startcfg {
namespace {

const char* const kDefaultSystemFiles = "/etc/velt_default_conf.tar";

// An archive that must be readable, where tar will open it, before
// anything is run; when it is not, "<prefix><path> not present" is logged.
bool readable(const char* dir, const char* path, const char* prefix, uint32_t& status) {
  if (readable_from(dir, path)) return true;
  const int err = errno;
  log("%s%s not present\n", prefix, path);
  status = sys_status(err);
  return false;
}

// "(cd /; tar xvf <archive>)": system files go back to their own paths.
uint32_t unpack_over_root(const char* archive, const char* op) {
  uint32_t status;
  if (!readable("/", archive, "file:", status)) return status;
  return Step("(cd /; tar xvf %)", archive).execute(Rule::ErrnoQuiet, op);
}

}  // namespace
}  // namespace startcfg

using namespace startcfg;

extern "C" uint32_t startcfg_zip(uint32_t slot, const char* archive, uint16_t vdc) {
  const char* const op = "startcfg_zip";
  log("%s: Invoked for vdc %d\n", op, vdc);
  if (uint32_t st = check_slot_and_vdc(op, slot, vdc); st != kOk) return st;
  if (archive == nullptr) return sys_status(EINVAL);
  return Step("(umask 022; cd %; tar cvzf %{ --force-local --no-unquote --} *)", get_cfg_path(slot, vdc), path(archive))
      .execute(Rule::Errno, op);
}

extern "C" uint32_t startcfg_unzip(uint32_t slot, const char* archive, uint16_t vdc) {
  const char* const op = "startcfg_unzip";
  log("%s: Invoked for vdc %d\n", op, vdc);
  if (uint32_t st = check_slot_and_vdc(op, slot, vdc); st != kOk) return st;
  if (archive == nullptr) return sys_status(EINVAL);
  uint32_t status;
  if (!readable(get_cfg_path(slot, vdc), archive, "", status)) return status;
  const uint32_t r =
      Step("(cd %; tar xvzf %{ --force-local})", get_cfg_path(slot, vdc), path(archive)).execute(Rule::Errno, op);
  // What was unpacked is what the slot now holds, in every tree the
  // archive may have reached (VDC 1's holds the others).
  if (r != kOk) return r;
  return reseal_trees(op, slot, vdc == 1 ? 0 : vdc);
}

extern "C" uint32_t startcfg_lnx_add(uint32_t slot, const char** paths, uint16_t vdc) {
  const char* const op = "startcfg_lnx_add";
  log("%s: Invoked for vdc %d\n", op, vdc);
  if (uint32_t st = check_slot_and_vdc(op, slot, vdc); st != kOk) return st;
  if (paths == nullptr) return sys_status(EINVAL);
  char archive[kPathSize];
  join_path(archive, startcfg_lnxdir_get(slot, vdc), kLinuxFilesArchive);
  for (const char** p = paths; *p != nullptr; ++p) {
    if (access(*p, R_OK) != 0) {
      log("warning: file:%s not present\n", *p);
      continue;
    }
    Step tar("umask 022; tar rhvf %{ --no-unquote --} %", archive, word(*p));
    if (uint32_t r = tar.execute(Rule::ErrnoQuiet, op); r != kOk) {
      // A failed append may have left the archive half written.
      unlink(archive);
      sync();
      reseal_trees(op, slot, vdc, category_bit(kLinux));
      return r;
    }
  }
  return reseal_trees(op, slot, vdc, category_bit(kLinux));
}

extern "C" uint32_t startcfg_lnx_restore(uint32_t slot, uint16_t vdc) {
  const char* const op = "startcfg_lnx_restore";
  log("%s: Invoked for vdc %d\n", op, vdc);
  if (uint32_t st = check_slot_and_vdc(op, slot, vdc); st != kOk) return st;
  char archive[kPathSize];
  join_path(archive, startcfg_lnxdir_get(slot, vdc), kLinuxFilesArchive);
  return unpack_over_root(archive, op);
}

extern "C" uint32_t startcfg_default_lnx_restore(const char** paths) {
  if (paths == nullptr) return sys_status(EINVAL);
  for (const char** p = paths; *p != nullptr; ++p) std::remove(*p);
  return unpack_over_root(kDefaultSystemFiles, "startcfg_default_lnx_restore");
}
