// SPDX-License-Identifier: LGPL-2.1-or-later
#include "test_support.h"

#include <mntent.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "startup_config.h"

namespace testing_support {

// Gives the suites a captured log stream, direct access to the simulated CMOS file, tool failure
// rules, and searches of the file system. LogCapture owns its temporary file and lends it to the
// library until the destructor. tree_digest and paths_named build shell lines and run them through
// capture(); paths_named takes its starting points from writable_places().
LogCapture::LogCapture() : f_(std::tmpfile()) {
  if (f_ == nullptr) throw std::runtime_error("tmpfile failed");
  startcfg_logfile_set(f_);
}

LogCapture::~LogCapture() {
  // Detach first: closing before this would leave the library holding a closed stream.
  startcfg_logfile_set(nullptr);
  std::fclose(f_);
}

std::string LogCapture::text() const {
  std::fflush(f_);
  std::string out;
  char buf[4096];
  std::rewind(f_);
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) out.append(buf, n);
  // Reading moved the shared position; back at the end, the next log line is appended after the
  // text just read.
  std::fseek(f_, 0, SEEK_END);
  return out;
}

void LogCapture::clear() {
  std::fflush(f_);
  if (ftruncate(fileno(f_), 0) != 0) throw std::runtime_error("ftruncate failed");
  // Truncating leaves the position where it was; without the rewind the next write would land
  // there, behind a gap of zero bytes.
  std::rewind(f_);
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

namespace {
const char* const kSimCmos = "/sim/cmos";
}

std::string cmos_bytes(int type, std::size_t n) {
  std::ifstream in(kSimCmos, std::ios::binary);
  in.seekg(128 * type);
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  if (!in) throw std::runtime_error("cannot read /sim/cmos");
  return out;
}

void set_cmos_bytes(int type, const std::string& bytes) {
  // Opened for reading and writing without truncation, so the values of the other types stay; type
  // 5 starts at byte 640.
  std::fstream io(kSimCmos, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(128 * type);
  io.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!io) throw std::runtime_error("cannot write /sim/cmos");
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

void set_tool_rule(const std::string& tool, const std::string& rule) {
  write_file("/sim/fail/" + tool + ".count", "0");
  write_file("/sim/fail/" + tool, rule + "\n");
}

std::string tree_digest(const std::string& root) {
  // Paths are printed relative to the root, so trees in different places can compare equal. A
  // symbolic link gets an empty digest, even when it leads to a file.
  return capture(
      "cd '" + root +
      "' && find . -mindepth 1 -path './vdc_*' -prune -o ! -name cfglabel.sysmgr -print | LC_ALL=C sort | while IFS= read -r p; do "
      "printf '%s %s ' \"$p\" \"$(stat -c '%F %a' \"$p\")\"; "
      "if [ -f \"$p\" ] && [ ! -L \"$p\" ]; then md5sum < \"$p\"; else echo; fi; done");
}

namespace {
std::string quoted(const std::string& s) {
  std::string out = "'";
  // A quote closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
}  // namespace

std::vector<std::string> writable_places() {
  // Kernel views and device files hold nothing a command creates.
  const char* const pseudo[] = {"proc", "sysfs", "devpts", "devtmpfs", "mqueue", "cgroup", "cgroup2"};
  std::FILE* m = ::setmntent("/proc/self/mounts", "r");
  if (m == nullptr) throw std::runtime_error("cannot read /proc/self/mounts");
  std::vector<std::string> places;
  while (const mntent* e = ::getmntent(m)) {
    const bool is_pseudo = std::any_of(std::begin(pseudo), std::end(pseudo),
                                       [e](const char* t) { return std::strcmp(e->mnt_type, t) == 0; });
    if (!is_pseudo && ::hasmntopt(e, "ro") == nullptr) places.emplace_back(e->mnt_dir);
  }
  ::endmntent(m);
  if (std::find(places.begin(), places.end(), "/") == places.end())
    throw std::runtime_error("no writable root in /proc/self/mounts");
  return places;
}

std::string paths_named(const std::string& name) {
  // A command that writes where it runs could not leave its file in a
  // read-only working directory, and would go unseen.
  if (::access(".", W_OK) != 0)
    throw std::runtime_error("the working directory is read-only: run the test with --bind of its directory");
  // Each file system walked on its own (-xdev), so none is walked twice.
  std::string line = "find";
  for (const std::string& p : writable_places()) line += " " + quoted(p);
  return capture(line + " -xdev -name " + quoted(name) + " -print 2>/dev/null | LC_ALL=C sort -u");
}

void adopt_orphans() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw std::runtime_error("cannot adopt orphans");
}

void wait_for_children() {
  // With no child left waitpid fails with ECHILD, which ends the loop; an interrupting signal only
  // repeats the wait.
  while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
}

}  // namespace testing_support
