// SPDX-License-Identifier: LGPL-2.1-or-later
// Directory checksums through the platform's checksum tool.
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/runner.h"
#include "foundation/status.h"
#include "foundation/step.h"
#include "record/record.h"
#include "startup_config.h"

namespace startcfg {
namespace {

// Runs the checksum tool over one category directory of a slot and VDC, then has the record
// resealed for that category. The exported functions below differ only in the category constant
// they pass, and a caller gets the first status that is not kOk. `category` indexes kCategoryNames
// unchecked, so a new entry point must pass a valid category.
uint32_t write_checksum(uint32_t slot, int32_t category, uint16_t vdc) {
  const char* const op = "write_checksum";
  log("%s: Invoked for vdc %d\n", op, vdc);
  // Comes before the path is built, so a refused slot runs no command and leaves the record alone.
  if (!valid_slot(slot)) return STARTCFG_ERR_SLOT;
  // umask 022: group and others get no write permission on what the tool
  // creates.
  const uint32_t r =
      Step("umask 022; /veltboot/sbin/psscksum -g %/%", get_cfg_path(slot, vdc), kCategoryNames[category])
          .execute(Rule::Errno, op);
  // The checksum file joins the category: the record names it.
  if (r != kOk) return r;
  // A failure here is returned although the tool has already run.
  return reseal_trees(op, slot, vdc, category_bit(static_cast<unsigned>(category)));
}

}  // namespace
}  // namespace startcfg

using namespace startcfg;

extern "C" uint32_t startcfg_log_checksum(uint32_t slot, uint16_t vdc) { return write_checksum(slot, kLog, vdc); }
// startcfg_write_erase_boot calls this for VDC 1 after removing the boot-variable files from the
// bin directory, so that the checksum matches what remains.
extern "C" uint32_t startcfg_bin_checksum(uint32_t slot, uint16_t vdc) { return write_checksum(slot, kBin, vdc); }
extern "C" uint32_t startcfg_lnx_checksum(uint32_t slot, uint16_t vdc) { return write_checksum(slot, kLinux, vdc); }
extern "C" uint32_t startcfg_boot_checksum(uint32_t slot, uint16_t vdc) { return write_checksum(slot, kBoot, vdc); }
extern "C" uint32_t startcfg_ascii_checksum(uint32_t slot, uint16_t vdc) { return write_checksum(slot, kAscii, vdc); }
extern "C" uint32_t startcfg_debug_checksum(uint32_t slot, uint16_t vdc) { return write_checksum(slot, kDebug, vdc); }
extern "C" uint32_t startcfg_license_checksum(uint32_t slot, uint16_t vdc) {
  return write_checksum(slot, kLicenses, vdc);
}
extern "C" uint32_t startcfg_noerase_checksum(uint32_t slot, uint16_t vdc) {
  return write_checksum(slot, kNoErase, vdc);
}
