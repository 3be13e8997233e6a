// SPDX-License-Identifier: LGPL-2.1-or-later
// The lines appended to a file since an offset: what a run logged, or
// what the simulated switch traced, for checking that a baseline did the
// library's work.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace bench {

// Its size now; 0 for a file not yet written.
inline long file_size(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// The whole lines from `from` on that begin with `prefix`.
inline std::vector<std::string> lines_since(const char* path, long from, const std::string& prefix = "") {
  std::vector<std::string> lines;
  std::ifstream in(path);
  in.seekg(from);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) lines.push_back(line);
  return lines;
}

// The command lines a log shows as the library's runner logs them.
inline std::vector<std::string> executed_since(const char* path, long from) {
  return lines_since(path, from, "Executing \"");
}

// Where the switch traces the flushes of this process while the trace
// switch exists (sim/switch --trace-flushes); removing the switch stops it.
inline constexpr const char* kFlushTrace = "/sim/calls.log";
inline constexpr const char* kTraceSwitch = "/sim/trace-flushes";

// The flushes this process has made since `from`, as the switch traced
// them: "sync", "syncfs PATH", "fsync PATH" or "fdatasync PATH".
inline std::vector<std::string> flushes_since(long from) {
  std::vector<std::string> flushes;
  for (const std::string& l : lines_since(kFlushTrace, from))
    if (l == "sync" || l.starts_with("syncfs ") || l.starts_with("fsync ") || l.starts_with("fdatasync "))
      flushes.push_back(l);
  return flushes;
}

}  // namespace bench
