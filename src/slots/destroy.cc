// SPDX-License-Identifier: LGPL-2.1-or-later
// Destroying stored configuration in one slot, then rebuilding the emptied
// directory structure.
#include <unistd.h>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/runner.h"
#include "foundation/status.h"
#include "foundation/step.h"
#include "foundation/vdc_range.h"
#include "platform_utils.h"
#include "record/record.h"
#include "slots.h"
#include "startup_config.h"

namespace startcfg {
namespace {

// The slot id of the platform whose own script clears a slot.
constexpr int kLxcPlatformSlotId = 26;

// "/bin/rm -rf <category dir>", then the rebuild.  `entry_line` is false
// only for the boot destroy, which announces nothing.
uint32_t destroy_category(const char* op, bool entry_line, uint32_t slot, uint16_t vdc, unsigned cat) {
  if (entry_line) log("%s: Invoked for vdc %d\n", op, vdc);
  if (uint32_t st = check_slot_and_vdc(op, slot, vdc); st != kOk) return st;
  if (uint32_t r = Step("/bin/rm -rf %", flash_category_dir(cat, slot, vdc)).execute(Rule::Errno, op); r != kOk)
    return r;
  sync();
  if (uint32_t r = init_startup_slot(slot, vdc); r != kOk) return r;
  return reseal_trees(op, slot, vdc, category_bit(cat));
}

bool lxc_platform() { return libutils_vchassis_tor() != 0 && libutils_vchassis_tor_slotid() == kLxcPlatformSlotId; }

// Removal for VDC 0: the whole slot, by the platform's script where there
// is one (its status is logged and not judged).
uint32_t remove_whole_slot(const char* op, uint32_t slot) {
  if (lxc_platform()) {
    Step script(Step::Via::Shell, "/velt/bin/destroy_lxc_cfg_parition.sh %", get_cfg_path(slot, 1));
    if (uint32_t r = script.refusal(op); r != kOk) return r;
    const int32_t result = script.run();
    log("command:%s executed with return code:%d\n", script.text(), result);
    return kOk;
  }
  return Step("/bin/rm -rf %/*", get_cfg_path(slot, 1)).execute(Rule::Errno, op);
}

// Removal for VDC 1: the contents of its categories and its label; the
// vdc_<n> trees beside them stay.
uint32_t remove_default_vdc(const char* op, uint32_t slot) {
  Step contents("/bin/rm -rf");
  contents.add_category_dirs(get_cfg_path(slot, 1), true);
  if (uint32_t r = contents.execute(Rule::Strict, op); r != kOk) return r;
  Step rm("/bin/rm -f %", startcfg_label_path_get(slot, 1));
  log("executing command: %s\n", rm.text());
  return rm.execute(Rule::Strict, op);
}

}  // namespace
}  // namespace startcfg

using namespace startcfg;

extern "C" uint32_t startcfg_all_destroy(uint32_t slot, uint16_t vdc) {
  const char* const op = "startcfg_all_destroy";
  log("%s: Invoked for vdc %d\n", op, vdc);
  uint32_t r = check_slot_and_vdc(op, slot, vdc);
  if (r != kOk) return r;
  if (vdc == 0) {
    r = remove_whole_slot(op, slot);
  } else if (vdc == 1) {
    r = remove_default_vdc(op, slot);
  } else {
    r = Step("/bin/rm -rf %/*", get_cfg_path(slot, vdc)).execute(Rule::Errno, op);
  }
  if (r != kOk) return r;
  log("before sync\n");
  log("after sync..calling init_startup_slot\n");
  if (r = init_startup_slot(slot, vdc); r != kOk) return r;
  if (r = reseal_trees(op, slot, vdc); r != kOk) return r;
  log("after init_startup_slot\n");
  log("after kbootctrl_jsync\n");
  return kOk;
}

extern "C" uint32_t startcfg_nonboot_destroy(uint32_t slot, uint16_t vdc) {
  const char* const op = "startcfg_nonboot_destroy";
  log("%s: Invoked for vdc %d\n", op, vdc);
  if (uint32_t st = check_slot_and_vdc(op, slot, vdc); st != kOk) return st;
  Step rm("/bin/rm -rf");
  rm.add_category_dirs(get_cfg_path(slot, vdc), false, is_nonboot_category);
  if (uint32_t r = rm.execute(Rule::Errno, op); r != kOk) return r;
  if (uint32_t r = init_startup_slot(slot, vdc); r != kOk) return r;
  uint32_t nonboot = 0;
  for (unsigned c = 0; c < kCategoryCount; ++c)
    if (is_nonboot_category(c)) nonboot |= category_bit(c);
  return reseal_trees(op, slot, vdc, nonboot);
}

extern "C" uint32_t startcfg_binary_destroy(uint32_t slot, uint16_t vdc) {
  return destroy_category("startcfg_binary_destroy", true, slot, vdc, kBin);
}
extern "C" uint32_t startcfg_debug_destroy(uint32_t slot, uint16_t vdc) {
  return destroy_category("startcfg_debug_destroy", true, slot, vdc, kDebug);
}
extern "C" uint32_t startcfg_boot_destroy(uint32_t slot, uint16_t vdc) {
  return destroy_category("startcfg_boot_destroy", false, slot, vdc, kBoot);
}
extern "C" uint32_t startcfg_license_destroy(uint32_t slot, uint16_t vdc) {
  return destroy_category("startcfg_license_destroy", true, slot, vdc, kLicenses);
}
