// SPDX-License-Identifier: LGPL-2.1-or-later
// Reads and writes on a descriptor, with the library's one policy for
// signals: a call that a signal interrupted (EINTR) is made again, so that
// a caller's handler never turns into a failed save or load.  Every raw
// read and write of the library goes through here.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace startcfg {

// One read(), pread() or write(): its answer, -1 with errno set on error.
ssize_t read_some(int fd, void* buf, std::size_t n);
ssize_t pread_some(int fd, void* buf, std::size_t n, off_t at);
ssize_t write_some(int fd, const void* buf, std::size_t n);

// All `n` bytes written, however many calls it takes; false with errno set
// otherwise (EIO for a write that moved nothing).
bool write_all(int fd, const void* buf, std::size_t n);

}  // namespace startcfg
