// SPDX-License-Identifier: LGPL-2.1-or-later
#include "paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "log.h"
#include "startup_config.h"
#include "unique.h"

// The four exported path buffers.
extern "C" {
// Builds the paths of the storage layout from a slot, a VDC number and a category, and holds a few
// checks on paths. The builders print into static buffers through build and return a pointer into
// them, so a result lasts until the next call that fills the same buffer, and threads calling at
// once would overwrite each other. Builders nest: flash_category_dir goes through get_cfg_path and
// startcfg_slot_path, and refills their buffers too. VDC 1 gets the plain root, other numbers a
// vdc_N part.
char startcfg_path_buffer[startcfg::kPathSize];
char ramfs_path_buffer[startcfg::kPathSize];
char lnx_lock_path_buffer[startcfg::kPathSize];
char system_files_root_dir_path_buffer[startcfg::kPathSize];
}

namespace startcfg {

#define STARTCFG_CATEGORY_NAME_(id, name, form, erased) name,
// Each table row expands to its name and a comma, which leaves the closing null in the last of the
// kCategoryCount + 1 places.
const char* const kCategoryNames[kCategoryCount + 1] = {STARTCFG_CATEGORY_TABLE(STARTCFG_CATEGORY_NAME_) nullptr};
#undef STARTCFG_CATEGORY_NAME_

namespace {
const char* const kSlotNames[kSlotCount] = {"0", "1"};

// One formatted print into a builder's buffer, cut at 511 characters.
__attribute__((format(printf, 2, 3))) char* build(char (&buf)[kPathSize], const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Each category getter has a buffer of its own.
char g_flash_dirs[kCategoryCount][kPathSize];
// Apart from the flash rows, so that both directories of one category can be held together; asking
// for the same category with another VDC overwrites the earlier path.
char g_staging_dirs[kCategoryCount][kPathSize];
char g_cfg_path[kPathSize];
char g_label_path[kPathSize];
char g_ramfs_label_path[kPathSize];
}  // namespace

bool path_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

bool readable_from(const char* dir, const char* path) {
  if (path[0] == '/') return access(path, R_OK) == 0;
  UniqueFd d(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // faccessat resolves the name from the open directory: "/a" and "b/c" test "/a/b/c", and the
  // process's working directory stays as it is.
  return d && faccessat(d.get(), path, R_OK, 0) == 0;
}

bool is_directory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool format_path(char (&buf)[kPathSize], const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf answers the full text's length without its terminator: 511 still fits the 512 bytes,
  // 512 was cut; a negative answer is a failed print.
  return n >= 0 && static_cast<std::size_t>(n) < sizeof buf;
}

void copy_path(char (&buf)[kPathSize], const char* path) { format_path(buf, "%s", path); }

bool join_path(char (&buf)[kPathSize], const char* dir, const char* name) {
  return format_path(buf, "%s/%s", dir, name);
}

char* startcfg_slot_path(uint32_t slot, uint16_t vdc) {
  if (vdc == 1) return build(startcfg_path_buffer, "%s/%s", kFlashRoot, kSlotNames[slot]);
  // Slot 1 with VDC 3 gives "/mnt/cfg/1/vdc_3".
  return build(startcfg_path_buffer, "%s/%s/vdc_%d", kFlashRoot, kSlotNames[slot], vdc);
}

char* startcfg_label_path_get(uint32_t slot, uint16_t vdc) {
  if (!valid_slot(slot)) return nullptr;
  // The slot path sits in startcfg_path_buffer, so the label needs another buffer: vsnprintf must
  // not print a string over itself.
  return build(g_label_path, "%s/%s", startcfg_slot_path(slot, vdc), kLabelFile);
}

char* get_ramfs_cfg_label_path(uint16_t vdc) {
  char* p = build(g_ramfs_label_path, "%s/%s", startcfg_get_ramfs_path(vdc), kLabelFile);
  log("%s: returning cfg label path: %s\n", "get_ramfs_cfg_label_path", p);
  return p;
}

// The slot is checked by get_cfg_path, the category is not: it indexes two tables and must be
// below kCategoryCount.
char* flash_category_dir(unsigned cat, uint32_t slot, uint16_t vdc) {
  const char* root = get_cfg_path(slot, vdc);
  if (root == nullptr) return nullptr;
  return build(g_flash_dirs[cat], "%s/%s", root, kCategoryNames[cat]);
}

char* staging_category_dir(unsigned cat, uint16_t vdc) {
  return build(g_staging_dirs[cat], "%s/%s", startcfg_get_ramfs_path(vdc), kCategoryNames[cat]);
}

}  // namespace startcfg

using namespace startcfg;

extern "C" {

char* get_cfg_path(uint32_t slot, uint16_t vdc) {
  if (!valid_slot(slot)) return nullptr;
  // Copied out of startcfg_path_buffer, so a later label lookup does not change this result.
  return build(g_cfg_path, "%s", startcfg_slot_path(slot, vdc));
}

char* startcfg_logdir_get(uint32_t slot, uint16_t vdc) { return flash_category_dir(kLog, slot, vdc); }
char* startcfg_bindir_get(uint32_t slot, uint16_t vdc) { return flash_category_dir(kBin, slot, vdc); }
char* startcfg_lnxdir_get(uint32_t slot, uint16_t vdc) { return flash_category_dir(kLinux, slot, vdc); }
char* startcfg_bootdir_get(uint32_t slot, uint16_t vdc) { return flash_category_dir(kBoot, slot, vdc); }
char* startcfg_asciidir_get(uint32_t slot, uint16_t vdc) { return flash_category_dir(kAscii, slot, vdc); }
char* startcfg_debugdir_get(uint32_t slot, uint16_t vdc) { return flash_category_dir(kDebug, slot, vdc); }
char* startcfg_licensedir_get(uint32_t slot, uint16_t vdc) { return flash_category_dir(kLicenses, slot, vdc); }
char* startcfg_noerasedir_get(uint32_t slot, uint16_t vdc) { return flash_category_dir(kNoErase, slot, vdc); }
char* startcfg_dme_get(uint32_t slot, uint16_t vdc) { return flash_category_dir(kDme, slot, vdc); }

char* startcfg_get_ramfs_path(uint16_t vdc) {
  if (vdc == 1) return build(ramfs_path_buffer, "%s", kStagingRoot);
  return build(ramfs_path_buffer, "%s/vdc_%d", kStagingRoot, vdc);
}

char* startcfg_ramfs_logdir_get(uint16_t vdc) { return staging_category_dir(kLog, vdc); }
char* startcfg_ramfs_bindir_get(uint16_t vdc) { return staging_category_dir(kBin, vdc); }
char* startcfg_ramfs_lnxdir_get(uint16_t vdc) { return staging_category_dir(kLinux, vdc); }
char* startcfg_ramfs_bootdir_get(uint16_t vdc) { return staging_category_dir(kBoot, vdc); }
char* startcfg_ramfs_asciidir_get(uint16_t vdc) { return staging_category_dir(kAscii, vdc); }
char* startcfg_ramfs_debugdir_get(uint16_t vdc) { return staging_category_dir(kDebug, vdc); }
char* startcfg_ramfs_licensedir_get(uint16_t vdc) { return staging_category_dir(kLicenses, vdc); }
char* startcfg_ramfs_noerasedir_get(uint16_t vdc) { return staging_category_dir(kNoErase, vdc); }

char* STARTCFG_LCK_PATH_VDC(uint16_t vdc) {
  if (vdc == 1) return build(lnx_lock_path_buffer, "%s", kDefaultLockFile);
  // The lock file's name starts with its own '/', so VDC 2 gives "/vdc_2/velt/etc/sysmgr.lock".
  return build(lnx_lock_path_buffer, "/vdc_%d%s", vdc, kDefaultLockFile);
}

char* system_files_root_dir(uint16_t vdc) {
  if (vdc == 1) return build(system_files_root_dir_path_buffer, "%s", "/");
  // Both forms end in '/', so a relative name can follow directly.
  return build(system_files_root_dir_path_buffer, "/vdc_%d/", vdc);
}

}  // extern "C"
