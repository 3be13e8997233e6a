// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace startcfg {

// Repeats each system call for as long as it fails with EINTR; write_all loops over write_some, so
// it has only short counts and other errors to deal with.
ssize_t read_some(int fd, void* buf, std::size_t n) {
  ssize_t got;
  while ((got = read(fd, buf, n)) < 0 && errno == EINTR) {
  }
  return got;
}

ssize_t pread_some(int fd, void* buf, std::size_t n, off_t at) {
  ssize_t got;
  while ((got = pread(fd, buf, n, at)) < 0 && errno == EINTR) {
  }
  return got;
}

ssize_t write_some(int fd, const void* buf, std::size_t n) {
  ssize_t put;
  while ((put = write(fd, buf, n)) < 0 && errno == EINTR) {
  }
  return put;
}

bool write_all(int fd, const void* buf, std::size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    const ssize_t put = write_some(fd, p, n);
    if (put <= 0) {
      // A zero return sets no errno, so EIO gives the caller a reason for the false.
      if (put == 0) errno = EIO;
      return false;
    }
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace startcfg
