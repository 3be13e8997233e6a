// The check of a slot holding 16 VDCs, startcfg_slot_verify on the default
// jobs (the CPUs the process may use), against the floor of its own work:
// one `gzip -dc` over the same archives, each inflated once, one after the
// other.  Exits 1 when the check takes more than half as long.
//
//   make bench      (runs this inside a simulated switch with 16 VDCs)
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bench_config.h"
#include "startup_config.h"

extern char** environ;

using bench::die;
using bench::median;
using bench::now_ms;
namespace {

constexpr int kRuns = 11;
constexpr double kGoal = 0.5;  // the check's median over one gzip -dc's
constexpr const char* kCategories[] = {"log", "bin", "linux", "ascii", "debug", "licenses", "no-erase", "dme"};

// gzip -dc over every archive, its output discarded.
bool inflate_all(const std::vector<std::string>& archives) {
  std::vector<char*> argv;
  char a0[] = "gzip", a1[] = "-dc";
  argv.push_back(a0);
  argv.push_back(a1);
  for (const auto& a : archives) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, "gzip", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int st;
  while (waitpid(pid, &st, 0) < 0) {
  }
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

int main() {
  umask(022);
  if (chdir("/") != 0) die("cannot change to /");
  std::FILE* log = std::fopen("/tmp/verify_bench.log", "w");
  if (log == nullptr) die("cannot open the log file");
  startcfg_logfile_set(log);

  if (startcfg_clear_ramfs_cfg(0) != 0) die("startcfg_clear_ramfs_cfg failed");
  uint16_t vdcs = 1;
  while (vdcs < 4096 && access(startcfg_get_ramfs_path(vdcs + 1), F_OK) == 0) ++vdcs;
  std::size_t staging_bytes = 0;
  for (uint16_t n = 1; n <= vdcs; ++n) staging_bytes += bench::build_vdc(n);
  startcfg_ramfs_label_add(0);
  bench::make_slot_dirs(vdcs);
  const uint32_t slot = startcfg_nextcfg_get(0);
  if (startcfg_cp_compressed_cfg_to_flash(slot, 0) != 0) die("the save failed");

  std::vector<std::string> archives;
  std::size_t archive_bytes = 0;
  for (uint16_t n = 1; n <= vdcs; ++n) {
    for (const char* c : kCategories) {
      const std::string a = std::string(get_cfg_path(slot, n)) + "/" + c + "/" + c + "_cfg.tar.gz";
      struct stat st;
      if (stat(a.c_str(), &st) != 0) die("no archive " + a);
      archives.push_back(a);
      archive_bytes += static_cast<std::size_t>(st.st_size);
    }
  }
  cpu_set_t cpus;
  const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  std::printf(
      "configuration          %u VDCs, %.1f MiB of staging, %zu archives of %.1f MiB in slot %u, %d CPUs usable\n",
      vdcs, staging_bytes / 1048576.0, archives.size(), archive_bytes / 1048576.0, slot, usable);

  // Alternating which goes first, so that drift in the machine's speed
  // hits both; one untimed round of each first.
  if (!inflate_all(archives)) die("gzip -dc fails on the slot's archives");
  if (startcfg_slot_verify(slot, 0) != 0) die("the saved slot does not verify");
  std::vector<double> gzip_ms, verify_ms;
  for (int r = 0; r < kRuns; ++r) {
    const auto time_gzip = [&] {
      const double t = now_ms();
      if (!inflate_all(archives)) die("gzip -dc fails on the slot's archives");
      gzip_ms.push_back(now_ms() - t);
    };
    if (r % 2) time_gzip();
    const double t = now_ms();
    if (startcfg_slot_verify(slot, 0) != 0) die("the saved slot does not verify");
    verify_ms.push_back(now_ms() - t);
    if (r % 2 == 0) time_gzip();
  }
  const double v = median(verify_ms), g = median(gzip_ms), ratio = v / g;
  const bool met = ratio <= kGoal;
  std::printf(
      "verify of %u VDCs       startcfg_slot_verify %7.1f ms  one gzip -dc %7.1f ms  ratio %.2f (goal: at most %.2f): %s\n",
      vdcs, v, g, ratio, kGoal, met ? "met" : "MISSED");
  return met ? 0 : 1;
}
