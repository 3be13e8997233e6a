// SPDX-License-Identifier: LGPL-2.1-or-later
// Erasing the management address entries and the boot mode in CMOS.
#include "cmos_erase.h"

#include <arpa/inet.h>

#include "cmos_device.h"
#include "foundation/log.h"
#include "foundation/status.h"
#include "foundation/step.h"
#include "startup_config.h"

namespace startcfg {

namespace {
const char* const kSyncIpCmosScript = "/etc/rc.d/rcS.d/S45syncipcmos";
}  // namespace

int32_t cmos_erase_mgmt_entries() {
  // Sixteen bytes cover the largest entry, type 8; the four-byte entries take only the first four.
  unsigned char zeros[16] = {};
  // Writes are not converted, so the mask must already lie in network order: 255, 255, 255, 0.
  uint32_t mask = htonl(0xFFFFFF00u);
  int32_t r = 0;
  // Each failure is -1, all bits set, so OR-ing keeps it whatever the later writes answer.
  r |= startcfg_cmos_access(kCmosWrite, kCmosMgmtIp, zeros);
  r |= startcfg_cmos_access(kCmosWrite, kCmosIpEntry8, zeros);
  r |= startcfg_cmos_access(kCmosWrite, kCmosIpEntry9, zeros);
  r |= startcfg_cmos_access(kCmosWrite, kCmosMgmtMask, &mask);
  r |= startcfg_cmos_access(kCmosWrite, kCmosMgmtGw, zeros);
  return r;
}

int32_t cmos_erase_bootmode() {
  unsigned char zero = 0;
  return startcfg_cmos_access(kCmosWrite, kCmosBootMode, &zero);
}

}  // namespace startcfg

using namespace startcfg;

// The script runs only once all five writes have succeeded, and its own outcome does not change
// the answer.
extern "C" uint32_t startcfg_erase_cmos_ip_addr(void) {
  if (cmos_erase_mgmt_entries() != 0) return STARTCFG_ERR_CMOS;
  log("calling S45syncipcmos script to sync up the file: /etc/network/interfaces\n");
  Step(Step::Via::Shell, "%", kSyncIpCmosScript).execute_system(Rule::LoggedOnly, "startcfg_erase_cmos_ip_addr");
  log("finished erasing cmos ip address\n");
  return kOk;
}

extern "C" uint32_t startcfg_erase_cmos_bootmode(void) {
  if (cmos_erase_bootmode() != 0) return STARTCFG_ERR_CMOS;
  log("finished erasing cmos bootmode\n");
  return kOk;
}
