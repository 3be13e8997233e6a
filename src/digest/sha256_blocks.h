// SPDX-License-Identifier: LGPL-2.1-or-later
// The block functions behind Sha256, each named so that the tests and the
// benchmark can run every one this CPU has on the same input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "digest/sha256.h"

namespace startcfg {

// Plain C++, for any CPU.
void sha256_blocks_portable(uint32_t state[8], const uint8_t* p, std::size_t count);

// The x86 SHA extensions' one, or null when this CPU (or this build's
// architecture) has none.
Sha256Blocks sha256_blocks_shani();

// What Sha256() uses: the SHA extensions' one where there is one, else the
// portable one; decided at the first call.
Sha256Blocks sha256_blocks_best();

}  // namespace startcfg
