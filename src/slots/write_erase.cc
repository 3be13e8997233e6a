// SPDX-License-Identifier: LGPL-2.1-or-later
// Write erases on flash: one kind of configuration wiped from both slots,
// for one VDC or every VDC.  Labels, and so the current slot, stay.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cmos/cmos_erase.h"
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

using Destroy = uint32_t (*)(uint32_t, uint16_t);

// The bin and debug erases: destroy, rebuild once more, flush the root.
uint32_t erase_category(const char* op, uint16_t vdc, Destroy destroy, const char* category) {
  log("%s: Invoked for vdc %d\n", op, vdc);
  if (!known_vdc(vdc)) return refuse_unknown_vdc(op, vdc);
  for (uint16_t n : VdcRange(vdc)) {
    for (uint32_t s = 0; s < kSlotCount; ++s) {
      if (uint32_t r = destroy(s, n); r != kOk) {
        log("error in destroying the %s configuration for slot:%d\n", category, s);
        return r;
      }
      if (uint32_t r = init_startup_slot(s, n); r != kOk) return r;
      startcfg_sync_path(get_cfg_path(s, n));
    }
  }
  return kOk;
}

const char* const kBootFailure = "error in destroying the boot configuration for slot:%d\n";

// The saved boot-variable files of the slot's bin directory.
uint32_t remove_boot_variables(const char* op, uint32_t s, uint16_t n) {
  char note[80];
  std::snprintf(note, sizeof note, kBootFailure, s);
  return Step("/bin/rm -rf %/" STARTCFG_BOOT_VARIABLES_PREFIX "*", startcfg_bindir_get(s, n))
      .execute_noting(op, note, true);
}

// The management address entries and the boot mode, once for VDC 1.
uint32_t clear_cmos(uint16_t n) {
  if (int32_t r = cmos_erase_mgmt_entries(); r != 0) {
    const int err = errno;
    log("%d error in clear CMOS IP entrieswith error 0x%x and errno %d\n", n, static_cast<unsigned>(r), err);
    return STARTCFG_ERR_CMOS;
  }
  if (int32_t r = cmos_erase_bootmode(); r != 0) {
    const int err = errno;
    log("%d error in clear CMOS bootmode entrywith error 0x%x and errno %d\n", n, static_cast<unsigned>(r), err);
    return STARTCFG_ERR_CMOS;
  }
  return kOk;
}

}  // namespace
}  // namespace startcfg

using namespace startcfg;

extern "C" uint32_t startcfg_write_erase(uint16_t vdc) {
  log("%s: Invoked for vdc %d\n", "startcfg_write_erase", vdc);
  if (!known_vdc(vdc)) return refuse_unknown_vdc("startcfg_write_erase", vdc);
  for (uint16_t n : VdcRange(vdc)) {
    for (uint32_t s = 0; s < kSlotCount; ++s) {
      if (uint32_t r = startcfg_nonboot_destroy(s, n); r != kOk) {
        log("error in destroying nonboot configuration for slot:%d\n", s);
        return r;
      }
    }
  }
  for (uint32_t s = 0; s < kSlotCount; ++s) startcfg_sync_path(get_cfg_path(s, 1));
  sync();
  return kOk;
}

extern "C" uint32_t startcfg_write_erase_binary(uint16_t vdc) {
  return erase_category("startcfg_write_erase_binary", vdc, startcfg_binary_destroy, "binary");
}

extern "C" uint32_t startcfg_write_erase_debug(uint16_t vdc) {
  return erase_category("startcfg_write_erase_debug", vdc, startcfg_debug_destroy, "debug");
}

extern "C" uint32_t startcfg_write_erase_boot(uint16_t vdc) {
  const char* const op = "startcfg_write_erase_boot";
  log("%s: Invoked for vdc %d\n", op, vdc);
  if (!known_vdc(vdc)) return refuse_unknown_vdc(op, vdc);
  for (uint16_t n : VdcRange(vdc)) {
    for (uint32_t s = 0; s < kSlotCount; ++s) {
      if (uint32_t r = startcfg_boot_destroy(s, n); r != kOk) {
        log(kBootFailure, s);
        return r;
      }
      if (uint32_t r = remove_boot_variables(op, s, n); r != kOk) return r;
      if (n == 1) {
        if (uint32_t r = startcfg_bin_checksum(s, 1); r != kOk) return r;
      }
      sync();
      startcfg_sync_path(get_cfg_path(s, n));
    }
    if (n == 1) {
      if (uint32_t r = clear_cmos(n); r != kOk) return r;
    }
  }
  // The management configuration goes in the background; the operation
  // neither waits for it nor looks at its outcome.
  if (!Step("rm -rf " STARTCFG_MGMT_CONFIG_DIR).detach(op)) return STARTCFG_ERR_CMD;
  return kOk;
}
