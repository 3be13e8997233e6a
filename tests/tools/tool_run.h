// SPDX-License-Identifier: LGPL-2.1-or-later
// The startcfg tool run as an operator would, from inside a simulated
// switch: its exit status and what it wrote.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "test_support.h"

namespace testing_support {

struct ToolRun {
  int code;
  std::string out, err;
};

// The tool with the given arguments (shell words).
inline ToolRun tool(const std::string& args) {
  const std::string line = std::string(STARTCFG_TOOL) + " " + args + " > /tmp/out 2> /tmp/err";
  const int st = std::system(line.c_str());
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, read_file("/tmp/out"), read_file("/tmp/err")};
}

// Starts the shell `line` in the background.  Its exit status is written
// aside and renamed into `status_path`, so that a poll which sees the file
// also reads the whole status, never a file the shell has only opened.
inline int in_background(const std::string& line, const std::string& status_path) {
  const std::string part = status_path + ".part";
  return std::system(("(" + line + "; echo $? > " + part + " && mv " + part + " " + status_path + ") &").c_str());
}

// Polls `holds` every 10 ms for up to `ms` milliseconds: whether it came
// to hold.  The bound only ends a hang: give one that no slow machine
// reaches.
template <typename Condition>
bool eventually(Condition holds, int ms) {
  for (int i = 0; i < ms / 10 && !holds(); ++i) usleep(10000);
  return holds();
}

// Whether `path` appeared within `ms` milliseconds.
inline bool appears(const std::string& path, int ms) {
  return eventually([&] { return exists(path); }, ms);
}

}  // namespace testing_support
