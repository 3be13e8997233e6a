// The check of a slot holding 16 VDCs, startcfg_slot_verify on the default
// jobs (the CPUs the process may use), against its baseline: the library's
// command lines (one `tar -tzf` per archive, each inflated once) one after
// the other, each started directly at nice 10 as the library starts them.
// The first run of each checks that both ran the same lines.  Exits 1 when
// the check takes more than half as long.
//
//   make bench        (runs this inside a simulated switch with 16 VDCs)
//   make bench-smoke  (--smoke: one run, in a switch with 4 VDCs)
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bench_config.h"
#include "bench_mode.h"
#include "log_lines.h"
#include "spawn.h"
#include "startup_config.h"

using bench::die;
using bench::median;
using bench::now_ms;
namespace {

constexpr int kRuns = 11;
constexpr double kGoal = 0.5;  // the check's median over its lines' one after the other
constexpr const char* kLibraryLog = "/tmp/verify_bench.log";
constexpr const char* kCategories[] = {"log", "bin", "linux", "ascii", "debug", "licenses", "no-erase", "dme"};

// The library's line for each archive, one after the other, its listing
// discarded and its complaints on `log_fd`; answers the lines as the
// library logs them.
std::vector<std::string> list_all(const std::vector<std::string>& archives, int log_fd) {
  std::vector<std::string> lines;
  for (const std::string& a : archives) {
    lines.push_back("Executing \"tar -tzf " + a + "\".");
    if (!bench::exited_well(bench::start({{"tar", "--force-local", "-tzf", a}, "", -1, -1, log_fd, true})))
      die("tar -tzf fails on " + a);
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Mode mode(argc, argv);
  umask(022);
  if (chdir("/") != 0) die("cannot change to /");
  std::FILE* log = std::fopen(kLibraryLog, "w");
  const int baseline_log = open("/tmp/verify_baseline.log", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (log == nullptr || baseline_log < 0) die("cannot open the log files");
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

  std::printf(
      "baseline               the library's lines, one tar -tzf per archive, one after the other, each started "
      "directly (posix_spawn) at nice 10\n");

  // Alternating which goes first, so that drift in the machine's speed
  // hits both; one untimed run of each first, which compares their lines
  // in any order (the library starts the larger archives first).
  std::fflush(log);
  const long from = bench::file_size(kLibraryLog);
  if (startcfg_slot_verify(slot, 0) != 0) die("the saved slot does not verify");
  std::fflush(log);
  std::vector<std::string> lib = bench::executed_since(kLibraryLog, from), base = list_all(archives, baseline_log);
  std::sort(lib.begin(), lib.end());
  std::sort(base.begin(), base.end());
  if (lib != base) die("the baseline's lines are not the library's: see " + std::string(kLibraryLog));
  std::vector<double> base_ms, verify_ms;
  for (int r = 0; r < mode.runs(kRuns, 1); ++r) {
    const auto time_base = [&] {
      const double t = now_ms();
      list_all(archives, baseline_log);
      base_ms.push_back(now_ms() - t);
    };
    if (r % 2) time_base();
    const double t = now_ms();
    if (startcfg_slot_verify(slot, 0) != 0) die("the saved slot does not verify");
    verify_ms.push_back(now_ms() - t);
    if (r % 2 == 0) time_base();
  }
  const double v = median(verify_ms), b = median(base_ms), ratio = v / b;
  const bool met = ratio <= kGoal;
  std::printf(
      "verify of %u VDCs       startcfg_slot_verify %7.1f ms  lines one after the other %7.1f ms  ratio %.2f (goal: at "
      "most %.2f, %zu lines): %s\n",
      vdcs, v, b, ratio, kGoal, lib.size(), mode.verdict(met));
  return mode.exit_status(met);
}
