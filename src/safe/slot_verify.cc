// SPDX-License-Identifier: LGPL-2.1-or-later
// Checking that a slot holds one whole configuration before it is loaded,
// repaired from or overwritten.  A slot with a record is checked against
// it, file by file, without reading any archive through tar; a slot
// written before records (or by hand) has its labels and directories
// looked at and its archives read through tar, bounded in memory.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/grow.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/pipeline.h"
#include "foundation/status.h"
#include "foundation/step.h"
#include "foundation/vdc_range.h"
#include "record/record.h"
#include "safe.h"
#include "startup_config.h"

namespace startcfg {
namespace {

const char* const kVerifyOp = "startcfg_slot_verify";
const char* const kOpenSave = "a save began writing the slot and did not complete: what it left is no configuration";

// What tar may take to read an archive of a slot without a record (its
// own address space, and gzip's): a header that declares more is damage,
// not a reason to take the switch's memory.
constexpr unsigned kLegacyCheckKiB = 16 * 1024;

uint32_t damaged(uint32_t slot, const char* path, const char* why) {
  log("%s: slot %d is damaged: %s: %s\n", kVerifyOp, slot, path, why);
  return STARTCFG_ERR_DAMAGED;
}

// An archive the walk found: which task reads it.
struct Archive {
  uint16_t vdc;
  unsigned category;
};

void archive_path(char (&buf)[kPathSize], uint32_t slot, const Archive& a) {
  const char* c = kCategoryNames[a.category];
  format_path(buf, "%s/%s/%s" STARTCFG_ARCHIVE_SUFFIX, get_cfg_path(slot, a.vdc), c, c);
}

// The directories of the range, in walk order; each archive found is added
// to `archives`.  0, or the verdict on the first that is missing.
uint32_t check_trees(uint32_t slot, uint16_t vdc, Grow<Archive>& archives) {
  for (uint16_t n : VdcRange(vdc)) {
    char root[kPathSize];
    copy_path(root, get_cfg_path(slot, n));
    if (!is_directory(root)) return damaged(slot, root, "the tree of the vdc is missing");
    for (unsigned c = 0; c < kCategoryCount; ++c) {
      char dir[kPathSize], archive[kPathSize];
      join_path(dir, root, kCategoryNames[c]);
      if (!is_directory(dir)) return damaged(slot, dir, "the category directory is missing");
      format_path(archive, "%s/%s" STARTCFG_ARCHIVE_SUFFIX, dir, kCategoryNames[c]);
      struct stat st;
      if (stat(archive, &st) != 0) {
        if (errno == ENOENT) continue;
        return damaged(slot, archive, std::strerror(errno));
      }
      if (!S_ISREG(st.st_mode)) return damaged(slot, archive, "not a regular file");
      archives.push(Archive{n, c});
    }
  }
  return kOk;
}

// Every archive read whole by tar (one decompression each, tar's gzip), as
// many at once as the jobs allow, the larger first; the first that fails
// in walk order is named.
uint32_t read_archives(uint32_t slot, const Grow<Archive>& archives) {
  Pipeline p;
  for (std::size_t i = 0; i < archives.size(); ++i) {
    Pipeline::Task t = p.begin();
    if (!t) break;
    char archive[kPathSize];
    archive_path(archive, slot, archives[i]);
    struct stat st;
    const uint64_t bytes = stat(archive, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    t.step("tar{ --force-local} -tzf %", path(archive)).discard_output().memory_limit(kLegacyCheckKiB);
    std::move(t).start(Rule::Strict, "", bytes);
  }
  const uint32_t r = p.finish();
  if (r == kOk) return kOk;
  const std::size_t failed = p.failed_task();
  if (failed >= archives.size()) return r;  // no archive's task: a failure of the pipeline itself
  char archive[kPathSize];
  archive_path(archive, slot, archives[failed]);
  return damaged(slot, archive,
                 "the archive does not read whole (gzip CRC or length, tar structure, or a header larger than a "
                 "check may hold)");
}

// A slot without a record, judged as before records: its trees, and each
// archive read through tar.  A slot in which nothing is stored holds no
// configuration (it cannot be told from a slot no save ever completed in).
uint32_t verify_unrecorded(uint32_t slot, uint16_t vdc) {
  Grow<Archive> archives;
  if (uint32_t r = check_trees(slot, vdc, archives); r != kOk) return r;
  if (archives.failed()) {
    log("%s: system cmd buffer alloc failed \n", kVerifyOp);
    return STARTCFG_ERR_NOMEM;
  }
  if (archives.empty() && !stores_files(slot, vdc)) {
    char root[kPathSize];
    copy_path(root, get_cfg_path(slot, 1));
    return damaged(slot, root, "the slot holds no configuration: it has a label but no record and no stored file");
  }
  return read_archives(slot, archives);
}

// One tree of a recorded slot as the check sees it: its record (VDC 1's is
// the slot's), what was found in it, and a fault of its record, if any.
struct TreeCheck {
  uint16_t vdc = 0;
  Record own;
  Record found;
  const char* fault = nullptr;  // why its record is not the one the configuration names
  char why[128] = "";
};

// The tree's record, read and matched against the save the configuration
// names for it; on a fault, `t.fault` says what is wrong.  0, or the
// status of a failure to read or of memory.
uint32_t read_tree_record(uint32_t slot, const Record& first, const RecordedVdc& listed, TreeCheck& t) {
  if (t.vdc != 1) {
    switch (read_record(slot, t.vdc, t.own, t.why)) {
      case RecordRead::Ok:
        break;
      case RecordRead::Missing:
        t.fault = "the record of the vdc's tree is missing";
        return kOk;
      case RecordRead::Open:
        t.fault = kOpenSave;
        return kOk;
      case RecordRead::NoMemory:
        return STARTCFG_ERR_NOMEM;
      default:
        t.fault = t.why;
        return kOk;
    }
  }
  const Record& r = t.vdc == 1 ? first : t.own;
  if (std::strcmp(r.save.text, listed.save.text) != 0)
    t.fault = "the record is of another save than the one the slot's configuration names";
  return kOk;
}

// The trees of the range that the configuration names, each against its
// record; every file hashed at once, on the jobs' threads.  The first
// mismatch in walk order is named.
uint32_t verify_recorded(uint32_t slot, uint16_t vdc, const Record& first, FileVisitor visit, void* context) {
  const VdcRange range(vdc);
  const std::size_t most = range.last() >= range.first() ? range.last() - range.first() + 1u : 0u;
  TreeCheck* trees = most == 0 ? nullptr : new (std::nothrow) TreeCheck[most];
  if (most != 0 && trees == nullptr) return STARTCFG_ERR_NOMEM;
  std::size_t count = 0;
  Grow<HashTree> hash;
  uint32_t st = kOk;
  for (uint16_t n : range) {
    const RecordedVdc* listed = first.find_vdc(n);
    if (listed == nullptr) {
      if (vdc == 0) continue;
      char root[kPathSize];
      copy_path(root, get_cfg_path(slot, n));
      st = damaged(slot, root,
                   "the vdc's tree is not part of the slot's configuration (the last save did not write it)");
      break;
    }
    TreeCheck& t = trees[count++];
    t.vdc = n;
    if (st = read_tree_record(slot, first, *listed, t); st != kOk) break;
    if (t.fault != nullptr) {
      if (visit == nullptr) break;  // the trees before it may still hold an earlier mismatch
      continue;
    }
    if (st = scan_tree(kVerifyOp, slot, n, t.found); st != kOk) break;
    hash.push(HashTree{slot, n, &t.found});
  }
  if (st == kOk && hash.failed()) st = STARTCFG_ERR_NOMEM;
  if (st == kOk) st = hash_trees(kVerifyOp, hash.data(), hash.size());
  for (std::size_t i = 0; st == kOk && i < count; ++i) {
    TreeCheck& t = trees[i];
    char at[kPathSize];
    if (t.fault != nullptr) {
      record_path(at, slot, t.vdc);
      st = damaged(slot, at, t.fault);
    } else if (compare_tree(slot, t.vdc, t.vdc == 1 ? first : t.own, t.found, at, visit, context) != kOk) {
      log("%s: slot %d is damaged: %s\n", kVerifyOp, slot, at);
      st = STARTCFG_ERR_DAMAGED;
    }
    if (st == STARTCFG_ERR_DAMAGED && visit != nullptr) {
      // Every tree is still visited; the first mismatch stays the verdict.
      for (std::size_t k = i + 1; k < count; ++k) {
        if (trees[k].fault != nullptr) continue;
        compare_tree(slot, trees[k].vdc, trees[k].vdc == 1 ? first : trees[k].own, trees[k].found, at, visit, context);
      }
    }
  }
  delete[] trees;
  return st;
}

// Whether a tree other than VDC 1's has a record: then the slot was
// written with records, and VDC 1's cannot be missing from it.
bool other_tree_recorded(uint32_t slot) {
  for (uint16_t n : VdcRange(0)) {
    char path[kPathSize];
    record_path(path, slot, n);
    if (n != 1 && path_exists(path)) return true;
  }
  return false;
}

}  // namespace

uint32_t check_slot(uint32_t slot, uint16_t vdc, SlotHolds* holds, FileVisitor visit, void* context) {
  log("%s: Invoked for slot %d vdc %d\n", kVerifyOp, slot, vdc);
  if (holds != nullptr) *holds = SlotHolds::NoLabel;
  if (uint32_t st = check_slot_and_vdc(kVerifyOp, slot, vdc); st != kOk) return st;
  const char* label = startcfg_label_path_get(slot, 1);
  if (!path_exists(label)) {
    char copy[kPathSize];
    copy_path(copy, label);
    return damaged(slot, copy, "the slot holds no label: no configuration was saved in it whole");
  }
  Record first;
  char path[kPathSize], why[128];
  record_path(path, slot, 1);
  switch (read_record(slot, 1, first, why)) {
    case RecordRead::Ok:
      if (holds != nullptr) *holds = SlotHolds::Recorded;
      return verify_recorded(slot, vdc, first, visit, context);
    case RecordRead::Missing: {
      if (other_tree_recorded(slot)) {
        if (holds != nullptr) *holds = SlotHolds::Recorded;
        return damaged(slot, path, "the slot's record is missing, and records of its other vdc trees are there");
      }
      if (holds != nullptr) *holds = stores_files(slot, 0) ? SlotHolds::Unrecorded : SlotHolds::Nothing;
      return verify_unrecorded(slot, vdc);
    }
    case RecordRead::Open:
      if (holds != nullptr) *holds = SlotHolds::Recorded;
      return damaged(slot, path, kOpenSave);
    case RecordRead::NoMemory:
      return STARTCFG_ERR_NOMEM;
    default:
      if (holds != nullptr) *holds = SlotHolds::Recorded;
      return damaged(slot, path, why);
  }
}

uint32_t verify_slot(uint32_t slot, uint16_t vdc) { return check_slot(slot, vdc, nullptr, nullptr, nullptr); }

}  // namespace startcfg

using namespace startcfg;

namespace {

struct ReportContext {
  startcfg_file_visitor visit;
  void* context;
};

void report_file(const FileReport& f, void* context) {
  const auto* c = static_cast<const ReportContext*>(context);
  c->visit(c->context, f.vdc, kCategoryNames[f.category], f.name, static_cast<uint32_t>(f.state));
}

}  // namespace

extern "C" uint32_t startcfg_slot_verify(uint32_t slot, uint16_t vdc) { return verify_slot(slot, vdc); }

extern "C" uint32_t startcfg_slot_report(uint32_t slot, uint16_t vdc, uint32_t* holds, startcfg_file_visitor visit,
                                         void* context) {
  SlotHolds h;
  ReportContext c{visit, context};
  const uint32_t r = check_slot(slot, vdc, &h, visit != nullptr ? report_file : nullptr, &c);
  if (holds != nullptr) *holds = static_cast<uint32_t>(h);
  return r;
}
