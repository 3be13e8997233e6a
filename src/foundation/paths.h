// SPDX-License-Identifier: LGPL-2.1-or-later
// The storage layout: slot and staging trees, category directories, label
// files, lock files and system files roots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "startup_config_layout.h"

namespace startcfg {

inline constexpr uint32_t kSlotCount = 2;
inline constexpr std::size_t kPathSize = 512;
inline constexpr const char* kFlashRoot = "/mnt/cfg";
inline constexpr const char* kStagingRoot = "/var/sysmgr/startup-cfg";
inline constexpr const char* kLabelFile = STARTCFG_LABEL_FILE;
inline constexpr const char* kSrgFile = STARTCFG_SRG_FILE;
inline constexpr const char* kLinuxFilesArchive = STARTCFG_LINUX_FILES_ARCHIVE;
inline constexpr const char* kDefaultLockFile = "/velt/etc/sysmgr.lock";

// Categories, in the order every walk over them follows: the public
// table's (startup_config_layout.h), by the names the library uses.
enum Category : unsigned {
  kLog = STARTCFG_CATEGORY_LOG,
  kBin = STARTCFG_CATEGORY_BIN,
  kLinux = STARTCFG_CATEGORY_LINUX,
  kBoot = STARTCFG_CATEGORY_BOOT,
  kAscii = STARTCFG_CATEGORY_ASCII,
  kDebug = STARTCFG_CATEGORY_DEBUG,
  kLicenses = STARTCFG_CATEGORY_LICENSES,
  kNoErase = STARTCFG_CATEGORY_NO_ERASE,
  kDme = STARTCFG_CATEGORY_DME,
  kCategoryCount = STARTCFG_CATEGORY_COUNT
};

// The subdirectory table: category names by number, ended by a null entry.
extern const char* const kCategoryNames[kCategoryCount + 1];

// The categories a full write erase empties: all but boot, licenses and
// no-erase.
inline bool is_nonboot_category(unsigned c) { return startcfg_category_write_erased(c) != 0; }

// How a save stores the category.
inline startcfg_save_form save_form(unsigned c) { return startcfg_category_save_form(c); }

inline bool valid_slot(uint32_t slot) { return slot < kSlotCount; }

// Slot root of (slot, vdc) into startcfg_path_buffer; the slot is not checked.
char* startcfg_slot_path(uint32_t slot, uint16_t vdc);
// "<slot root>/cfglabel.sysmgr"; null for a bad slot.
char* startcfg_label_path_get(uint32_t slot, uint16_t vdc);
// "<staging root>/cfglabel.sysmgr"; logs the path it returns.
char* get_ramfs_cfg_label_path(uint16_t vdc);

// Category directories by number, for the walks over the table.
char* flash_category_dir(unsigned cat, uint32_t slot, uint16_t vdc);
char* staging_category_dir(unsigned cat, uint16_t vdc);

// A copy of a path builder's result, cut at 511 characters, so that the
// next builder call cannot change it.
void copy_path(char (&buf)[kPathSize], const char* path);

// True when the path's status can be read.
bool path_exists(const char* path);

// True when `path` is a directory (symbolic links followed).
bool is_directory(const char* path);

// True when `path` is readable as a tool started in `dir` sees it: a
// relative path counts from `dir`.  Otherwise false, with errno set.
bool readable_from(const char* dir, const char* path);

// A formatted path into `buf`, cut at 511 characters; true when not cut.
bool format_path(char (&buf)[kPathSize], const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// "%s/%s" of a directory and a file name into `buf`, cut at 511 characters.
// True when it was not cut.
bool join_path(char (&buf)[kPathSize], const char* dir, const char* name);

}  // namespace startcfg
