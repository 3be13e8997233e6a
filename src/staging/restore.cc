// SPDX-License-Identifier: LGPL-2.1-or-later
// Loading a slot into the staging area: each category from its archive, or
// by copying the slot's directory where there is none.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "fileutil.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/pipeline.h"
#include "foundation/runner.h"
#include "foundation/state.h"
#include "foundation/status.h"
#include "foundation/step.h"
#include "foundation/vdc_range.h"
#include "staging.h"
#include "startup_config.h"

namespace startcfg {
namespace {

const char* const kRestoreOp = "startcfg_restore_cfg_to_ramfs";

// A save keeps the SRG file beside the ascii archive (the form of its
// category); it comes back on its own.
uint32_t restore_srg_file(uint32_t slot, uint16_t n, unsigned category) {
  log("checking to see if srg file exists\n");
  char srg[kPathSize], dest[kPathSize];
  join_path(srg, flash_category_dir(category, slot, n), kSrgFile);
  if (!path_exists(srg)) return kOk;
  copy_path(dest, staging_category_dir(category, n));
  log("srg file exists- copying file: %s to %s\n", srg, dest);
  uint32_t src_err, dst_err;
  const uint32_t r = fileutil_cp(srg, &src_err, dest, &dst_err, 0, 0, 7);
  if (r != 0) {
    log("fileutil_cp() call failed, ret_val = 0x%x, src_err = 0x%x, dst_err = 0x%x\n", r, src_err, dst_err);
    return STARTCFG_ERR_CMD;
  }
  return kOk;
}

// A category without an archive: the slot's directory copied in place.
uint32_t copy_category(uint32_t slot, uint16_t n, unsigned category) {
  const char* c = kCategoryNames[category];
  char slot_root[kPathSize], staging_root[kPathSize];
  copy_path(slot_root, get_cfg_path(slot, n));
  copy_path(staging_root, startcfg_get_ramfs_path(n));
  // An empty or missing slot directory has nothing to copy: cp meets the
  // pattern as the shell leaves it, fails, and the failure is only logged.
  // A copy of entries that does not complete (a full staging area) fails
  // the load, so that a truncated category is never marked valid.
  Step cp("cd %/%; cp -af %/%/* %/%", staging_root, c, slot_root, c, staging_root, c);
  log("executing command: %s\n", cp.text());
  return cp.unmatched_logged_only().execute(Rule::Strict, kRestoreOp);
}

// A category from its archive, extracted by a worker (the larger archives
// first), or by copying the slot's directory in place; every category is
// flushed before its VDC is labelled.
void restore_category(Pipeline& p, uint32_t slot, uint16_t n, const char* slot_root, const char* staging_root,
                      unsigned category) {
  const char* c = kCategoryNames[category];
  Pipeline::Task t = p.begin();
  if (!t) return;
  char archive[kPathSize];
  format_path(archive, "%s/%s/%s" STARTCFG_ARCHIVE_SUFFIX, slot_root, c, c);
  log("checking to see if file: %s exists\n", archive);
  struct stat st;
  if (stat(archive, &st) == 0) {
    log("file: %s exists- untar into ramfs\n", archive);
    t.step("(cd %/%; tar zxvf %)", staging_root, c, archive);
    std::move(t).start(Rule::Strict, "", static_cast<uint64_t>(st.st_size), true);
    if (save_form(category) == STARTCFG_SAVE_ENTRIES)
      p.later([slot, n, category] { return restore_srg_file(slot, n, category); }, true);
    return;
  }
  if (errno != ENOENT) {
    log("stat of file: %s failed with errno: %d\n", archive, errno);
    std::move(t).end(STARTCFG_ERR_CMD);
    return;
  }
  log("file %s does not exist- copy contents of this directory back to ramfs\n", archive);
  std::move(t).later([slot, n, category] { return copy_category(slot, n, category); }, true);
}

// The staging label, once every category of the VDC came back.
uint32_t label_vdc(uint32_t slot, uint16_t n) {
  log("before exiting- lets add the label to the RAMFS partition\n");
  if (path_exists(startcfg_label_path_get(slot, n))) startcfg_ramfs_label_add(n);
  return kOk;
}

void restore_vdc(Pipeline& p, uint32_t slot, uint16_t n) {
  char slot_root[kPathSize], staging_root[kPathSize];
  copy_path(slot_root, get_cfg_path(slot, n));
  copy_path(staging_root, startcfg_get_ramfs_path(n));
  for (unsigned c = 0; c < kCategoryCount; ++c) restore_category(p, slot, n, slot_root, staging_root, c);
  p.defer([slot, n] { return label_vdc(slot, n); });
}

}  // namespace
}  // namespace startcfg

using namespace startcfg;

namespace startcfg {

uint32_t restore_to_staging(uint32_t slot, uint16_t vdc, bool (*loads)(uint32_t slot, uint16_t vdc)) {
  log("%s: Invoked for vdc %d\n", kRestoreOp, vdc);
  if (uint32_t st = check_slot_and_vdc(kRestoreOp, slot, vdc); st != kOk) return st;
  log("calling startcfg_clear_ramfs_cfg() to clear ramfs\n");
  if (uint32_t r = startcfg_clear_ramfs_cfg(vdc); r != kOk) {
    log("startcfg_clear_ramfs_cfg() failed with error: (0x%08X)\n", r);
    return r;
  }
  Pipeline p;
  for (uint16_t n : VdcRange(vdc)) {
    if (startup_config_is_suspended_vdc(n)) {
      Pipeline::Task t = p.begin();
      if (!t) break;
      log("%s: vdc %d is suspended, do not restore\n", kRestoreOp, n);
      std::move(t).end(kOk);
      continue;
    }
    if (loads != nullptr && !loads(slot, n)) {
      Pipeline::Task t = p.begin();
      if (!t) break;
      log("%s: slot %d holds no tree of vdc %d in its configuration: its staging stays empty\n", kRestoreOp, slot, n);
      std::move(t).end(kOk);
      continue;
    }
    restore_vdc(p, slot, n);
  }
  return p.finish();
}

}  // namespace startcfg

extern "C" uint32_t startcfg_restore_cfg_to_ramfs(uint32_t slot, uint16_t vdc) {
  return restore_to_staging(slot, vdc, nullptr);
}
