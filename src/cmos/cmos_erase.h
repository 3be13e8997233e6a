// SPDX-License-Identifier: LGPL-2.1-or-later
// CMOS erase steps shared with the flash boot erase.
#pragma once

#include <cstdint>

namespace startcfg {

// The erased management entries (address 0.0.0.0, IP entries 8 and 9
// zero, mask 255.255.255.0, gateway 0.0.0.0).  Every write is made; the
// results OR-ed together (0: all succeeded).
int32_t cmos_erase_mgmt_entries();
// Boot mode 0: the write's result.
int32_t cmos_erase_bootmode();

}  // namespace startcfg
