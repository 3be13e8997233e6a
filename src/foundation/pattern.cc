// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pattern.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace startcfg {
namespace {

// Expands a word with one '*' into the directory entries it matches. expand_pattern cuts the word
// around the '*', reads the one directory it names, keeps the names that matches accepts, sorts
// them by byte value and puts the directory part back in front. Many appends go unchecked, because
// a Grow array remembers a failure until failed() is asked.
int compare_names(const void* a, const void* b) {
  return std::strcmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

// `name` matches `prefix*suffix`.
bool matches(const char* name, const char* prefix, std::size_t plen, const char* suffix, std::size_t slen) {
  const std::size_t n = std::strlen(name);
  // The length test keeps prefix and suffix from sharing characters: "ab*ba" needs four, so "aba"
  // does not match. It also keeps name + n - slen inside the name.
  return n >= plen + slen && std::strncmp(name, prefix, plen) == 0 && std::strcmp(name + n - slen, suffix) == 0;
}

}  // namespace

bool valid_pattern(const char* word, std::size_t star) {
  const char* slash = std::strchr(word + star + 1, '/');
  return slash == nullptr || slash[1] == '\0';
}

Match expand_pattern(const char* pattern, std::size_t star, const char* base, Grow<char>& out,
                     Grow<std::size_t>& starts) {
  // The word cut in three: its directory (up to the last '/' before the
  // '*'), the name's prefix and its suffix.
  const char* const last_slash = static_cast<const char*>(memrchr(pattern, '/', star));
  // For "etc/rc*.d/" the star is at 6: dlen is 4, plen 2, and the suffix ".d/" loses its '/'
  // below, leaving slen 2.
  const std::size_t dlen = last_slash != nullptr ? static_cast<std::size_t>(last_slash - pattern + 1) : 0;
  const char* const prefix = pattern + dlen;
  const std::size_t plen = star - dlen;
  const char* const suffix = pattern + star + 1;
  std::size_t slen = std::strlen(suffix);
  const bool dirs_only = slen > 0 && suffix[slen - 1] == '/';
  if (dirs_only) --slen;
  // matches compares the suffix with strcmp, so it needs a terminated copy without the final '/'.
  Grow<char> tail;
  if (!tail.append(suffix, slen) || !tail.push('\0')) return Match::Failed;

  // The directory as the command will see it: relative to its base.
  char where[PATH_MAX];
  const int dl = static_cast<int>(dlen);
  if (dlen == 0) {
    std::snprintf(where, sizeof where, "%s", base != nullptr ? base : ".");
  } else if (pattern[0] == '/' || base == nullptr) {
    std::snprintf(where, sizeof where, "%.*s", dl, pattern);
  } else {
    std::snprintf(where, sizeof where, "%s/%.*s", base, dl, pattern);
  }

  Grow<char> names;           // matching names, NUL-terminated
  Grow<std::size_t> offsets;  // where each starts
  DIR* d = opendir(where);
  if (d == nullptr) return errno == ENOENT ? Match::None : Match::Unread;
  while (const dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
    if (!matches(n, prefix, plen, tail.data(), slen)) continue;
    if (dirs_only) {
      struct stat st;
      if (fstatat(dirfd(d), n, &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
    }
    // Offsets, not pointers: a later append may move the block. Pointers are taken below, once
    // names has stopped growing.
    offsets.push(names.size());
    names.append(n, std::strlen(n) + 1);
  }
  closedir(d);
  if (names.failed() || offsets.failed()) return Match::Failed;
  if (offsets.empty()) return Match::None;

  Grow<const char*> sorted;
  for (std::size_t i = 0; i < offsets.size(); ++i) sorted.push(names.data() + offsets[i]);
  if (sorted.failed()) return Match::Failed;
  std::qsort(sorted.data(), sorted.size(), sizeof(const char*), compare_names);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    starts.push(out.size());
    // The directory as the pattern spells it, not where, so base does not show in the result.
    out.append(pattern, dlen);
    out.append(sorted[i], std::strlen(sorted[i]));
    if (dirs_only) out.push('/');
    out.push('\0');
  }
  return out.failed() || starts.failed() ? Match::Failed : Match::Some;
}

}  // namespace startcfg
