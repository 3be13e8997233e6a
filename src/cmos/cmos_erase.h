// CMOS erase steps shared with the flash boot erase.
#pragma once

namespace startcfg {

// The erased management entries (address 0.0.0.0, IP entries 8 and 9
// zero, mask 255.255.255.0, gateway 0.0.0.0); every write is made, false
// if any failed.
bool cmos_erase_mgmt_entries();
// Boot mode 0; false if the write failed.
bool cmos_erase_bootmode();

}  // namespace startcfg
