// SPDX-License-Identifier: LGPL-2.1-or-later
// Whether a VDC's staging area holds binary or ASCII configuration.
#include <sys/stat.h>

#include "fileutil.h"
#include "foundation/paths.h"
#include "startup_config.h"

using namespace startcfg;

// Answers 1 or 0 from what is on disk: binary configuration counts as present at the first entry
// of the bin directory that is not a special path, ASCII configuration only when system.cfg can be
// statted.
extern "C" uint32_t startcfg_is_binary_config_present(uint16_t vdc) {
  char dir[kPathSize];
  copy_path(dir, startcfg_ramfs_bindir_get(vdc));
  char entry[kPathSize] = "";
  while (fileutil_next_get(dir, entry, sizeof entry, 0) == 0)
    if (fileutil_is_special_path(entry) == 0) return 1;
  return 0;
}

extern "C" uint32_t startcfg_is_ascii_config_present(uint16_t vdc) {
  char path[kPathSize];
  join_path(path, startcfg_ramfs_asciidir_get(vdc), "system.cfg");
  struct stat st;
  return stat(path, &st) == 0 ? 1 : 0;
}
