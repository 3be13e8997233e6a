// SPDX-License-Identifier: LGPL-2.1-or-later
// The changes diff reports: the two sides of each category compared name
// by name, and the changes printed as lines or as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diff_tree.h"
#include "library_log.h"

namespace startcfg_tool::diffs {

// Both sides of one category of one VDC.  The changes point into them, so
// they are kept until the output is written.
struct CategorySides {
  uint16_t vdc;
  std::string name;
  Tree saved, stored;
};

struct Change {
  char letter;  // 'A', 'M' or 'D'
  uint16_t vdc;
  std::string category, name;
  std::vector<std::string> what;   // M: "type", "content", "mode", "link"
  const Entry* staging = nullptr;  // what a save would store
  const Entry* slot = nullptr;     // what the slot stores
};

// The changes of every category, in the categories' order, each
// category's by name.
std::vector<Change> compare(const std::vector<CategorySides>& cats);

// What diff compared: the slot (-1: none) and the VDC (0: every VDC).
struct Compared {
  int32_t slot;
  uint16_t vdc;
};

// A name as git quotes one: in double quotes with C escapes when it holds
// a control character, a quote or a backslash.
std::string quoted(const std::string& s);

// The changes as diff's JSON object, with what the library's report says
// of the slot (null: no slot).
void print_changes_json(const Compared& what, const std::vector<Change>& changes, const SlotReport* slot);
// The changes one line each, then the summary line.
void print_changes(const Compared& what, const std::vector<Change>& changes);

}  // namespace startcfg_tool::diffs
