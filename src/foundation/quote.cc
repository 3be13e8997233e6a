// SPDX-License-Identifier: LGPL-2.1-or-later
#include "quote.h"

#include <cstring>

namespace startcfg {
namespace {

bool plain_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr("_./+,:=@%-", c) != nullptr;
}

// True when `s` can stand in a command line unquoted.
bool is_plain_word(const char* s) {
  if (*s == '\0') return false;  // an empty word must be quoted to survive
  for (; *s != '\0'; ++s)
    if (!plain_char(static_cast<unsigned char>(*s))) return false;
  return true;
}

}  // namespace

bool append_shell_word(Grow<char>& out, const char* s) {
  if (is_plain_word(s)) return out.append(s, std::strlen(s));
  // A quote ends the quoted run, is escaped, and a new run opens.
  bool ok = out.push('\'');
  for (const char* p = s; *p != '\0'; ++p) ok = *p == '\'' ? out.append("'\\''", 4) : out.push(*p);
  return out.push('\'') && ok;
}

}  // namespace startcfg
