// SPDX-License-Identifier: LGPL-2.1-or-later
// Process-wide state: the highest VDC number, the suspended flags and the
// lock descriptor table, set up once when the library is loaded.
#pragma once

#include <cstdint>

namespace startcfg {

// Highest VDC number of the system, read once at load.
uint16_t highest_vdc();

// True when `vdc` is suspended.  A VDC outside the table (or no table at
// all, if the heap refused it at load) is not suspended.
bool startup_config_is_suspended_vdc(uint16_t vdc);

// The lock descriptor slot of a VDC (-1: no lock file open), or null when
// the VDC is outside the table or the heap refused it at load.
int32_t* lock_fd_slot(uint16_t vdc);

// For tests only: puts `table` in place of the lock descriptor table (null
// stands for a table the heap refused at load) and answers the one it
// replaced, which the test puts back.
int32_t* swap_lock_table_for_tests(int32_t* table);

// The load-time initializer; runs by itself when the library is loaded.
void lib_init();

}  // namespace startcfg
