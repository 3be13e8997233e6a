// SPDX-License-Identifier: LGPL-2.1-or-later
// The two sides diff compares, each as the tree of entries a load would
// bring back into a category directory: staging as a save would store it
// (diff_tree.cc), the slot as it stores it now (diff_archive.cc).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>

#include "sha256.h"

namespace startcfg_tool::diffs {

inline constexpr int kExitDamaged = 3;
inline constexpr int kExitUnreadable = 4;

enum class Kind { kFile, kDir, kLink, kOther };

struct Entry {
  Kind kind = Kind::kOther;
  uint32_t mode = 0;  // permission bits; not compared for links
  uint64_t size = 0;
  Digest hash{};     // files: SHA-256 of the content
  std::string link;  // links: the target
};

// Names relative to the category directory.
using Tree = std::map<std::string, Entry>;

// Ends the command: the line for stderr and the exit code.
struct Failure {
  int code;
  std::string line;
};

// Throws the Failure for a path that cannot be read.
[[noreturn]] void unreadable(const std::string& path, int err);

// `path` as stat described it; `clear` bits are taken off its mode (the
// permission change of a copy).
Entry entry_of(const std::string& path, const struct stat& st, uint32_t clear = 0);

// Every entry of `dir` copied whole (the library's `*` takes dot files
// too), none when it does not exist.
Tree copied_dir(const std::string& dir, uint32_t clear);

// What a save would store for the staging category directory `dir`.
Tree saved_form(const std::string& dir, const std::string& category);

// What the slot holds for a category, as a load would bring it back.
Tree slot_form(const std::string& dir, const std::string& category);

}  // namespace startcfg_tool::diffs
