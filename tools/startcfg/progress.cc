// SPDX-License-Identifier: LGPL-2.1-or-later
#include "progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "layout.h"
#include "library_log.h"

namespace startcfg_tool {

namespace {

// Follows the captured library log from a background thread and redraws a status line on standard
// error. The constructor starts the thread, run() passes each complete "Executing" line to
// step_of(), and finish() joins the thread and erases the line. g_running lets end_progress()
// reach the object; g_mutex guards it and g_shown.
std::mutex g_mutex;
Progress* g_running = nullptr;
bool g_shown = false;  // a line is on the terminal

// The VDC and category of a step's command line ("Executing \"...\"."),
// from the slot or staging path it names; false when it names none.
bool step_of(const std::string& line, int& vdc, std::string& category) {
  std::size_t best = std::string::npos;
  for (const char* c : kCategories) {
    for (const char* end : {"/", ";", " ", "\""}) {
      const std::size_t at = line.find(std::string("/") + c + end);
      // The earliest match in the line wins, whatever the order of kCategories.
      if (at != std::string::npos && at < best) {
        best = at;
        category = c;
      }
    }
  }
  if (best == std::string::npos) return false;
  // Searches backwards from the category for the nearest VDC: "/vdc_3/" before it gives 3, and a
  // path without one counts as VDC 1.
  const std::size_t v = line.rfind("/vdc_", best);
  vdc = v == std::string::npos ? 1 : std::atoi(line.c_str() + v + 5);
  return true;
}

}  // namespace

Progress::Progress(const std::string& command, bool quiet) : command_(command) {
  if (quiet || isatty(STDERR_FILENO) != 1) return;
  if (command != "save" && command != "load" && command != "mirror" && command != "verify") return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_running = this;
  thread_ = std::thread([this] { run(); });
}

Progress::~Progress() { finish(); }

void Progress::finish() {
  if (!thread_.joinable()) return;
  stop_ = true;
  // Joined before g_mutex is taken: run() locks it to draw, so joining under it could deadlock.
  thread_.join();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_shown) std::fputs("\r\033[K", stderr);
  g_shown = false;
  g_running = nullptr;
}

void end_progress() {
  Progress* p;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    p = g_running;
  }
  // Called with the mutex released, since finish() locks it again.
  if (p != nullptr) p->finish();
}

void Progress::run() {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t vdcs = known_vdcs().size();
  int fd = -1;
  off_t at = 0;
  std::string pending, category;
  int vdc = 0;
  while (!stop_) {
    // A changed descriptor is another log: reading restarts at 0 and the old unfinished line is
    // dropped.
    if (const int now = capture_fd(); now != fd) {
      fd = now;
      at = 0;
      pending.clear();
    }
    char buf[8192];
    ssize_t n;
    // pread keeps its own offset, leaving the descriptor's file position untouched.
    while (fd >= 0 && (n = pread(fd, buf, sizeof buf, at)) > 0) {
      at += n;
      pending.append(buf, static_cast<std::size_t>(n));
    }
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      const std::string line = pending.substr(0, nl);
      if (line.rfind("Executing \"", 0) == 0) step_of(line, vdc, category);
    }
    if (vdc > 0) {
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::lock_guard<std::mutex> lock(g_mutex);
      std::fprintf(stderr, "\r%s: vdc %d of %zu, %s, %.1f s\033[K", command_.c_str(), vdc, vdcs, category.c_str(), s);
      std::fflush(stderr);
      g_shown = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace startcfg_tool
