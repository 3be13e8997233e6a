// The check of a slot holding 16 VDCs that `startcfg verify` makes, the
// library's startcfg_slot_verify (one `tar -tzf` step per archive, on the
// library's jobs), against the check the tool once made itself, one
// `gzip -t F && tar -tzf F > /dev/null` shell line per archive through the
// library's runner.  Exits 1 when the library's check is not at least
// kSpeedupGoal times faster.
//
//   make bench      (runs this inside a simulated switch with 16 VDCs)
#include <glob.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bench_config.h"
#include "startup_config.h"

using bench::now_ms;
using bench::die;
using bench::median;
namespace {

constexpr int kRuns = 5;
constexpr double kSpeedupGoal = 3.0;  // the old check's time over the library's

// The check verify used to make: gzip, then tar, per archive.
bool old_verify(const std::vector<std::string>& archives) {
  bool sound = true;
  for (const auto& a : archives) {
    const std::string line = "gzip -t '" + a + "' && tar -tzf '" + a + "' > /dev/null";
    sound = sysmgr_system_cmd(line.c_str(), nullptr, nullptr, nullptr) == 0 && sound;
  }
  return sound;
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

  if (startcfg_slot_verify(slot, 0) != 0) die("the saved slot does not verify");
  std::vector<std::string> archives;
  const std::string root = get_cfg_path(slot, 1);
  for (const std::string& pattern : {root + "/*/*_cfg.tar.gz", root + "/vdc_*/*/*_cfg.tar.gz"}) {
    glob_t g{};
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
      for (std::size_t i = 0; i < g.gl_pathc; ++i) archives.push_back(g.gl_pathv[i]);
    globfree(&g);
  }
  std::size_t archive_bytes = 0;
  for (const auto& a : archives) {
    struct stat st;
    if (stat(a.c_str(), &st) == 0) archive_bytes += static_cast<std::size_t>(st.st_size);
  }
  std::printf("configuration          %u VDCs, %.1f MiB of staging, %zu archives of %.1f MiB in slot %u\n", vdcs,
              staging_bytes / 1048576.0, archives.size(), archive_bytes / 1048576.0, slot);
  if (archives.size() < vdcs) die("fewer archives than VDCs");

  // Alternating which goes first, so that drift in the machine's speed
  // hits both; one untimed round of each first.
  if (!old_verify(archives)) die("the old check finds the slot damaged");
  startcfg_slot_verify(slot, 0);
  std::vector<double> old_ms, new_ms;
  for (int r = 0; r < kRuns; ++r) {
    const auto time_old = [&] {
      const double t = now_ms();
      if (!old_verify(archives)) die("the old check finds the slot damaged");
      old_ms.push_back(now_ms() - t);
    };
    if (r % 2) time_old();
    const double t = now_ms();
    if (startcfg_slot_verify(slot, 0) != 0) die("the library's check finds the slot damaged");
    new_ms.push_back(now_ms() - t);
    if (r % 2 == 0) time_old();
  }
  const double old_median = median(old_ms), new_median = median(new_ms);
  const double speedup = old_median / new_median;
  std::printf("verify of %u VDCs       library %7.1f ms  gzip -t && tar -tzf %7.1f ms  speed-up %.1fx\n", vdcs,
              new_median, old_median, speedup);
  const bool met = speedup >= kSpeedupGoal;
  std::printf("speed-up %.1fx (goal: at least %.1fx): %s\n", speedup, kSpeedupGoal, met ? "met" : "MISSED");
  return met ? 0 : 1;
}
