#include "vdc_range.h"

#include <cerrno>

#include "log.h"
#include "status.h"

namespace startcfg {

uint32_t refuse_unknown_vdc(const char* op, uint16_t vdc) {
  log("%s: vdc %d is above the highest vdc %d\n", op, vdc, highest_vdc());
  return sys_status(EINVAL);
}

}  // namespace startcfg
