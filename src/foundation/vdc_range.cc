// SPDX-License-Identifier: LGPL-2.1-or-later
#include "vdc_range.h"

#include <cerrno>

#include "log.h"
#include "paths.h"
#include "status.h"

namespace startcfg {

// Turns a slot or VDC out of range into a status; the slot is tested first, so with both wrong the
// answer is STARTCFG_ERR_SLOT.
uint32_t refuse_unknown_vdc(const char* op, uint16_t vdc) {
  log("%s: vdc %d is above the highest vdc %d\n", op, vdc, highest_vdc());
  return sys_status(EINVAL);
}

uint32_t check_slot_and_vdc(const char* op, uint32_t slot, uint16_t vdc) {
  if (!valid_slot(slot)) return STARTCFG_ERR_SLOT;
  if (!known_vdc(vdc)) return refuse_unknown_vdc(op, vdc);
  return kOk;
}

}  // namespace startcfg
