// SPDX-License-Identifier: LGPL-2.1-or-later
// The safe calls against the plain calls that do their work, in a switch
// of 16 VDCs: startcfg_boot_load (the current slot checked against its
// record, then loaded, then the CMOS boot parameters restored) against
// startcfg_restore_cfg_to_ramfs of the same slot, and
// startcfg_guarded_save(STARTCFG_VERIFY) (the current slot checked, the
// running version recorded, CMOS snapshotted, staging labelled, the
// written slot's label removed and flushed, those of its trees that are
// not whole made, the save, the written slot checked) against
// startcfg_cp_compressed_cfg_to_flash of the same staging into the same
// slot after labelling staging; each on 4 and on 8 jobs, all interleaved
// round by round.  An untimed first round counts each side's command
// lines and flushes (the switch's flush trace, --trace-flushes), and the
// benchmark stops when a guard acted (then the sides did not do the same
// work).  Then the parts of the safe calls' work that the plain calls
// lack, each alone: the check (on 4 and on 8 jobs), the CMOS restore and
// snapshot, the guarded save's lines beyond the plain save's (none when
// the written slot's trees are whole).  Exits 1 when a safe call takes
// more than 1.1 times its plain one.
//
//   make bench        (runs this inside a simulated switch with 16 VDCs)
//   make bench-smoke  (--smoke: one round, in a switch with 4 VDCs)
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bench_config.h"
#include "bench_mode.h"
#include "compare.h"
#include "log_lines.h"
#include "spawn.h"
#include "startup_config.h"

using bench::die;
namespace {

constexpr int kRounds = 11;
constexpr int kPartRuns = 11;
constexpr double kGoal = 1.1;  // a safe call over its plain one
constexpr const char* kLibraryLog = "/tmp/safe_bench.log";
// What the guards log when they act (a fallback, a repair, a refusal, a
// damaged slot): none may, or the safe call did other work than its plain
// one.
constexpr const char* kGuardsActing[] = {"falling back",       "mirroring",  "refused",
                                         "fails verification", "is damaged", "could not be loaded"};

std::FILE* g_log = nullptr;

// `call` on `jobs` jobs; a status other than 0 ends the benchmark.
void on_jobs(uint32_t jobs, const char* what, const std::function<uint32_t()>& call) {
  startcfg_jobs_set(jobs);
  const uint32_t r = call();
  startcfg_jobs_set(1);
  if (r != 0) die(std::string(what) + " failed: " + startcfg_status_text(r));
}

void boot_load(uint32_t jobs) {
  const int32_t current = startcfg_currcfg_get(0);
  int32_t loaded = -1;
  on_jobs(jobs, "startcfg_boot_load", [&] { return startcfg_boot_load(0, &loaded); });
  if (loaded != current) die("startcfg_boot_load did not load the current slot");
}

void plain_load(uint32_t jobs) {
  const auto current = static_cast<uint32_t>(startcfg_currcfg_get(0));
  on_jobs(jobs, "startcfg_restore_cfg_to_ramfs", [&] { return startcfg_restore_cfg_to_ramfs(current, 0); });
}

void guarded_save(uint32_t jobs) {
  const uint32_t next = startcfg_nextcfg_get(0);
  int32_t saved = -1;
  on_jobs(jobs, "startcfg_guarded_save", [&] { return startcfg_guarded_save(STARTCFG_VERIFY, &saved); });
  if (saved != static_cast<int32_t>(next)) die("startcfg_guarded_save did not write the next slot");
}

void plain_save(uint32_t jobs) {
  const uint32_t next = startcfg_nextcfg_get(0);
  on_jobs(jobs, "startcfg_cp_compressed_cfg_to_flash", [&] {
    startcfg_ramfs_label_add(0);
    return startcfg_cp_compressed_cfg_to_flash(next, 0);
  });
}

// What one run of a side did: its command lines and flushes.
struct Work {
  std::vector<std::string> lines, flushes;
};

Work traced(const std::function<void()>& side) {
  std::fflush(g_log);
  const long log_from = bench::file_size(kLibraryLog), trace_from = bench::file_size(bench::kFlushTrace);
  side();
  std::fflush(g_log);
  return {bench::executed_since(kLibraryLog, log_from), bench::flushes_since(trace_from)};
}

// A line with the slot it writes left out: both sides of a save write
// the slot that is next, which alternates.
std::string any_slot(std::string line) {
  for (std::size_t at = 0; (at = line.find("/mnt/cfg/", at)) != std::string::npos; at += std::strlen("/mnt/cfg/"))
    if (at + 9 < line.size() && (line[at + 9] == '0' || line[at + 9] == '1')) line[at + 9] = 'S';
  return line;
}

// The lines of `more` beyond those of `fewer`, whatever slot each writes,
// as often as `more` runs them more often.
std::vector<std::string> beyond(const std::vector<std::string>& more, const std::vector<std::string>& fewer) {
  std::multiset<std::string> left;
  for (const std::string& l : fewer) left.insert(any_slot(l));
  std::vector<std::string> extra;
  for (const std::string& l : more) {
    const auto found = left.find(any_slot(l));
    if (found == left.end())
      extra.push_back(l);
    else
      left.erase(found);
  }
  return extra;
}

// Logged lines ("Executing "TEXT".") of one command each, started as the
// runner starts such a line: its words the argument vector, no shell.
// Null when one is more than a plain command.
std::optional<std::vector<bench::Program>> programs_of(const std::vector<std::string>& logged) {
  std::vector<bench::Program> programs;
  for (const std::string& line : logged) {
    const std::string text = line.substr(std::strlen("Executing \""), line.size() - std::strlen("Executing \"\"."));
    if (text.find_first_of(";(){}*?|&<>'\"$\\") != std::string::npos) return std::nullopt;
    bench::Program p;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find(' ', at), text.size());
      if (end > at) p.argv.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    programs.push_back(p);
  }
  return programs;
}

// The bytes of the files in a slot: what its check hashes, about.
std::size_t g_slot_bytes = 0;
int add_file(const char*, const struct stat* st, int type, FTW*) {
  if (type == FTW_F) g_slot_bytes += static_cast<std::size_t>(st->st_size);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Mode mode(argc, argv);
  if (access(bench::kTraceSwitch, F_OK) != 0) die("needs a switch that traces flushes (sim/switch --trace-flushes)");
  umask(022);
  if (chdir("/") != 0) die("cannot change to /");
  g_log = std::fopen(kLibraryLog, "w");
  if (g_log == nullptr) die("cannot open the log file");
  startcfg_logfile_set(g_log);  // a file, as a real caller's log stream

  // Both slots saved by the guarded save, as a switch's slots are (with
  // the CMOS snapshot and the running version): a load's slot is current
  // and holds a snapshot, and each save finds the current slot sound.
  const bench::Configuration config = bench::build_configuration();
  for (int i = 0; i < 2; ++i)
    if (startcfg_guarded_save(STARTCFG_VERIFY, nullptr) != 0) die("the first saves failed");
  const auto current = static_cast<uint32_t>(startcfg_currcfg_get(0));
  if (nftw(get_cfg_path(current, 1), add_file, 16, FTW_PHYS) != 0) die("cannot walk the current slot");
  std::printf("configuration          %u VDCs, %.1f MiB of staging, %.1f MiB stored in a slot, log stream %s\n",
              config.vdcs, config.staging_bytes / 1048576.0, g_slot_bytes / 1048576.0, kLibraryLog);
  std::printf(
      "baseline               the plain calls doing the safe call's work, on the same jobs: a load of the current "
      "slot (startcfg_restore_cfg_to_ramfs(current, 0)); a save of the same staging into the next slot "
      "(startcfg_ramfs_label_add(0), then startcfg_cp_compressed_cfg_to_flash(next, 0))\n");

  std::vector<bench::Comparison> comparisons;
  for (const uint32_t jobs : {4u, 8u}) {
    const std::string j = ", " + std::to_string(jobs) + " jobs";
    comparisons.push_back({"guarded save" + j, kGoal, [=] { guarded_save(jobs); }, [=] { plain_save(jobs); }});
    comparisons.push_back({"boot load" + j, kGoal, [=] { boot_load(jobs); }, [=] { plain_load(jobs); }});
  }
  std::vector<std::pair<Work, Work>> work;
  for (const bench::Comparison& c : comparisons) work.emplace_back(traced(c.library), traced(c.baseline));
  // The trace's own writes stay out of the timed rounds.
  if (unlink(bench::kTraceSwitch) != 0) die("cannot stop the flush trace");
  const int rounds = mode.runs(kRounds, 1);
  bench::run_rounds(comparisons, rounds);

  // Parts of the safe calls' own work alone: the check, on the slot a
  // boot load checks, the CMOS restore and snapshot, and the lines a
  // guarded save runs beyond its plain one (rerun on the slot they made:
  // they change nothing there now), one after the other as it runs them.
  const std::vector<std::string> extra = beyond(work[0].first.lines, work[0].second.lines);  // the saves, 4 jobs
  const auto extra_programs = programs_of(extra);
  std::vector<double> check_ms[2], restore_ms, snapshot_ms, extra_ms;
  const auto must = [](uint32_t r, const char* what) {
    if (r != 0) die(std::string(what) + " failed: " + startcfg_status_text(r));
  };
  for (int r = 0; r < mode.runs(kPartRuns, 1); ++r) {
    const auto slot = static_cast<uint32_t>(startcfg_currcfg_get(0));
    // On the jobs of the comparisons: the check hashes on their threads.
    for (const uint32_t jobs : {4u, 8u})
      check_ms[jobs / 8].push_back(bench::time_ms(
          [&] { on_jobs(jobs, "startcfg_slot_verify", [&] { return startcfg_slot_verify(slot, 0); }); }));
    restore_ms.push_back(bench::time_ms([&] { must(startcfg_cmos_restore(slot, 1), "startcfg_cmos_restore"); }));
    snapshot_ms.push_back(
        bench::time_ms([&] { must(startcfg_ramfs_cmos_snapshot(1), "startcfg_ramfs_cmos_snapshot"); }));
    if (extra_programs)
      extra_ms.push_back(bench::time_ms([&] {
        for (const bench::Program& p : *extra_programs)
          if (!bench::exited_well(bench::start(p))) die("a line of the guarded save fails when rerun: " + p.argv[0]);
      }));
  }

  std::fflush(g_log);
  for (const char* acting : kGuardsActing)
    for (const std::string& line : bench::lines_since(kLibraryLog, 0))
      if (line.find(acting) != std::string::npos) die("a guard acted, so the sides did not do the same work: " + line);

  bool met = true;
  std::printf("%d round%s, medians\n", rounds, rounds == 1 ? "" : "s");
  for (std::size_t i = 0; i < comparisons.size(); ++i) {
    const bench::Comparison& c = comparisons[i];
    met = met && c.met();
    std::printf(
        "%-22s safe %7.1f ms  plain %7.1f ms  ratio %.2f (goal: at most %.2f; lines %zu and %zu, flushes %zu and "
        "%zu): %s\n",
        c.what.c_str(), c.library_median(), c.baseline_median(), c.ratio(), c.goal, work[i].first.lines.size(),
        work[i].second.lines.size(), work[i].first.flushes.size(), work[i].second.flushes.size(),
        mode.verdict(c.met()));
  }
  std::printf(
      "parts alone            the check of the current slot (startcfg_slot_verify) %.1f ms on 4 jobs, %.1f ms on 8: "
      "a boot load makes one, a guarded save with STARTCFG_VERIFY two; the CMOS restore %.1f ms (a boot load), the "
      "CMOS snapshot %.1f ms (a guarded save)\n",
      bench::median(check_ms[0]), bench::median(check_ms[1]), bench::median(restore_ms), bench::median(snapshot_ms));
  if (!extra.empty()) {
    // The programs they start, each named once.
    std::string names;
    for (const std::string& l : extra) {
      const std::size_t at = std::strlen("Executing \"");
      const std::string name = l.substr(at, l.find_first_of(" \"", at) - at);
      if (names.find(name) == std::string::npos) names += (names.empty() ? "" : ", ") + name;
    }
    if (extra_programs)
      std::printf("                       the guarded save's %zu lines beyond the plain save's (%s) %.1f ms\n",
                  extra.size(), names.c_str(), bench::median(extra_ms));
    else
      std::printf("                       the guarded save's %zu lines beyond the plain save's (%s), not rerun\n",
                  extra.size(), names.c_str());
  }
  return mode.exit_status(met);
}
