// SPDX-License-Identifier: LGPL-2.1-or-later
#include "replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fd_io.h"
#include "log.h"
#include "paths.h"
#include "status.h"
#include "unique.h"

namespace startcfg {

uint32_t replace_file(const char* op, const char* path, const void* data, std::size_t size) {
  char temp[kPathSize];
  if (!format_path(temp, "%s.new.%ld", path, static_cast<long>(getpid()))) {
    log("%s: the name %s is too long\n", op, path);
    return sys_status(ENAMETOOLONG);
  }
  UniqueFd fd(open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  const char* failed = nullptr;
  if (!fd)
    failed = "create";
  else if (!write_all(fd.get(), data, size))
    failed = "write";
  else if (fsync(fd.get()) != 0)
    failed = "flush";
  else if (close(fd.release()) != 0)
    failed = "close";
  else if (rename(temp, path) != 0)
    failed = "rename";
  if (failed == nullptr) return kOk;
  const int err = errno;
  fd.reset();
  unlink(temp);
  log("%s: cannot %s %s: %s\n", op, failed, path, std::strerror(err));
  return sys_status(err);
}

}  // namespace startcfg
