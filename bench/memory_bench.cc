// The tool's peak memory: `startcfg verify`, `status` and `diff` run as
// children, their peak resident set (wait4's ru_maxrss, the child and what
// it ran) read on a slot holding one archive of about 200 MB and on each
// crafted archive (a gibibyte declared by a pax or long-name header, sizes
// no archive holds, a member cut short, ...) in the current slot's ascii
// category.  Exits 1 when a run's peak is over 16 MiB, or a run ended by a
// signal.
//
//   make bench        (runs this inside a simulated switch with 256 MiB slots)
//   make bench-smoke  (--smoke: an archive of about 20 MB)
#include <fcntl.h>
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

using bench::die;

namespace {

constexpr long kGoalKiB = 16 * 1024;
constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kBigMiB = 190;      // incompressible: an archive of about 200 MB
constexpr std::size_t kSmokeBigMiB = 20;  // --smoke: about 20 MB
const std::string kStaging = "/var/sysmgr/startup-cfg";

struct Run {
  int status;
  long maxrss_kib;
};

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
  const pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
    execv(p[0], p.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0)
    if (errno != EINTR) die("wait4 failed");
  return {status, ru.ru_maxrss};
}

void must(const std::vector<std::string>& args) {
  const Run r = run_tool(args);
  if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) die("startcfg " + args[0] + " failed");
}

void write(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    die("cannot write " + path);
}

long worst = 0;
bool signalled = false;

// Every command on the slot as it is now, one line each.
void measure(const std::string& what) {
  for (const char* cmd : {"verify", "status", "diff"}) {
    const Run r = run_tool({cmd});
    const bool by_signal = !WIFEXITED(r.status);
    signalled = signalled || by_signal;
    worst = std::max(worst, r.maxrss_kib);
    std::printf("%-6s %-30s peak RSS %6.1f MiB  exit %s\n", cmd, what.c_str(), r.maxrss_kib / 1024.0,
                by_signal ? "by a signal" : std::to_string(WEXITSTATUS(r.status)).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Mode mode(argc, argv);
  umask(022);
  if (chdir("/") != 0) die("cannot change to /");
  must({"init"});
  write(kStaging + "/ascii/system.cfg", "hostname sw1\n");
  must({"save", "--no-cmos"});  // slot 0

  // The crafted archives, each in turn the current slot's ascii archive;
  // made and written out first, so that this process holds none of them
  // while it measures.
  std::vector<std::string> names;
  if (mkdir("/tmp/crafted", 0755) != 0) die("cannot create /tmp/crafted");
  for (const auto& a : crafted::archives(uint64_t{256} << 20)) {
    write("/tmp/crafted/" + a.name, a.bytes);
    names.push_back(a.name);
  }
  const std::string ascii = "/mnt/cfg/0/ascii/ascii_cfg.tar.gz";
  std::printf("baseline                              none: the goal is a fixed peak; startcfg --version for scale\n");
  const Run base = run_tool({"--version"});
  std::printf("%-37s peak RSS %6.1f MiB\n", "startcfg --version", base.maxrss_kib / 1024.0);
  for (const auto& name : names) {
    if (std::system(("cp /tmp/crafted/" + name + " " + ascii).c_str()) != 0) die("cannot copy " + name);
    measure(name);
  }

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
  must({"save", "--no-cmos"});  // slot 1
  struct stat st;
  if (stat("/mnt/cfg/1/bin/bin_cfg.tar.gz", &st) != 0) die("no bin archive in slot 1");
  char what[64];
  std::snprintf(what, sizeof what, "a %.0f MB archive", st.st_size / 1e6);
  measure(what);

  const bool met = worst <= kGoalKiB && !signalled;
  std::printf("peak RSS %.1f MiB at most (goal: at most %ld MiB%s): %s\n", worst / 1024.0, kGoalKiB / 1024,
              signalled ? ", no run ended by a signal" : "", mode.verdict(met));
  // A run ended by a signal is a fault, not a figure: a smoke run fails too.
  return signalled ? 1 : mode.exit_status(met);
}
