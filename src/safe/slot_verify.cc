// Checking that a slot holds a whole configuration before it is loaded,
// repaired from or overwritten: the labels and directories by looking, the
// archives by reading each one through tar, on the configured jobs.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "foundation/grow.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/pipeline.h"
#include "foundation/status.h"
#include "foundation/step.h"
#include "foundation/vdc_range.h"
#include "safe.h"
#include "startup_config.h"

namespace startcfg {
namespace {

const char* const kVerifyOp = "startcfg_slot_verify";

uint32_t damaged(uint32_t slot, const char* path, const char* why) {
  log("%s: slot %d is damaged: %s: %s\n", kVerifyOp, slot, path, why);
  return STARTCFG_ERR_DAMAGED;
}

bool is_directory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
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
    t.step("tar{ --force-local} -tzf %", path(archive)).discard_output();
    std::move(t).start(Rule::Strict, "", bytes);
  }
  const uint32_t r = p.finish();
  if (r == kOk) return kOk;
  const std::size_t failed = p.failed_task();
  if (failed >= archives.size()) return r;  // no archive's task: a failure of the pipeline itself
  char archive[kPathSize];
  archive_path(archive, slot, archives[failed]);
  return damaged(slot, archive, "the archive does not read whole (gzip CRC or length, or tar structure)");
}

}  // namespace

uint32_t verify_slot(uint32_t slot, uint16_t vdc) {
  log("%s: Invoked for slot %d vdc %d\n", kVerifyOp, slot, vdc);
  if (uint32_t st = check_slot_and_vdc(kVerifyOp, slot, vdc); st != kOk) return st;
  const char* label = startcfg_label_path_get(slot, 1);
  if (!path_exists(label)) {
    char copy[kPathSize];
    copy_path(copy, label);
    return damaged(slot, copy, "the slot holds no label: no configuration was saved in it whole");
  }
  Grow<Archive> archives;
  if (uint32_t r = check_trees(slot, vdc, archives); r != kOk) return r;
  if (archives.failed()) {
    log("%s: system cmd buffer alloc failed \n", kVerifyOp);
    return STARTCFG_ERR_NOMEM;
  }
  return read_archives(slot, archives);
}

}  // namespace startcfg

extern "C" uint32_t startcfg_slot_verify(uint32_t slot, uint16_t vdc) { return startcfg::verify_slot(slot, vdc); }
