// SPDX-License-Identifier: LGPL-2.1-or-later
// The check of a slot holding 16 VDCs, startcfg_slot_verify, against its
// baselines.  With a record (a slot as every save leaves it), on 4 and on
// 8 jobs, against one `gzip -dc` over each of the slot's archives (every
// <category>_cfg.tar.gz, its output discarded), J at once, the larger
// first, as the library's jobs run their steps, each started directly at
// nice 10: what a check that inflates every archive costs at the least.
// Without a record (the same configuration in the other slot, its records
// removed), on the default jobs (the CPUs the process may use), against
// the library's own lines, one `tar -tzf` per archive with its address
// space bounded to 16 MiB before its exec, as the library bounds it, one
// after the other.
// The first run of each checks the lines: the check without a record runs
// the baseline's, the one with a record none.  All interleaved, run by
// run.  Exits 1 when the check with a record takes more than 0.3 of its
// baseline, or the one without more than 0.5 of its own.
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
#include "compare.h"
#include "log_lines.h"
#include "spawn.h"
#include "startup_config.h"

using bench::die;
namespace {

constexpr int kRuns = 11;
constexpr double kRecordedGoal = 0.3;    // with a record, over gzip -dc J-wide
constexpr double kUnrecordedGoal = 0.5;  // without, over its lines one after the other
constexpr unsigned kTarKiB = 16 * 1024;  // the library's bound on a check's tar
constexpr const char* kLibraryLog = "/tmp/verify_bench.log";
constexpr const char* kCategories[] = {"log", "bin", "linux", "ascii", "debug", "licenses", "no-erase", "dme"};

struct Archive {
  std::string path;
  std::size_t bytes;
};

// Every archive of the slot, in walk order.
std::vector<Archive> archives_of(uint32_t slot, uint16_t vdcs) {
  std::vector<Archive> archives;
  for (uint16_t n = 1; n <= vdcs; ++n) {
    for (const char* c : kCategories) {
      const std::string a = std::string(get_cfg_path(slot, n)) + "/" + c + "/" + c + "_cfg.tar.gz";
      struct stat st;
      if (stat(a.c_str(), &st) != 0) die("no archive " + a);
      archives.push_back({a, static_cast<std::size_t>(st.st_size)});
    }
  }
  return archives;
}

// The library's line for each archive, one after the other, its listing
// discarded and its complaints on `log_fd`; answers the lines as the
// library logs them.
std::vector<std::string> list_all(const std::vector<Archive>& archives, int log_fd) {
  std::vector<std::string> lines;
  for (const Archive& a : archives) {
    lines.push_back("Executing \"tar -tzf " + a.path + "\".");
    bench::Program tar{{"tar", "--force-local", "-tzf", a.path}, "", -1, -1, log_fd, true, kTarKiB};
    if (!bench::exited_well(bench::start(tar))) die("tar -tzf fails on " + a.path);
  }
  return lines;
}

// One gzip -dc of each archive, `wide` at once, the larger first.
void inflate_all(std::vector<Archive> archives, uint32_t wide, int log_fd) {
  std::stable_sort(archives.begin(), archives.end(),
                   [](const Archive& a, const Archive& b) { return a.bytes > b.bytes; });
  std::vector<bench::Program> gzips;
  for (const Archive& a : archives) gzips.push_back({{"gzip", "-dc", a.path}, "", -1, -1, log_fd, true, 0});
  if (!bench::run_wide(gzips, wide)) die("gzip -dc fails on an archive");
}

void verify(uint32_t slot, uint32_t jobs) {
  startcfg_jobs_set(jobs);
  const uint32_t r = startcfg_slot_verify(slot, 0);
  startcfg_jobs_set(0);
  if (r != 0) die("slot " + std::to_string(slot) + " does not verify: " + startcfg_status_text(r));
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
  startcfg_jobs_set(0);

  // The same configuration in both slots; the second loses its records.
  const bench::Configuration config = bench::build_configuration();
  const uint16_t vdcs = config.vdcs;
  const uint32_t recorded = startcfg_nextcfg_get(0);
  if (startcfg_cp_compressed_cfg_to_flash(recorded, 0) != 0) die("the save failed");
  const uint32_t unrecorded = startcfg_nextcfg_get(0);
  if (startcfg_cp_compressed_cfg_to_flash(unrecorded, 0) != 0) die("the save failed");
  for (uint16_t n = 1; n <= vdcs; ++n) {
    const std::string record = std::string(get_cfg_path(unrecorded, n)) + "/" + STARTCFG_RECORD_FILE;
    if (unlink(record.c_str()) != 0) die("cannot remove " + record);
  }
  const std::vector<Archive> with = archives_of(recorded, vdcs), without = archives_of(unrecorded, vdcs);
  std::size_t archive_bytes = 0;
  for (const Archive& a : with) archive_bytes += a.bytes;
  cpu_set_t cpus;
  const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  std::printf(
      "configuration          %u VDCs, %.1f MiB of staging, %zu archives of %.1f MiB in slot %u (with its records) "
      "and in slot %u (without), %d CPUs usable\n",
      vdcs, config.staging_bytes / 1048576.0, with.size(), archive_bytes / 1048576.0, recorded, unrecorded, usable);
  std::printf(
      "baseline               with a record: one gzip -dc > /dev/null per archive, J at once, the larger first; "
      "without: the library's lines, one tar -tzf per archive bounded to %u MiB from its first instruction, one after "
      "the other; each started directly at nice 10\n",
      kTarKiB / 1024);

  // The lines of one untimed run of each check, in any order (the library
  // starts the larger archives first).
  const auto lines_of = [&](uint32_t slot) {
    std::fflush(log);
    const long from = bench::file_size(kLibraryLog);
    verify(slot, 0);
    std::fflush(log);
    std::vector<std::string> lines = bench::executed_since(kLibraryLog, from);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  if (!lines_of(recorded).empty()) die("the check with a record ran command lines: see " + std::string(kLibraryLog));
  const std::vector<std::string> lib = lines_of(unrecorded);
  std::vector<std::string> base = list_all(without, baseline_log);
  std::sort(base.begin(), base.end());
  if (lib != base) die("the baseline's lines are not the library's: see " + std::string(kLibraryLog));

  std::vector<bench::Comparison> comparisons;
  std::vector<std::string> against;
  for (const uint32_t jobs : {4u, 8u}) {
    comparisons.push_back({"with a record, " + std::to_string(jobs) + " jobs", kRecordedGoal,
                           [=] { verify(recorded, jobs); }, [&, jobs] { inflate_all(with, jobs, baseline_log); }});
    against.push_back("gzip -dc " + std::to_string(jobs) + "-wide");
  }
  comparisons.push_back({"without a record, default jobs", kUnrecordedGoal, [=] { verify(unrecorded, 0); },
                         [&] { list_all(without, baseline_log); }});
  against.push_back("lines one after the other");
  bench::run_rounds(comparisons, mode.runs(kRuns, 1));

  bool met = true;
  std::printf("%d run%s of each, medians\n", mode.runs(kRuns, 1), mode.runs(kRuns, 1) == 1 ? "" : "s");
  for (std::size_t i = 0; i < comparisons.size(); ++i) {
    const bench::Comparison& c = comparisons[i];
    met = met && c.met();
    std::printf(
        "verify %-31s startcfg_slot_verify %7.1f ms  %-25s %7.1f ms  ratio %.2f (goal: at most %.2f, %zu "
        "archives): %s\n",
        c.what.c_str(), c.library_median(), against[i].c_str(), c.baseline_median(), c.ratio(), c.goal, with.size(),
        mode.verdict(c.met()));
  }
  return mode.exit_status(met);
}
