// SPDX-License-Identifier: LGPL-2.1-or-later
// Write erases in the staging area: categories emptied in place.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/runner.h"
#include "foundation/status.h"
#include "foundation/step.h"
#include "foundation/vdc_range.h"
#include "platform_utils.h"
#include "staging.h"
#include "startup_config.h"

namespace startcfg {
namespace {

// Below this much memory (decimal 5 GB) a card of the zorv family has its
// DME CMOS flag cleared by the platform tool.
constexpr int64_t kZorvMemoryThreshold = 5000000000LL;

void clear_zorv_dme_flag() {
  if (libutils_is_card_zorv() == 0) return;
  const int64_t pages = sysconf(_SC_PHYS_PAGES);
  const int64_t page_size = sysconf(_SC_PAGESIZE);
  // Run as the platform expects: the process's own streams; its result,
  // even that it could not run, is not looked at and logs nothing.
  if (pages * page_size < kZorvMemoryThreshold)
    Step("/veltboot/bin/cmosio -w dme 0").execute_system(Rule::ErrnoQuiet, "startcfg_ramfs_write_erase");
}

uint32_t erase_staging_category(const char* op, uint16_t vdc, unsigned cat) {
  log("%s: Invoked for vdc %d\n", op, vdc);
  if (!known_vdc(vdc)) return refuse_unknown_vdc(op, vdc);
  for (uint16_t n : VdcRange(vdc)) {
    if (uint32_t r =
            Step("/bin/rm -rf %/%/*", startcfg_get_ramfs_path(n), kCategoryNames[cat]).execute(Rule::Strict, op);
        r != kOk)
      return r;
  }
  sync();
  return kOk;
}

}  // namespace
}  // namespace startcfg

using namespace startcfg;

extern "C" uint32_t startcfg_ramfs_write_erase(uint16_t vdc) {
  const char* const op = "startcfg_ramfs_write_erase";
  log("%s: Invoked for vdc %d\n", op, vdc);
  if (!known_vdc(vdc)) return refuse_unknown_vdc(op, vdc);
  for (uint16_t n : VdcRange(vdc)) {
    Step rm("/bin/rm -rf");
    uint32_t r = rm.add_category_dirs(startcfg_get_ramfs_path(n), true, is_nonboot_category).execute(Rule::Strict, op);
    if (r == kOk) r = init_ramfs_startup_cfg(n);
    if (r != kOk) {
      sync();
      return r;
    }
  }
  clear_zorv_dme_flag();
  sync();
  return kOk;
}

extern "C" uint32_t startcfg_ramfs_write_erase_binary(uint16_t vdc) {
  return erase_staging_category("startcfg_ramfs_write_erase_binary", vdc, kBin);
}
extern "C" uint32_t startcfg_ramfs_write_erase_debug(uint16_t vdc) {
  return erase_staging_category("startcfg_ramfs_write_erase_debug", vdc, kDebug);
}
extern "C" uint32_t startcfg_ramfs_write_erase_boot(uint16_t vdc) {
  return erase_staging_category("startcfg_ramfs_write_erase_boot", vdc, kBoot);
}
