// SPDX-License-Identifier: LGPL-2.1-or-later
#include "label_file.h"

#include <fcntl.h>
#include <utime.h>

#include "unique.h"

namespace startcfg {

// Opens a label file just to create or empty it, and sets its access and modification times to one
// value.
bool label_file_create(const char* path) {
  UniqueFd fd(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  return static_cast<bool>(fd);
}

int label_file_set_times(const char* path, time_t t) {
  const utimbuf times{t, t};
  return utime(path, &times);
}

}  // namespace startcfg
