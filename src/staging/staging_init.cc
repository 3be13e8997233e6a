// SPDX-License-Identifier: LGPL-2.1-or-later
// Staging area set-up and clearing; suspended VDCs keep their trees.
#include <unistd.h>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/runner.h"
#include "foundation/state.h"
#include "foundation/status.h"
#include "foundation/step.h"
#include "foundation/sync.h"
#include "foundation/vdc_range.h"
#include "staging.h"
#include "startup_config.h"

namespace startcfg {

// Empties staging trees and rebuilds their category directories. Clearing takes two passes over
// the range: the first removes contents, the second recreates and flushes the directories of each
// VDC that is not suspended. A failure in either pass ends the call with that status, leaving
// later VDCs untouched by that pass.
uint32_t init_ramfs_startup_cfg(uint16_t vdc) {
  const char* const op = "init_ramfs_startup_cfg";
  log("%s: Invoked for vdc %d\n", op, vdc);
  return Step("mkdir -p -m 777").add_category_dirs(startcfg_get_ramfs_path(vdc)).execute(Rule::Strict, op);
}

uint32_t startcfg_clear_ramfs_default_vdc_cfg() {
  const char* const op = "startcfg_clear_ramfs_default_vdc_cfg";
  Step rm_dirs("/bin/rm -rf");
  if (uint32_t st = rm_dirs.add_category_dirs(startcfg_get_ramfs_path(1)).execute(Rule::RunOnly, op); st != kOk)
    return st;
  return Step("/bin/rm -f %", get_ramfs_cfg_label_path(1)).execute(Rule::Strict, op);
}

}  // namespace startcfg

using namespace startcfg;

extern "C" uint32_t startcfg_clear_ramfs_cfg(uint16_t vdc) {
  const char* const op = "startcfg_clear_ramfs_cfg";
  log("%s: Invoked for vdc %d\n", op, vdc);
  if (!known_vdc(vdc)) return refuse_unknown_vdc(op, vdc);
  const VdcRange range(vdc);

  // VDC 1 passed alone is emptied whatever its flag says.
  if (vdc == 1) {
    if (uint32_t st = startcfg_clear_ramfs_default_vdc_cfg(); st != kOk) return st;
  } else {
    for (uint16_t n : range) {
      uint32_t st = kOk;
      if (startup_config_is_suspended_vdc(n)) {
        log("%s: vdc %d is suspended, keep cfs in ramfs\n", op, n);
      } else if (n == 1) {
        // The vdc_<n> trees lie inside VDC 1's root, so a wildcard there would take the other
        // VDCs' trees too, even suspended ones.
        st = startcfg_clear_ramfs_default_vdc_cfg();
      } else {
        st = Step("rm -rf %/*", startcfg_get_ramfs_path(n)).execute(Rule::Strict, op);
      }
      // Stopping here skips the second pass, so VDCs already cleared stay without their category
      // directories until a later call succeeds.
      if (st != kOk) return st;
    }
  }

  for (uint16_t n : range) {
    if (startup_config_is_suspended_vdc(n)) {
      log("%s: vdc %d is suspended, do not init ramfs\n", op, n);
      continue;
    }
    if (uint32_t st = init_ramfs_startup_cfg(n); st != kOk) {
      // Directories already made for earlier VDCs of the range are flushed before the error is
      // returned.
      sync();
      return st;
    }
    char root[kPathSize];
    copy_path(root, startcfg_get_ramfs_path(n));
    startcfg_sync_path(root);
  }
  sync();
  return kOk;
}
