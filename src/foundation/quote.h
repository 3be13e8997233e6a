// Quoting of strings from outside the library for the shell and the log.
#pragma once

#include "grow.h"

namespace startcfg {

// True when `s` can stand in a command line unquoted: not empty, and only
// A-Za-z0-9_./+,:=@%- characters.
bool is_plain_word(const char* s);

// Appends `s` as one shell word: unchanged when plain, single-quoted
// otherwise ('it'\''s').  False when memory ran out.
bool append_shell_word(Grow<char>& out, const char* s);

}  // namespace startcfg
