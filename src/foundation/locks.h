// SPDX-License-Identifier: LGPL-2.1-or-later
// What the rest of the library needs to know of the locks.
#pragma once

namespace startcfg {

// True while this process holds the flash lock.
bool flash_lock_held();

}  // namespace startcfg
