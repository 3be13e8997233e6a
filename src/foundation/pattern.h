// SPDX-License-Identifier: LGPL-2.1-or-later
// The one kind of pattern a step's template may hold: a word with a single
// '*', in its last component or just before a final '/'.
#pragma once

#include <cstddef>

#include "grow.h"

namespace startcfg {

enum class Match : unsigned char {
  Some,    // the matching entries were appended
  None,    // the directory was read, or is not there, and nothing matched
  Unread,  // the directory exists but cannot be read
  Failed,  // memory ran out
};

// True when `word`, with its '*' at `star`, is such a pattern: no '/'
// follows the '*' but one that ends the word.
bool valid_pattern(const char* word, std::size_t star);

// Appends to `out` each entry that `pattern` (its '*' at `star`) matches,
// NUL-terminated, sorted, dot names included, its start in `starts`; a
// pattern ending in "/" matches directories only, each shown with its "/".
// A relative pattern counts from `base` (null: the caller's directory).
// Nothing is appended unless the answer is Some.
Match expand_pattern(const char* pattern, std::size_t star, const char* base, Grow<char>& out,
                     Grow<std::size_t>& starts);

}  // namespace startcfg
