// SPDX-License-Identifier: LGPL-2.1-or-later
// Label files: empty files whose modification time is what they say.
#pragma once

#include <ctime>

namespace startcfg {

// Creates the file or empties it; true when it could be opened.
bool label_file_create(const char* path);
// Sets both times of the file to `t`: 0, or -1 on failure.
int label_file_set_times(const char* path, time_t t);

}  // namespace startcfg
