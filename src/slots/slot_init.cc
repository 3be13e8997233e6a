// SPDX-License-Identifier: LGPL-2.1-or-later
// Slot initialization: the directory tree every later operation expects.
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/runner.h"
#include "foundation/status.h"
#include "foundation/step.h"
#include "foundation/sync.h"
#include "foundation/vdc_range.h"
#include "slots.h"
#include "startup_config.h"

namespace startcfg {
namespace {

const char* const kInitOp = "init_startup_slot";

// lost+found of the slot's partition, through the platform's tool.  Its
// failure is logged and any core file it left in the slot root removed;
// it never fails the initialization.
void ensure_lost_found(uint32_t slot) {
  char root[kPathSize], lost[kPathSize];
  copy_path(root, get_cfg_path(slot, 1));
  join_path(lost, root, "lost+found");
  if (path_exists(lost)) return;
  int status = 0;
  Step("cd % ; mklost+found &> /dev/null", root).execute_system(Rule::LoggedOnly, kInitOp, &status);
  if (status != 0) Step("cd % ; rm -f core.*", root).execute_system(Rule::RunOnly, kInitOp);
}

// The root of a VDC other than 1.
uint32_t ensure_vdc_root(uint32_t slot, uint16_t vdc) {
  const char* root = get_cfg_path(slot, vdc);
  if (path_exists(root)) return kOk;
  return Step("mkdir -p -m 755 %", root).execute_system(Rule::Strict, kInitOp);
}

// "<verb> <root>/<category>..." over the nine categories, run and judged
// by the errno rule.
uint32_t run_over_categories(const char* verb, const char* root) {
  return Step("%", fixed(verb)).add_category_dirs(root).execute(Rule::Errno, kInitOp);
}

}  // namespace

uint32_t init_startup_slot(uint32_t slot, uint16_t vdc) {
  const VdcRange range(vdc);
  log("%s: Invoked for vdc %d beg %d end %d\n", kInitOp, vdc, range.first(), range.last());
  for (uint16_t n : range) {
    if (n == 1) {
      ensure_lost_found(slot);
    } else if (uint32_t st = ensure_vdc_root(slot, n); st != kOk) {
      return st;
    }
    char root[kPathSize];
    copy_path(root, get_cfg_path(slot, n));

    log("%s: creating dirs vdc %d\n", kInitOp, n);
    if (uint32_t st = run_over_categories("mkdir -p -m 755", root); st != kOk) return st;
    log("%s: chmod dirs vdc %d\n", kInitOp, n);
    if (uint32_t st = run_over_categories("chmod 755", root); st != kOk) return st;
  }
  return kOk;
}

}  // namespace startcfg

using namespace startcfg;

extern "C" uint32_t startcfg_init_all_slots(void) {
  uint32_t last_failure = kOk;
  for (uint32_t s = 0; s < kSlotCount; ++s) {
    log("%s: calling init_startup_slot() for slot %d\n", "startcfg_init_all_slots", s);
    const uint32_t r = init_startup_slot(s, 1);
    log("%s: init_startup_slot() returned: 0x%08X\n", "startcfg_init_all_slots", r);
    if (r != kOk) last_failure = r;
    startcfg_sync_path(get_cfg_path(s, 1));
  }
  return last_failure;
}
