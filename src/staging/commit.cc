// Saving the staging area into a slot: per-category archives, boot
// uncompressed, the ascii archive without the SRG file (kept beside it),
// the DME hash file, then the stamps that make the slot current.
#include <sys/stat.h>

#include <cstring>

#include "fileutil.h"
#include "foundation/command.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/runner.h"
#include "foundation/status.h"
#include "foundation/sync.h"
#include "foundation/vdc_range.h"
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

// Every command of the commit is composed in a 1024-byte line of its own.
class CommitLine {
 public:
  CommitLine() : cmd_(buf_, sizeof buf_) {}
  Command& operator*() { return cmd_; }
  Command* operator->() { return &cmd_; }
  // Logs the line and runs it.
  uint32_t run(Rule rule) {
    announce();
    return execute(cmd_, rule, kCommitOp);
  }
  // Logs the line and runs the program it amounts to without a shell.
  uint32_t run_direct(const char* dir, mode_t mask, char* const argv[], Rule rule) {
    announce();
    return execute_direct(cmd_, dir, mask, argv, rule, kCommitOp);
  }

 private:
  void announce() const {
    if (cmd_.fits()) log("executing command: %s\n", cmd_.c_str());
  }

  char buf_[kSharedCommandSize];
  Command cmd_;
};

uint32_t archive_categories(const char* staging_root, const char* slot_root) {
  for (unsigned i = 0; i < kCategoryCount; ++i) {
    const char* c = kCategoryNames[i];
    log("count %d %s begin\n", i, c);
    if (std::strncmp(c, "boot", 4) != 0 && std::strncmp(c, "ascii", 5) != 0) {
      CommitLine line;
      line->append("umask 022; cd %s/%s; tar cvzf %s/%s/%s_cfg.tar.gz .", staging_root, c, slot_root, c, c);
      char dir[kPathSize], archive[kPathSize];
      format_path(dir, "%s/%s", staging_root, c);
      format_path(archive, "%s/%s/%s_cfg.tar.gz", slot_root, c, c);
      char tar[] = "tar", mode[] = "cvzf", here[] = ".";
      char* argv[] = {tar, mode, archive, here, nullptr};
      if (uint32_t r = line.run_direct(dir, 022, argv, Rule::Strict); r != kOk) return r;
      log("count %d %s before sync\n", i, c);
      log("count %d %s after sync\n", i, c);
    }
    log("count %d %s end\n", i, c);
  }
  return kOk;
}

// Boot is copied file by file, so the slot's earlier files go first:
// otherwise a boot file deleted from staging would come back on the next
// load.
uint32_t copy_boot(uint32_t slot, uint16_t n) {
  log("Copying uncompressed contents of boot directory since this directory is never compressed\n");
  char slot_boot[kPathSize];
  copy_path(slot_boot, startcfg_bootdir_get(slot, n));
  CommitLine clear;
  clear->append("/bin/rm -rf %s/*", slot_boot);
  if (uint32_t r = clear.run(Rule::Strict); r != kOk) return r;
  CommitLine line;
  line->append("cd %s; cp -af %s/* %s/; chmod -R go-w %s/", slot_boot, startcfg_ramfs_bootdir_get(n), slot_boot,
               slot_boot);
  line.run(Rule::LoggedOnly);
  log("before sync of boot to startup\n");
  return kOk;
}

void copy_dme_hash(uint32_t slot, uint16_t n) {
  log("Copying uncompressed contents of DME directory\n");
  CommitLine line;
  line->append("cp -af %s %s", kDmeHashFile, startcfg_dme_get(slot, n));
  line.run(Rule::LoggedOnly);
}

// The ascii archive names the staging entries one by one, leaving out the
// SRG file and its backups; the names are quoted, and a list that does not
// fit the line is refused rather than cut.
uint32_t archive_ascii(uint32_t slot, uint16_t n) {
  log("Copying compressed contents of ascii directory separately so that we don't tar srg file along with it\n");
  char dir[kPathSize], slot_ascii[kPathSize];
  copy_path(dir, startcfg_ramfs_asciidir_get(n));
  copy_path(slot_ascii, startcfg_asciidir_get(slot, n));
  CommitLine line;
  line->append("umask 022; cd %s; tar cvzf %s/ascii_cfg.tar.gz ", dir, slot_ascii);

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
    if (std::strncmp(name, kSrgFile, std::strlen(kSrgFile)) == 0) continue;
    log("we want to add file: %s to the tar list\n", name);
    line->append(" ");
    line->append_tar_member(name);
    listed = true;
  }
  if (listed) {
    log("files are present in ascii dir to zip\n");
    if (uint32_t r = line.run(Rule::Strict); r != kOk) return r;
  } else {
    log("files are NOT present in ascii dir- no need to zip\n");
    // An earlier archive would bring back ascii configuration that staging
    // no longer holds.
    CommitLine rm;
    rm->append("/bin/rm -f %s/ascii_cfg.tar.gz", slot_ascii);
    if (uint32_t r = rm.run(Rule::Strict); r != kOk) return r;
  }

  // The slot's earlier SRG file goes first: without one in staging it
  // would name the wrong version, and cp would keep its mode otherwise.
  CommitLine rm;
  rm->append("/bin/rm -f %s/%s", slot_ascii, kSrgFile);
  if (uint32_t r = rm.run(Rule::Strict); r != kOk) return r;
  char srg[kPathSize];
  join_path(srg, dir, kSrgFile);
  if (!path_exists(srg)) return kOk;
  log("srg file exists- copying file: %s to %s\n", srg, slot_ascii);
  CommitLine cp;
  cp->append("umask 022;cp %s %s/", srg, slot_ascii);
  return cp.run(Rule::Strict);
}

uint32_t commit_vdc(uint32_t slot, uint16_t n) {
  char staging_root[kPathSize], slot_root[kPathSize];
  copy_path(staging_root, startcfg_get_ramfs_path(n));
  copy_path(slot_root, startcfg_slot_path(slot, n));
  if (uint32_t r = archive_categories(staging_root, slot_root); r != kOk) return r;
  if (uint32_t r = copy_boot(slot, n); r != kOk) return r;
  copy_dme_hash(slot, n);
  if (uint32_t r = archive_ascii(slot, n); r != kOk) return r;
  if (n != 1 && path_exists(get_ramfs_cfg_label_path(n))) return startcfg_stamp(slot, n);
  return kOk;
}

}  // namespace
}  // namespace startcfg

using namespace startcfg;

extern "C" uint32_t startcfg_cp_compressed_cfg_to_flash(uint32_t slot, uint16_t vdc) {
  const VdcRange range(vdc);
  log("%s: Invoked for vdc %d begin %d end %d\n", kCommitOp, vdc, range.first(), range.last());
  if (uint32_t st = check_slot_and_vdc(kCommitOp, slot, vdc); st != kOk) return st;
  for (uint16_t n : range) {
    if (uint32_t r = commit_vdc(slot, n); r != kOk) return r;
  }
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

extern "C" uint32_t startcfg_cp_uncompress_cfg_to_flash(uint32_t slot, uint16_t vdc) {
  const char* const op = "startcfg_cp_uncompress_cfg_to_flash";
  log("%s: Invoked for vdc %d\n", op, vdc);
  if (uint32_t st = check_slot_and_vdc(op, slot, vdc); st != kOk) return st;
  for (uint16_t n : VdcRange(vdc)) {
    char staging_root[kPathSize], slot_root[kPathSize];
    copy_path(staging_root, startcfg_get_ramfs_path(n));
    copy_path(slot_root, startcfg_slot_path(slot, n));
    for (unsigned c = 0; c < kCategoryCount; ++c) {
      Command cmd = Command::shared();
      cmd.append("cp -af %s/%s %s", staging_root, kCategoryNames[c], slot_root);
      log("Executing %s\n", cmd.c_str());
      if (uint32_t r = execute(cmd, Rule::Strict, op); r != kOk) return r;
    }
  }
  return kOk;
}
