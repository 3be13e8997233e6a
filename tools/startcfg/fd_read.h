// SPDX-License-Identifier: LGPL-2.1-or-later
// One read() of a descriptor, made again when a signal interrupts it: the
// tool's one policy for EINTR, as the library's, so that a handler never
// turns into a failed read.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace startcfg_tool {

// Its answer, -1 with errno set on an error other than EINTR.
inline ssize_t read_some(int fd, void* buf, std::size_t n) {
  ssize_t got;
  while ((got = ::read(fd, buf, n)) < 0 && errno == EINTR) {
  }
  return got;
}

}  // namespace startcfg_tool
