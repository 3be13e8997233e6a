// SPDX-License-Identifier: LGPL-2.1-or-later
// The peak memory of checking and loading a slot: the tool's `verify`,
// `status` and `diff`, and the library's startcfg_slot_verify and
// startcfg_boot_load, on each crafted archive (a gibibyte declared by a
// pax or long-name header, sizes no archive holds, a member cut short,
// ...) in turn the current slot's ascii archive, and on a slot holding one
// archive of about 200 MB; each first in the slot as saved, with its
// record (checked against it), then with the slot's records removed (its
// archives read through tar, bounded).  Exits 1 when a run's peak is over
// 16 MiB, when a run ended by a signal, or when the slot of 200 MB does
// not verify.
//
// A peak is a process's ru_maxrss, its resident high-water mark.  The tool
// runs as a child, read by wait4: the tool's own peak or that of the
// largest process it started and waited for, whichever is larger.  The
// library's calls run in a forked child which, once the call returned,
// reads getrusage RUSAGE_SELF (its own peak: the call's memory and the
// pages it took over from this process) and RUSAGE_CHILDREN (the largest
// peak of the processes the call started: the library waits for each of
// its children before it returns, and tar for its gzip, whose peak is
// folded into tar's).  So the larger of the two is the peak of every
// single process of the call; it bounds each one, not their sum: with J
// jobs the caller and up to J tars, each with its gzip, run at once.  A
// child the library starts shares the caller's memory (posix_spawn) or a
// copy of its mappings (a bounded tar, forked) until it runs its program,
// and Linux keeps that high-water mark across the exec: a child's figure
// is an upper bound on its program's.
//
//   make bench        (runs this inside a simulated switch with 256 MiB slots)
//   make bench-smoke  (--smoke: an archive of about 20 MB, and 16 MiB, not
//                     256 MiB, after each crafted header that declares more)
#include <fcntl.h>
#include <glob.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bench_mode.h"
#include "crafted_archives.h"
#include "startup_config.h"

using bench::die;

namespace {

constexpr long kGoalKiB = 16 * 1024;
constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kBigMiB = 190;      // incompressible: an archive of about 200 MB
constexpr std::size_t kSmokeBigMiB = 20;  // --smoke: about 20 MB
// The bytes after a crafted header that declares more: enough to show a
// reader that keeps them; in a smoke run, enough to run each case.
constexpr uint64_t kBulk = uint64_t{256} << 20, kSmokeBulk = uint64_t{16} << 20;
const std::string kStaging = "/var/sysmgr/startup-cfg";
constexpr const char* kLibraryLog = "/tmp/memory_bench_library.log";

// How a run ended and its peaks (KiB): a tool run's (the tool and what it
// ran) in `self`; a library call's own in `self`, its largest child's in
// `children` (0: it started none).
struct Run {
  int status;  // the child's wait status
  long self_kib;
  long children_kib = 0;
  uint32_t answer = 0;  // a library call's status

  long peak() const { return std::max(self_kib, children_kib); }
  bool by_signal() const { return !WIFEXITED(status); }
};

pid_t fork_or_die() {
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = fork();
  if (pid < 0) die("fork failed");
  return pid;
}

int wait_for(pid_t pid, rusage* ru) {
  int status = 0;
  while (wait4(pid, &status, 0, ru) < 0)
    if (errno != EINTR) die("wait4 failed");
  return status;
}

// The tool with `args`, its output to /dev/null.  Forked, not spawned:
// a child that shares this process's memory until it runs the tool
// (vfork, posix_spawn) starts with this process's peak as its own, and a
// forked one with the pages this process has mapped now, which is kept
// small while measuring (the crafted archives wait in files).
Run run_tool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{STARTCFG_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> p;
  for (auto& a : argv) p.push_back(a.data());
  p.push_back(nullptr);
  const pid_t pid = fork_or_die();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
    execv(p[0], p.data());
    _exit(127);
  }
  rusage ru{};
  const int status = wait_for(pid, &ru);
  return {status, ru.ru_maxrss};
}

// A library call made in a forked child, which sends back its status and
// its two peaks once the call has returned.
Run run_library(uint32_t (*call)()) {
  int fds[2];
  if (pipe(fds) != 0) die("pipe failed");
  const pid_t pid = fork_or_die();
  if (pid == 0) {
    close(fds[0]);
    const uint32_t answer = call();
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    const long report[3] = {static_cast<long>(answer), self.ru_maxrss, children.ru_maxrss};
    const bool sent = write(fds[1], report, sizeof report) == static_cast<ssize_t>(sizeof report);
    std::fflush(nullptr);  // the library's log
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  long report[3] = {0, 0, 0};
  const bool got = read(fds[0], report, sizeof report) == static_cast<ssize_t>(sizeof report);
  close(fds[0]);
  rusage ru{};
  const int status = wait_for(pid, &ru);
  if (!WIFEXITED(status)) return {status, ru.ru_maxrss};
  if (!got || WEXITSTATUS(status) != 0) die("a library call's child could not report");
  return {status, report[1], report[2], static_cast<uint32_t>(report[0])};
}

uint32_t verify_current() { return startcfg_slot_verify(static_cast<uint32_t>(startcfg_currcfg_get(0)), 0); }
uint32_t boot_load() { return startcfg_boot_load(0, nullptr); }

void must(const std::vector<std::string>& args) {
  const Run r = run_tool(args);
  if (r.by_signal() || WEXITSTATUS(r.status) != 0) die("startcfg " + args[0] + " failed");
}

void write(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    die("cannot write " + path);
}

void copy(const std::string& from, const std::string& to) {
  if (std::system(("cp " + from + " " + to).c_str()) != 0) die("cannot copy " + from + " to " + to);
}

// Every record of the slot's trees: the slot is then judged by reading.
void remove_records(uint32_t slot) {
  const std::string root = get_cfg_path(slot, 1);
  glob_t g{};
  for (const std::string& pattern : {root + "/" STARTCFG_RECORD_FILE, root + "/vdc_*/" STARTCFG_RECORD_FILE})
    glob(pattern.c_str(), g.gl_pathc == 0 ? 0 : GLOB_APPEND, nullptr, &g);
  if (g.gl_pathc == 0) die("slot " + std::to_string(slot) + " holds no record to remove");
  for (std::size_t i = 0; i < g.gl_pathc; ++i)
    if (unlink(g.gl_pathv[i]) != 0) die(std::string("cannot remove ") + g.gl_pathv[i]);
  globfree(&g);
}

long worst = 0;
bool signalled = false;
std::size_t runs = 0;

std::string figure(const Run& r) {
  char text[64];
  if (r.by_signal())
    std::snprintf(text, sizeof text, "%5.1f (signal %d)", r.self_kib / 1024.0, WTERMSIG(r.status));
  else
    std::snprintf(text, sizeof text, "%5.1f (%d)", r.self_kib / 1024.0, WEXITSTATUS(r.status));
  return text;
}

std::string library_figure(const Run& r) {
  if (r.by_signal()) return figure(r);
  char text[64];
  std::snprintf(text, sizeof text, "%5.1f / %5.1f (%#x)", r.self_kib / 1024.0, r.children_kib / 1024.0, r.answer);
  return text;
}

void count(const Run& r) {
  ++runs;
  signalled = signalled || r.by_signal();
  worst = std::max(worst, r.peak());
}

// Every run on the slots as they are now, one line; answers the library
// check's run.
Run measure(const std::string& what, const char* kind) {
  std::string line;
  for (const char* cmd : {"verify", "status", "diff"}) {
    const Run r = run_tool({cmd});
    count(r);
    line += std::string("  ") + cmd + " " + figure(r);
  }
  const Run check = run_library(verify_current), load = run_library(boot_load);
  count(check);
  count(load);
  line += "  slot_verify " + library_figure(check) + "  boot_load " + library_figure(load);
  std::printf("%-30s %-10s%s\n", what.c_str(), kind, line.c_str());
  return check;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Mode mode(argc, argv);
  umask(022);
  if (chdir("/") != 0) die("cannot change to /");
  std::FILE* log = std::fopen(kLibraryLog, "w");
  if (log == nullptr) die("cannot open the log file");
  startcfg_logfile_set(log);
  must({"init"});
  write(kStaging + "/ascii/system.cfg", "hostname sw1\n");
  // Both slots saved: a boot load whose current slot fails falls back to
  // the other.
  must({"save", "--no-cmos"});
  must({"save", "--no-cmos"});
  const auto slot = static_cast<uint32_t>(startcfg_currcfg_get(0));

  // The crafted archives, each in turn the current slot's ascii archive;
  // made and written out first, so that this process holds none of them
  // while it measures.
  std::vector<std::string> names;
  if (mkdir("/tmp/crafted", 0755) != 0) die("cannot create /tmp/crafted");
  for (const auto& a : crafted::archives(mode.smoke() ? kSmokeBulk : kBulk)) {
    write("/tmp/crafted/" + a.name, a.bytes);
    names.push_back(a.name);
  }
  const std::string ascii = std::string(get_cfg_path(slot, 1)) + "/ascii/ascii_cfg.tar.gz";
  const std::string saved = "/tmp/ascii_cfg.tar.gz";
  copy(ascii, saved);
  std::printf("baseline                              none: the goal is a fixed peak; startcfg --version for scale\n");
  const Run base = run_tool({"--version"});
  std::printf("%-37s peak RSS %6.1f MiB\n", "startcfg --version", base.self_kib / 1024.0);
  std::printf(
      "MiB of peak RSS: of the tool's runs (its exit status); of the library's calls, the caller's / its largest "
      "child's (the call's status)\n");
  std::size_t tar_checks = 0;
  for (const char* kind : {"recorded", "no record"}) {
    const bool recorded = kind[0] == 'r';
    if (!recorded) remove_records(slot);
    // The slot as saved: sound.
    if (measure("as saved", kind).answer != 0) die("the slot as saved does not verify");
    for (const auto& name : names) {
      copy("/tmp/crafted/" + name, ascii);
      const Run check = measure(name, kind);
      // Which way the check went: through tar without a record only.
      if (check.children_kib > 0 && recorded) die("the check of a slot with a record ran a program");
      tar_checks += check.children_kib > 0;
      // The slot as saved and current again, for the next archive: a boot
      // load that fell back made the other one current.
      copy(saved, ascii);
      if (startcfg_currcfg_get(0) != static_cast<int32_t>(slot) && startcfg_stamp(slot, 1) != 0)
        die("cannot make slot " + std::to_string(slot) + " current again");
    }
  }
  // Every crafted archive was also read through the bounded tar.
  if (tar_checks != names.size()) die("a check without a record ran no tar: the bounded path was not measured");

  // One archive of about 200 MB: files of incompressible bytes in bin.
  {
    const std::string piece = crafted::noise(kMiB, 11);
    for (std::size_t f = 0; f < (mode.smoke() ? kSmokeBigMiB : kBigMiB) / 10; ++f) {
      std::FILE* out = std::fopen((kStaging + "/bin/blob" + std::to_string(f)).c_str(), "wb");
      if (out == nullptr) die("cannot write staging");
      for (int m = 0; m < 10; ++m)
        if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) die("cannot write staging");
      if (std::fclose(out) != 0) die("cannot write staging");
    }
  }
  const uint32_t big_slot = startcfg_nextcfg_get(0);
  must({"save", "--no-cmos"});
  struct stat st;
  const std::string bin = std::string(get_cfg_path(big_slot, 1)) + "/bin/bin_cfg.tar.gz";
  if (stat(bin.c_str(), &st) != 0) die("no bin archive in slot " + std::to_string(big_slot));
  char what[64];
  std::snprintf(what, sizeof what, "a %.0f MB archive", st.st_size / 1e6);
  for (const char* kind : {"recorded", "no record"}) {
    if (kind[0] == 'n') remove_records(big_slot);
    if (measure(what, kind).answer != 0) die(std::string("the slot of ") + what + " does not verify (" + kind + ")");
  }

  const bool met = worst <= kGoalKiB && !signalled;
  std::printf("peak RSS %.1f MiB at most over %zu runs (goal: at most %ld MiB%s): %s\n", worst / 1024.0, runs,
              kGoalKiB / 1024, signalled ? ", no run ended by a signal" : "", mode.verdict(met));
  // A run ended by a signal is a fault, not a figure: a smoke run fails too.
  return signalled ? 1 : mode.exit_status(met);
}
