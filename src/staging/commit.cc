// SPDX-License-Identifier: LGPL-2.1-or-later
// Saving the staging area into a slot, each category in the form the
// category table gives it (startup_config_layout.h): archives, boot
// uncompressed, the ascii archive without the SRG file (kept beside it);
// then the DME hash file and the stamps that make the slot current.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "cmos/cmos_snapshot.h"
#include "fileutil.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/pipeline.h"
#include "foundation/runner.h"
#include "foundation/status.h"
#include "foundation/step.h"
#include "foundation/sync.h"
#include "foundation/vdc_range.h"
#include "record/record.h"
#include "slots/slots.h"
#include "staging.h"
#include "startup_config.h"

namespace startcfg {

void startcfg_filename_extract(const char* dir, const char* entry, char* dest, std::size_t size) {
  std::memset(dest, 0, size);
  const std::size_t skip = std::strlen(dir) + 1;
  if (size == 0 || std::strlen(entry) < skip) return;
  std::strncpy(dest, entry + skip, size - 1);
}

namespace {

const char* const kCommitOp = "startcfg_cp_compressed_cfg_to_flash";
const char* const kDmeHashFile = "/var/sysmgr/startup-cfg/dme/shmetafiles.hash";

// Every command of the commit is announced before it runs.
uint32_t run(Step& step, Rule rule) {
  log("executing command: %s\n", step.text());
  return step.execute(rule, kCommitOp);
}

// Each category archived whole is a task of its own, run by a worker:
// these are the save's long steps, the larger staging trees first.  The
// other forms are announced here and stored after the walk.
void archive_categories(Pipeline& p, const char* staging_root, const char* slot_root) {
  for (unsigned i = 0; i < kCategoryCount; ++i) {
    const char* c = kCategoryNames[i];
    Pipeline::Task t = p.begin();
    if (!t) return;
    log("count %d %s begin\n", i, c);
    if (save_form(i) == STARTCFG_SAVE_ARCHIVE) {
      Step& tar =
          t.step("umask 022; cd %/%; tar cvzf %/%/%" STARTCFG_ARCHIVE_SUFFIX " .", staging_root, c, slot_root, c, c);
      log("executing command: %s\n", tar.text());
      char after[3 * 64], dir[kPathSize];
      std::snprintf(after, sizeof after, "count %d %s before sync\ncount %d %s after sync\ncount %d %s end\n", i, c, i,
                    c, i, c);
      join_path(dir, staging_root, c);
      std::move(t).start(Rule::Strict, after, tree_bytes(dir));
      continue;
    }
    log("count %d %s end\n", i, c);
    std::move(t).end(kOk);
  }
}

// A copied category (boot) goes file by file, so the slot's earlier files
// go first: otherwise a file deleted from staging would come back on the
// next load.  A copy that does not complete (a full slot) fails the save
// before the stamp, or a truncated boot directory would become current; an
// empty staging directory has nothing to copy and is no failure.
uint32_t copy_category(uint32_t slot, uint16_t n, unsigned cat) {
  log("Copying uncompressed contents of %s directory since this directory is never compressed\n", kCategoryNames[cat]);
  char slot_dir[kPathSize];
  copy_path(slot_dir, flash_category_dir(cat, slot, n));
  Step clear("/bin/rm -rf %/*", slot_dir);
  if (uint32_t r = run(clear, Rule::Strict); r != kOk) return r;
  Step copy("cd %; cp -af %/* %/; chmod -R go-w %/", slot_dir, staging_category_dir(cat, n), slot_dir, slot_dir);
  if (uint32_t r = run(copy.skip_unmatched(), Rule::Strict); r != kOk) return r;
  log("before sync of %s to startup\n", kCategoryNames[cat]);
  return kOk;
}

// Best effort: the load never reads this copy (VDC 1's dme archive holds
// the hash file), and staging often has none.
uint32_t copy_dme_hash(uint32_t slot, uint16_t n) {
  log("Copying uncompressed contents of DME directory\n");
  Step cp("cp -af % %", kDmeHashFile, startcfg_dme_get(slot, n));
  run(cp, Rule::LoggedOnly);
  return kOk;
}

// The slot's earlier SRG file goes first: without one in staging it would
// name the wrong version, and cp would keep its mode otherwise.
uint32_t copy_srg_file(uint32_t slot, uint16_t n, unsigned cat) {
  char dir[kPathSize], slot_dir[kPathSize];
  copy_path(dir, staging_category_dir(cat, n));
  copy_path(slot_dir, flash_category_dir(cat, slot, n));
  Step rm("/bin/rm -f %/%", slot_dir, kSrgFile);
  if (uint32_t r = run(rm, Rule::Strict); r != kOk) return r;
  char srg[kPathSize];
  join_path(srg, dir, kSrgFile);
  if (!path_exists(srg)) return kOk;
  log("srg file exists- copying file: %s to %s\n", srg, slot_dir);
  Step cp("umask 022;cp % %/", srg, slot_dir);
  return run(cp, Rule::Strict);
}

// An earlier archive would bring back ascii configuration that staging no
// longer holds.
uint32_t remove_archive(uint32_t slot, uint16_t n, unsigned cat) {
  Step rm("/bin/rm -f %/%" STARTCFG_ARCHIVE_SUFFIX, flash_category_dir(cat, slot, n), kCategoryNames[cat]);
  return run(rm, Rule::Strict);
}

// The ascii archive names the staging entries one by one, leaving out the
// SRG file and its backups; each name reaches tar as a name after "--",
// shown and archived as it is (a leading '-' included), however many there
// are.
void archive_entries(Pipeline& p, uint32_t slot, uint16_t n, unsigned cat) {
  Pipeline::Task t = p.begin();
  if (!t) return;
  const char* c = kCategoryNames[cat];
  log("Copying compressed contents of %s directory separately so that we don't tar srg file along with it\n", c);
  char dir[kPathSize], slot_dir[kPathSize];
  copy_path(dir, staging_category_dir(cat, n));
  copy_path(slot_dir, flash_category_dir(cat, slot, n));
  Step& tar = t.step("umask 022; cd %; tar cvzf %/%" STARTCFG_ARCHIVE_SUFFIX "{ --no-unquote --} ", dir, slot_dir, c);

  char entry[kPathSize] = "";
  char name[kPathSize];
  bool listed = false;
  while (fileutil_next_get(dir, entry, sizeof entry, 0) == 0) {
    if (fileutil_is_special_path(entry) == 1) {
      log("filepath: %s is a special path- continue\n", entry);
      continue;
    }
    startcfg_filename_extract(dir, entry, name, sizeof name);
    log("filename extracted: %s\n", name);
    if (startcfg_save_leaves_out(name)) continue;
    log("we want to add file: %s to the tar list\n", name);
    tar.add(" %", word(name));
    listed = true;
  }
  if (listed) {
    log("files are present in %s dir to zip\n", c);
    log("executing command: %s\n", tar.text());
    std::move(t).start(Rule::Strict, "", tree_bytes(dir));
  } else {
    log("files are NOT present in %s dir- no need to zip\n", c);
    std::move(t).later([slot, n, cat] { return remove_archive(slot, n, cat); });
  }
  p.later([slot, n, cat] { return copy_srg_file(slot, n, cat); });
}

// A VDC other than 1 is stamped when its staging area is valid.
uint32_t stamp_vdc(uint32_t slot, uint16_t n) {
  return path_exists(get_ramfs_cfg_label_path(n)) ? startcfg_stamp(slot, n) : kOk;
}

// The VDC's steps in the order a save logs them; the archives run on the
// workers, the copies in place while they run, and the VDC's stamp once
// all before it have ended well.
void commit_vdc(Pipeline& p, uint32_t slot, uint16_t n) {
  char staging_root[kPathSize], slot_root[kPathSize];
  copy_path(staging_root, startcfg_get_ramfs_path(n));
  copy_path(slot_root, startcfg_slot_path(slot, n));
  // A snapshot cut short before its rename leaves its temporary file in
  // bin: it is no configuration, and the bin archive must not take it.
  remove_stale_snapshot_temps(startcfg_ramfs_bindir_get(n));
  archive_categories(p, staging_root, slot_root);
  for (unsigned c = 0; c < kCategoryCount; ++c)
    if (save_form(c) == STARTCFG_SAVE_COPY) p.later([slot, n, c] { return copy_category(slot, n, c); });
  p.later([slot, n] { return copy_dme_hash(slot, n); });
  for (unsigned c = 0; c < kCategoryCount; ++c)
    if (save_form(c) == STARTCFG_SAVE_ENTRIES) archive_entries(p, slot, n, c);
  if (n != 1) p.defer([slot, n] { return stamp_vdc(slot, n); });
}

}  // namespace

uint32_t commit_to_flash(uint32_t slot, uint16_t vdc, bool trial) {
  const VdcRange range(vdc);
  log("%s: Invoked for vdc %d begin %d end %d\n", kCommitOp, vdc, range.first(), range.last());
  if (uint32_t st = check_slot_and_vdc(kCommitOp, slot, vdc); st != kOk) return st;
  // Until this save completes, what it leaves in the slot is no
  // configuration, even where the slot's old label stays.
  if (uint32_t r = open_saved_trees(kCommitOp, slot, vdc); r != kOk) return r;
  {
    Pipeline p;
    for (uint16_t n : range) commit_vdc(p, slot, n);
    if (uint32_t r = p.finish(); r != kOk) return r;
  }
  // The record of what this save stored: a slot that a later save leaves
  // half written no longer matches it.
  if (uint32_t r = seal_saved_trees(kCommitOp, slot, vdc); r != kOk) return r;
  // The slot becomes current on trial, or not on trial whatever an earlier
  // save left in it: the trial file is part of what the stamp makes current.
  if (uint32_t r = write_trial_mark(kCommitOp, slot, trial ? TrialMark::Saved : TrialMark::None, false); r != kOk)
    return r;
  // What was written reaches flash before the stamp makes the slot current,
  // and the labels' new times right after.
  char slot_root[kPathSize];
  copy_path(slot_root, get_cfg_path(slot, 1));
  startcfg_sync_fs(slot_root);
  log("%s: before startcfg_stamp\n", kCommitOp);
  const uint32_t r = startcfg_stamp(slot, 1);
  startcfg_sync_fs(slot_root);
  return r;
}

}  // namespace startcfg

using namespace startcfg;

extern "C" uint32_t startcfg_cp_compressed_cfg_to_flash(uint32_t slot, uint16_t vdc) {
  return commit_to_flash(slot, vdc, false);
}

extern "C" uint32_t startcfg_cp_uncompress_cfg_to_flash(uint32_t slot, uint16_t vdc) {
  const char* const op = "startcfg_cp_uncompress_cfg_to_flash";
  log("%s: Invoked for vdc %d\n", op, vdc);
  if (uint32_t st = check_slot_and_vdc(op, slot, vdc); st != kOk) return st;
  for (uint16_t n : VdcRange(vdc)) {
    char staging_root[kPathSize], slot_root[kPathSize];
    copy_path(staging_root, startcfg_get_ramfs_path(n));
    copy_path(slot_root, startcfg_slot_path(slot, n));
    for (unsigned c = 0; c < kCategoryCount; ++c) {
      Step cp("cp -af %/% %", staging_root, kCategoryNames[c], slot_root);
      log("Executing %s\n", cp.text());
      if (uint32_t r = cp.execute(Rule::Strict, op); r != kOk) return r;
    }
  }
  return reseal_trees(op, slot, vdc);
}
