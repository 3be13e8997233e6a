// SPDX-License-Identifier: LGPL-2.1-or-later
// Replacing a small file whole: a cut leaves the old file or the new one,
// never a part of either.
#pragma once

#include <cstddef>
#include <cstdint>

namespace startcfg {

// `size` bytes of `data` written to a file of their own beside `path`,
// flushed, then renamed over it.  The rename reaches flash with the next
// flush of the file system.  On failure the old file stays as it was, the
// new one is removed, and the step that failed is logged for `op`.  0, or
// the system status of the failed step.
uint32_t replace_file(const char* op, const char* path, const void* data, std::size_t size);

}  // namespace startcfg
