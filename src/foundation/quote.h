// SPDX-License-Identifier: LGPL-2.1-or-later
// Quoting of strings from outside the library for the shell and the log.
#pragma once

#include "grow.h"

namespace startcfg {

// Appends `s` as one shell word: unchanged when plain, single-quoted
// otherwise ('it'\''s').  False when memory ran out.
bool append_shell_word(Grow<char>& out, const char* s);

}  // namespace startcfg
