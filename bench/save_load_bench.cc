// SPDX-License-Identifier: LGPL-2.1-or-later
// The save of a whole switch's staging area into a slot and the load back,
// through the library, against its baseline (baseline_save_load.h): the
// library's command lines run without it, each program started directly,
// the archive lines at nice 10, with the library's flushes and a save's
// records (baseline_record.h).  With one job
// against those lines one after the other, with J jobs against the same
// lines J-wide, and a one-VDC save with 4 jobs against its lines one after
// the other; all interleaved, round by round.  A first round checks that
// both sides run the same lines and make the same flushes (the switch's
// flush trace, --trace-flushes), and that a save's baseline writes the
// library's records (its save identities aside).  Then the save's cost
// per VDC from 1 to 16 VDCs.  Exits 1 when a ratio or the spread of the
// cost per VDC misses its goal.
//
//   make bench        (runs this inside a simulated switch with 16 VDCs)
//   make bench-smoke  (--smoke: one round, in a switch with 4 VDCs)
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "baseline_save_load.h"
#include "bench_clock.h"
#include "bench_config.h"
#include "bench_mode.h"
#include "log_lines.h"
#include "startup_config.h"

using bench::die;
using bench::median;
using bench::now_ms;
namespace {

uint32_t affinity_cpus() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<uint32_t>(CPU_COUNT(&set)) : 0;
}

constexpr int kRuns = 5;              // the cost per VDC
constexpr int kRounds = 11;           // the library against its baselines
constexpr double kSerialGoal = 1.05;  // one job, over the lines one after the other
constexpr double kWideGoal = 1.05;    // J jobs, over the same lines J-wide
// A one-VDC save with 4 jobs, over its lines one after the other: its
// largest archive (bin) alone takes about 0.3 of them.
constexpr double kOneVdcGoal = 0.35;
constexpr double kSpreadGoal = 0.10;  // the dearest VDC's cost over the cheapest's, less 1
constexpr const char* kLibraryLog = "/tmp/save_load_library.log";
constexpr const char* kBaselineLog = "/tmp/save_load_baseline.log";
using bench::flushes_since;
using bench::kFlushTrace;
using bench::kTraceSwitch;

// ---- The two sides ------------------------------------------------------

std::FILE* g_library_log = nullptr;
int g_baseline_fd = -1;

double time_library_commit(uint32_t slot, uint16_t vdc) {
  const double t = now_ms();
  if (startcfg_cp_compressed_cfg_to_flash(slot, vdc) != 0) die("the library's commit failed");
  return now_ms() - t;
}

// One side of a comparison: the library with `jobs` jobs, or the baseline
// `wide` wide (0: one line after the other), saving or loading `vdc` (0:
// every VDC).
struct Side {
  bool library;
  uint32_t n;  // jobs, or how wide
};
struct Pair {
  const char* what;
  bool commit;
  uint16_t vdc;
  Side lib, base;
  double goal;
  std::vector<double> lib_ms, base_ms;
  std::size_t lines = 0, flushes = 0;
};

// One run of a side; the baseline answers the lines it ran.
std::vector<std::string> run_side(const Pair& p, const Side& side, uint32_t slot, uint16_t vdcs) {
  if (!side.library) {
    return p.commit ? baseline::commit(slot, p.vdc, vdcs, side.n, g_baseline_fd)
                    : baseline::restore(slot, p.vdc == 0 ? vdcs : p.vdc, side.n, g_baseline_fd);
  }
  startcfg_jobs_set(side.n);
  const uint32_t r =
      p.commit ? startcfg_cp_compressed_cfg_to_flash(slot, p.vdc) : startcfg_restore_cfg_to_ramfs(slot, 0);
  if (r != 0) die(std::string("the library's ") + (p.commit ? "commit" : "restore") + " failed");
  startcfg_jobs_set(1);
  return {};
}

double time_side(const Pair& p, const Side& side, uint32_t slot, uint16_t vdcs) {
  const double t = now_ms();
  run_side(p, side, slot, vdcs);
  return now_ms() - t;
}

// Stops with the first entry in which the two sides differ.
void same_or_exit(const char* what, const char* kind, const std::vector<std::string>& lib,
                  const std::vector<std::string>& base) {
  if (lib == base) return;
  std::size_t i = 0;
  while (i < lib.size() && i < base.size() && lib[i] == base[i]) ++i;
  std::fprintf(stderr, "%s: %s %zu differs (library %zu, baseline %zu)\n  library:  %s\n  baseline: %s\n", what, kind,
               i + 1, lib.size(), base.size(), i < lib.size() ? lib[i].c_str() : "(none)",
               i < base.size() ? base[i].c_str() : "(none)");
  std::exit(1);
}

// The lines of every record of the slot's trees, VDC by VDC, with the
// save identities (and so the closing digests) left out: what a save's
// record work wrote, whoever wrote it.
std::vector<std::string> records_of(uint32_t slot, uint16_t vdcs) {
  std::vector<std::string> lines;
  for (uint16_t n = 1; n <= vdcs; ++n) {
    const std::string path = std::string(get_cfg_path(slot, n)) + "/" STARTCFG_RECORD_FILE;
    lines.push_back("== " + path);
    for (std::string l : bench::lines_since(path.c_str(), 0)) {
      if (l.starts_with("save ") || l.starts_with("end "))
        l = l.substr(0, l.find(' '));
      else if (l.starts_with("vdc "))
        l = l.substr(0, l.rfind(' '));
      lines.push_back(l);
    }
  }
  return lines;
}

// One untimed round of each side that also proves the baseline does the
// library's work: its very command lines (in the same order, or, J-wide,
// the same lines in any order), the same flushes in the same order, and
// for a save the same records.
void warm_up_and_compare(Pair& p, uint32_t slot, uint16_t vdcs) {
  std::fflush(g_library_log);
  const long lib_from = bench::file_size(kLibraryLog), lib_trace = bench::file_size(kFlushTrace);
  run_side(p, p.lib, slot, vdcs);
  std::fflush(g_library_log);
  auto lib = bench::executed_since(kLibraryLog, lib_from);
  const auto lib_flushes = flushes_since(lib_trace);
  const auto lib_records = records_of(slot, vdcs);
  const long base_trace = bench::file_size(kFlushTrace);
  auto base = run_side(p, p.base, slot, vdcs);
  if (p.base.n != 0) {
    std::sort(lib.begin(), lib.end());
    std::sort(base.begin(), base.end());
  }
  same_or_exit(p.what, "command line", lib, base);
  same_or_exit(p.what, "flush", lib_flushes, flushes_since(base_trace));
  if (p.commit) same_or_exit(p.what, "record line", lib_records, records_of(slot, vdcs));
  p.lines = lib.size();
  p.flushes = lib_flushes.size();
}

}  // namespace

int main(int argc, char** argv) {
  // A part of a name: only the comparisons whose name holds it, and not the
  // cost per VDC (for a quick look at one figure).
  const bench::Mode mode(argc, argv, 1);
  const char* only = mode.operand(0);
  const int rounds = mode.runs(kRounds, 1), runs = mode.runs(kRuns, 1);
  if (access(kTraceSwitch, F_OK) != 0) die("needs a switch that traces flushes (sim/switch --trace-flushes)");
  umask(022);
  if (chdir("/") != 0) die("cannot change to /");
  g_library_log = std::fopen(kLibraryLog, "w");
  g_baseline_fd = open(kBaselineLog, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (g_library_log == nullptr || g_baseline_fd < 0) die("cannot open the log files");
  startcfg_logfile_set(g_library_log);  // a file, as a real caller's log stream
  startcfg_jobs_set(1);                 // one job, but where a comparison sets its own

  // Every VDC gets the same bytes, so that the cost per VDC below shows the
  // library, not the content.
  const bench::Configuration config = bench::build_configuration();
  const uint16_t vdcs = config.vdcs;
  // Both slots hold every VDC's tree first, as a switch's slots do: a
  // one-VDC save makes its slot current, and a load that comes after it
  // (in any selection of the comparisons) reads every VDC from there.
  for (int i = 0; i < 2; ++i)
    if (startcfg_cp_compressed_cfg_to_flash(startcfg_nextcfg_get(0), 0) != 0) die("the first saves failed");
  std::printf("configuration          %u VDCs, %.1f MiB of staging each, log stream %s\n", vdcs,
              config.staging_bytes / 1048576.0 / vdcs, kLibraryLog);

  // Every comparison in every round, which side goes first alternating,
  // so that drift in the machine's speed hits all alike.  Both sides of a
  // save write the same slot, the one the library would pick next (its
  // stamp then moves "next" to the other slot); a load reads the current
  // slot.
  const std::string all = std::to_string(vdcs) + " VDCs";
  const std::string names[] = {"save of " + all + ", 1 job",  "save of " + all + ", 4 jobs",
                               "save of " + all + ", 8 jobs", "save of 1 VDC, 4 jobs",
                               "load of " + all + ", 1 job",  "load of " + all + ", 4 jobs",
                               "load of " + all + ", 8 jobs"};
  Pair pairs[] = {
      {names[0].c_str(), true, 0, {true, 1}, {false, 0}, kSerialGoal, {}, {}},
      {names[1].c_str(), true, 0, {true, 4}, {false, 4}, kWideGoal, {}, {}},
      {names[2].c_str(), true, 0, {true, 8}, {false, 8}, kWideGoal, {}, {}},
      {names[3].c_str(), true, 1, {true, 4}, {false, 0}, kOneVdcGoal, {}, {}},
      {names[4].c_str(), false, 0, {true, 1}, {false, 0}, kSerialGoal, {}, {}},
      {names[5].c_str(), false, 0, {true, 4}, {false, 4}, kWideGoal, {}, {}},
      {names[6].c_str(), false, 0, {true, 8}, {false, 8}, kWideGoal, {}, {}},
  };
  const auto slot_for = [](const Pair& p) {
    return p.commit ? startcfg_nextcfg_get(0) : static_cast<uint32_t>(startcfg_currcfg_get(0));
  };
  const auto picked = [&](const Pair& p) { return only == nullptr || std::strstr(p.what, only) != nullptr; };
  std::printf(
      "baseline               the library's command lines run without it, each program started directly "
      "(posix_spawn), the archive lines at nice 10, with the library's flushes and a save's records: one after the "
      "other for 1 job, J-wide for J jobs (the archive lines J at once in walk order, the other lines one after the "
      "other beside them, the records' digests on J threads)\n");
  for (Pair& p : pairs) {
    if (!picked(p)) continue;
    warm_up_and_compare(p, slot_for(p), vdcs);
  }
  // The trace's own writes stay out of the timed rounds.
  if (unlink(kTraceSwitch) != 0) die("cannot stop the flush trace");
  for (int r = 0; r < rounds; ++r) {
    for (Pair& p : pairs) {
      if (!picked(p)) continue;
      const uint32_t slot = slot_for(p);
      if (r % 2) p.base_ms.push_back(time_side(p, p.base, slot, vdcs));
      p.lib_ms.push_back(time_side(p, p.lib, slot, vdcs));
      if (r % 2 == 0) p.base_ms.push_back(time_side(p, p.base, slot, vdcs));
    }
  }
  bool fast = true;
  std::printf("%d round%s, medians; the process may use %u CPUs (%ld online)\n", rounds, rounds == 1 ? "" : "s",
              affinity_cpus(), sysconf(_SC_NPROCESSORS_ONLN));
  for (const Pair& p : pairs) {
    if (!picked(p)) continue;
    const double lib = median(p.lib_ms), base = median(p.base_ms), ratio = lib / base;
    const bool met = ratio <= p.goal;
    fast = fast && met;
    const std::string against = p.base.n == 0 ? "one after the other" : std::to_string(p.base.n) + "-wide";
    std::printf(
        "%-26s library %7.1f ms  lines %-19s %7.1f ms  ratio %.2f (goal: at most %.2f, %zu lines, %zu flushes): %s\n",
        p.what, lib, against.c_str(), base, ratio, p.goal, p.lines, p.flushes, mode.verdict(met));
  }

  if (only != nullptr) return mode.exit_status(fast);

  // A V-VDC commit is measured as the commits of VDCs 1..V one call each:
  // the same work per VDC as one call over the range, plus a final flush
  // and VDC-1 stamp per call, which the one-call line below weighs.  Each
  // round times every size, so that drift hits all sizes alike; the small
  // sizes several times, as their single samples are the noisiest.
  const std::vector<uint16_t> sizes = [&] {
    std::vector<uint16_t> v;
    for (int n : {1, 2, 4, 8, 16})
      if (n <= vdcs) v.push_back(static_cast<uint16_t>(n));
    return v;
  }();
  std::vector<std::vector<double>> totals(sizes.size());
  std::vector<double> whole;
  for (int r = 0; r < runs; ++r) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      for (int k = 0; k < mode.runs(std::max(1, 4 / sizes[i]), 1); ++k) {
        const uint32_t slot = startcfg_nextcfg_get(0);
        double total = 0;
        for (uint16_t n = 1; n <= sizes[i]; ++n) total += time_library_commit(slot, n);
        totals[i].push_back(total);
      }
    }
    if (sizes.back() == vdcs) whole.push_back(time_library_commit(startcfg_nextcfg_get(0), 0));
  }
  double lo = 0, hi = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const double total = median(totals[i]), per = total / sizes[i];
    lo = i == 0 ? per : std::min(lo, per);
    hi = i == 0 ? per : std::max(hi, per);
    std::printf("commit of %2u VDC%s      %8.1f ms  per VDC %.1f ms\n", sizes[i], sizes[i] == 1 ? " " : "s", total,
                per);
  }
  if (!whole.empty()) {
    const double one_call = median(whole), calls = median(totals.back());
    std::printf("%2u VDCs in one call     %8.1f ms  (as %u single-VDC calls: %+.1f%%)\n", vdcs, one_call, vdcs,
                (calls / one_call - 1) * 100);
  }
  const bool flat = hi <= lo * (1 + kSpreadGoal);
  std::printf("cost per VDC %.1f to %.1f ms, spread %.1f%% (goal: at most %.0f%%): %s\n", lo, hi, (hi / lo - 1) * 100,
              kSpreadGoal * 100, mode.verdict(flat));
  return mode.exit_status(fast && flat);
}
