// SPDX-License-Identifier: LGPL-2.1-or-later
// Status codes as the library's operations build them.
#pragma once

#include <cerrno>
#include <cstdint>

#include "startup_config.h"

namespace startcfg {

inline constexpr uint32_t kOk = 0;

// STARTCFG_ERR_SYS carrying the error number `err`.
inline constexpr uint32_t sys_status(int err) { return STARTCFG_ERR_SYS_FROM_ERRNO(err); }

// STARTCFG_ERR_SYS for the error number the failed call just left.
inline uint32_t sys_status() { return sys_status(errno); }

}  // namespace startcfg
