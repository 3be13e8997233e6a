// SPDX-License-Identifier: LGPL-2.1-or-later
// One rewritten line on a terminal's standard error while save, load,
// mirror or verify work: the VDC and category of the library's step now
// running, and the time so far.  Learnt from the library's log as it
// arrives; nothing when standard error is not a terminal, or with -q.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace startcfg_tool {

class Progress {
 public:
  // Starts the line for `command` when it is one that shows progress.
  Progress(const std::string& command, bool quiet);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // Stops and clears the line; once.
  void finish();

 private:
  void run();
  std::string command_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Ends the line of the running Progress, if any, before the command's own
// output (summary(), fail()).
void end_progress();

}  // namespace startcfg_tool
