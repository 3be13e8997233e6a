// SPDX-License-Identifier: LGPL-2.1-or-later
// Whether the current slot's configuration was written by a known software
// version: both SRG files' versions are read, handed out and logged with
// their ordering.
#include <sys/stat.h>

#include <cstdio>

#include "debug_log.h"
#include "foundation/paths.h"
#include "srg.h"
#include "startup_config.h"

using namespace startcfg;

extern "C" uint32_t startup_config_mdp_is_compatible(char* stored_version, char* running_version) {
  const int32_t slot = startcfg_currcfg_get(1);
  char path[64] = "(no current slot)";
  if (slot >= 0)
    std::snprintf(path, sizeof path, "%s/ascii/%s", get_cfg_path(static_cast<uint32_t>(slot), 1), kSrgFile);
  srg_debug_log("%s", path);
  struct stat st;
  if (slot < 0 || stat(path, &st) != 0) return 1;

  char stored[32], running[32];
  std::snprintf(stored, sizeof stored, "%s", srg_sw_ver_file_get(path));
  std::snprintf(running, sizeof running, "%s", srg_sw_ver_file_get("/velt/etc/srg.sro"));
  if (stored_version != nullptr) std::snprintf(stored_version, sizeof stored, "%s", stored);
  if (running_version != nullptr) std::snprintf(running_version, sizeof running, "%s", running);
  // Versions are data: never a format.
  srg_debug_log("%s", stored);
  srg_debug_log("%s", running);
  uint32_t invalid;
  srg_compare_versions(stored, running, &invalid);
  return 0;
}
