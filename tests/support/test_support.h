// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers shared by the suites: a captured log stream and small file tools.
#pragma once

#include "test_files.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace testing_support {

// Sets a fresh temporary stream as the library's log stream for the life of
// the object; text() answers everything written to it so far.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::FILE* stream() const { return f_; }
  std::string text() const;
  void clear();

 private:
  std::FILE* f_;
};

bool exists(const std::string& path);
// Raw bytes of the simulated CMOS memory: the value of type t lies at
// offset 128*t of /sim/cmos.
std::string cmos_bytes(int type, std::size_t n);
void set_cmos_bytes(int type, const std::string& bytes);

// True when `piece` occurs in `text`.
bool contains(const std::string& text, const std::string& piece);

// Sets the rule of a tool the suite's switch wraps (--wrap TOOL or --fail
// TOOL=...): "CODE", "CODE@N", "damage[@N]" or "wrap" (no run fails),
// counted from now.
void set_tool_rule(const std::string& tool, const std::string& rule);

// Every entry of the VDC tree `root` (labels and other VDCs' vdc_<n> trees
// left out) with its type, mode and, for
// files, content digest, one sorted line each: equal digests mean equal
// trees.
std::string tree_digest(const std::string& root);

// Every place a command run by the test could write to: the mount point of
// each writable file system inside the switch, so its root, the slots, the
// staging area, /tmp and the --bind directories (the build tree that holds
// the working directory).  Never empty: the root is always among them.
std::vector<std::string> writable_places();

// The paths in all writable places whose name matches the find(1) pattern
// `name`, one a line, sorted: what an injected command such as "touch owned"
// would have left, wherever it ran.  Throws when the working directory is
// read-only, where such a command would have left nothing.
std::string paths_named(const std::string& name);

// From now on the processes that this one's children leave behind (a
// command sent to the background) become its own children
// (PR_SET_CHILD_SUBREAPER), so that a case can wait for them.
void adopt_orphans();
// Waits until every child of this process, adopted ones included, has
// ended and been collected.
void wait_for_children();

}  // namespace testing_support
