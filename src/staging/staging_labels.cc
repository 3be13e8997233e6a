// SPDX-License-Identifier: LGPL-2.1-or-later
// Staging labels: a VDC's staging area is valid while its label exists.
#include <sys/stat.h>

#include <ctime>

#include "foundation/label_file.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/vdc_range.h"
#include "startup_config.h"

using namespace startcfg;

// Tests for and creates the label file that marks staging as valid. The test only stats the file,
// so neither its contents nor its times affect the answer.
extern "C" uint32_t is_startup_cfg_ramfs_valid(uint16_t vdc) {
  log("%s: Invoked for vdc %d\n", "is_startup_cfg_ramfs_valid", vdc);
  char label[kPathSize];
  join_path(label, startcfg_get_ramfs_path(vdc), kLabelFile);
  struct stat st;
  return stat(label, &st) == 0 ? 1 : 0;
}

extern "C" void startcfg_ramfs_label_add(uint16_t vdc) {
  // Read once, before the loop, so every label of the range is given the same time.
  const time_t now = time(nullptr);
  log("%s: Invoked for vdc %d\n", "startcfg_ramfs_label_add", vdc);
  if (!known_vdc(vdc)) {
    refuse_unknown_vdc("startcfg_ramfs_label_add", vdc);
    return;
  }
  for (uint16_t n : VdcRange(vdc)) {
    const char* label = get_ramfs_cfg_label_path(n);
    log("path of label file: %s\n", label);
    // A label that can't be created is passed over, and the remaining VDCs still get theirs; the
    // caller gets no status.
    if (!label_file_create(label)) continue;
    log("resetting timestamp in RAMFS partition for vdc %d\n", n);
    log("utime returned value: %d\n", label_file_set_times(label, now));
  }
  log("finished adding label to RAMFS partition\n");
}
