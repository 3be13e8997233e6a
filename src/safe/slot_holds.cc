// SPDX-License-Identifier: LGPL-2.1-or-later
// What a slot holds, without checking it: the cheap questions the load and
// the save ask before they decide which slot is a configuration.
#include <dirent.h>

#include <cstring>

#include "foundation/paths.h"
#include "foundation/vdc_range.h"
#include "record/record.h"
#include "safe.h"
#include "startup_config.h"

namespace startcfg {
namespace {

bool has_entries(const char* dir) {
  DIR* d = opendir(dir);
  if (d == nullptr) return false;
  bool found = false;
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

bool stores_files(uint32_t slot, uint16_t vdc) {
  for (uint16_t n : VdcRange(vdc)) {
    for (unsigned c = 0; c < kCategoryCount; ++c) {
      char dir[kPathSize];
      copy_path(dir, flash_category_dir(c, slot, n));
      if (has_entries(dir)) return true;
    }
  }
  return false;
}

bool holds_vdc(uint32_t slot, uint16_t vdc) {
  if (!path_exists(startcfg_label_path_get(slot, 1)) || !path_exists(startcfg_label_path_get(slot, vdc))) return false;
  Record first;
  char why[128];
  switch (read_record(slot, 1, first, why)) {
    case RecordRead::Missing:
      return true;
    case RecordRead::Ok:
      return first.find_vdc(vdc) != nullptr;
    default:
      return true;  // a damaged record: the check says so; the tree is not given up for it
  }
}

bool holds_configuration(uint32_t slot) {
  if (!path_exists(startcfg_label_path_get(slot, 1))) return false;
  char record[kPathSize];
  record_path(record, slot, 1);
  return path_exists(record) || stores_files(slot, 0);
}

}  // namespace startcfg
