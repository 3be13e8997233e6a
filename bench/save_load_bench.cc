// The save of a whole switch's staging area into a slot and the load back,
// through the library, against the same tar and cp command lines run
// straight from one bash process (baseline_save_load.sh): with one job
// against those lines one after the other with the same flushes, with J
// jobs against the same lines J-wide (xargs -P J, the other lines beside
// them, one flush), and a one-VDC save with 4 jobs against its lines one
// after the other; all interleaved, round by round.  Then the save's cost
// per VDC from 1 to 16 VDCs.  Exits 1 when a ratio or the spread of the
// cost per VDC misses its goal.
//
//   make bench      (runs this inside a simulated switch with 16 VDCs)
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bench_config.h"
#include "fileutil.h"
#include "startup_config.h"

extern char** environ;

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
constexpr double kSaveGoal = 1.05;    // J jobs, over the same lines J-wide
constexpr double kLoadGoal = 1.00;
constexpr double kOneVdcGoal = 0.30;  // a one-VDC save with 4 jobs, over its lines one after the other
constexpr double kSpreadGoal = 0.10;  // the dearest VDC's cost over the cheapest's, less 1
constexpr const char* kLibraryLog = "/tmp/save_load_library.log";
constexpr const char* kBaselineLog = "/tmp/save_load_baseline.log";

// ---- The two sides ------------------------------------------------------

std::FILE* g_library_log = nullptr;
int g_baseline_fd = -1;

// What the library does in-process, done here at the script's request with
// the library's own calls (descriptor 3 asks, 4 answers 0 for done): the
// flushes, and the load's copy of the SRG file with fileutil_cp.  A sync(1)
// or cp(1) process would cost the baseline a process start per request that
// the library never pays.
bool serve(const std::string& request) {
  if (request == "sync") {
    sync();
    return true;
  }
  if (request.starts_with("syncfs ")) {
    const int fd = open(request.c_str() + 7, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || syncfs(fd) != 0) sync();
    if (fd >= 0) close(fd);
    return true;
  }
  if (request.starts_with("copy ")) {  // copy FILE DIR; the paths have no spaces
    const std::size_t space = request.find(' ', 5);
    if (space == std::string::npos) die("bad copy request: " + request);
    const std::string file = request.substr(5, space - 5), dir = request.substr(space + 1);
    uint32_t src_err, dst_err;
    return fileutil_cp(file.c_str(), &src_err, dir.c_str(), &dst_err, 0, 0, 7) == 0;
  }
  die("unknown request: " + request);
}

int run_baseline(const char* mode, uint32_t slot, uint16_t vdcs, uint32_t wide) {
  std::string slot_arg = std::to_string(slot), vdcs_arg = std::to_string(vdcs), wide_arg = std::to_string(wide);
  char a0[] = "bash";
  char* argv[] = {a0,
                  const_cast<char*>(BASELINE_SCRIPT),
                  const_cast<char*>(mode),
                  slot_arg.data(),
                  vdcs_arg.data(),
                  wide_arg.data(),
                  nullptr};
  int ask[2], answer[2];
  if (pipe2(ask, O_CLOEXEC) != 0 || pipe2(answer, O_CLOEXEC) != 0) die("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, g_baseline_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, g_baseline_fd, 2);
  posix_spawn_file_actions_adddup2(&fa, ask[1], 3);
  posix_spawn_file_actions_adddup2(&fa, answer[0], 4);
  pid_t pid;
  const int rc = posix_spawn(&pid, "/bin/bash", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(ask[1]);
  close(answer[0]);
  if (rc != 0) return -1;
  std::FILE* requests = fdopen(ask[0], "r");
  char* line = nullptr;
  std::size_t cap = 0;
  for (ssize_t n; (n = getline(&line, &cap, requests)) > 0;) {
    const bool done = serve(std::string(line, n - 1));
    if (write(answer[1], done ? "0\n" : "1\n", 2) != 2) die("cannot answer the baseline");
  }
  std::free(line);
  std::fclose(requests);
  close(answer[1]);
  int st;
  while (waitpid(pid, &st, 0) < 0) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

double time_library_commit(uint32_t slot, uint16_t vdc) {
  const double t = now_ms();
  if (startcfg_cp_compressed_cfg_to_flash(slot, vdc) != 0) die("the library's commit failed");
  return now_ms() - t;
}

double time_library_restore(uint32_t slot, uint16_t) {
  const double t = now_ms();
  if (startcfg_restore_cfg_to_ramfs(slot, 0) != 0) die("the library's restore failed");
  return now_ms() - t;
}

double time_baseline(const char* mode, uint32_t slot, uint16_t vdcs, uint32_t wide) {
  const double t = now_ms();
  if (run_baseline(mode, slot, vdcs, wide) != 0) die(std::string("the baseline's ") + mode + " failed");
  return now_ms() - t;
}

// The "Executing" lines written to a log since `from`: the command lines
// run, as the library's runner and the baseline both print them.
std::vector<std::string> executed_since(const char* path, long from) {
  std::fflush(g_library_log);
  std::vector<std::string> lines;
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr || std::fseek(f, from, SEEK_SET) != 0) die(std::string("cannot read ") + path);
  std::string line;
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    if (line.starts_with("Executing \"")) lines.push_back(line);
    line.clear();
  }
  std::fclose(f);
  return lines;
}

long log_size(const char* path) {
  std::fflush(g_library_log);
  struct stat st;
  return stat(path, &st) == 0 ? st.st_size : 0;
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
  std::size_t lines = 0;
};

double time_side(const Pair& p, const Side& side, uint32_t slot, uint16_t vdcs) {
  if (!side.library) return time_baseline(p.commit ? "commit" : "restore", slot, p.vdc == 0 ? vdcs : p.vdc, side.n);
  startcfg_jobs_set(side.n);
  const double ms = p.commit ? time_library_commit(slot, p.vdc) : time_library_restore(slot, p.vdc);
  startcfg_jobs_set(1);
  return ms;
}

// One untimed round of each side that also proves the baseline runs the
// library's very command lines: in the same order, or, J-wide, the same
// lines in any order.  Answers their number.
std::size_t warm_up_and_compare(const Pair& p, uint32_t slot, uint16_t vdcs) {
  const long lib_from = log_size(kLibraryLog), base_from = log_size(kBaselineLog);
  time_side(p, p.lib, slot, vdcs);
  time_side(p, p.base, slot, vdcs);
  auto lib = executed_since(kLibraryLog, lib_from), base = executed_since(kBaselineLog, base_from);
  if (p.base.n != 0) {
    std::sort(lib.begin(), lib.end());
    std::sort(base.begin(), base.end());
  }
  if (lib != base) {
    std::size_t i = 0;
    while (i < lib.size() && i < base.size() && lib[i] == base[i]) ++i;
    std::fprintf(stderr, "%s: command line %zu differs\n  library:  %s\n  baseline: %s\n", p.what, i + 1,
                 i < lib.size() ? lib[i].c_str() : "(none)", i < base.size() ? base[i].c_str() : "(none)");
    std::exit(1);
  }
  return lib.size();
}

}  // namespace

int main(int argc, char** argv) {
  // A part of a name: only the comparisons whose name holds it, and not the
  // cost per VDC (for a quick look at one figure).
  const char* only = argc > 1 ? argv[1] : nullptr;
  umask(022);
  if (chdir("/") != 0) die("cannot change to /");
  g_library_log = std::fopen(kLibraryLog, "w");
  g_baseline_fd = open(kBaselineLog, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (g_library_log == nullptr || g_baseline_fd < 0) die("cannot open the log files");
  startcfg_logfile_set(g_library_log);  // a file, as a real caller's log stream
  startcfg_jobs_set(1);                 // one job, but where a comparison sets its own

  // The highest VDC number: the staging clear makes the trees of exactly
  // those VDCs.
  if (startcfg_clear_ramfs_cfg(0) != 0) die("startcfg_clear_ramfs_cfg failed");
  uint16_t vdcs = 1;
  while (vdcs < 4096 && access(startcfg_get_ramfs_path(vdcs + 1), F_OK) == 0) ++vdcs;
  // Every VDC gets the same bytes, so that the cost per VDC below shows the
  // library, not the content.
  std::size_t staging_bytes = 0;
  for (uint16_t n = 1; n <= vdcs; ++n) staging_bytes += bench::build_vdc(n);
  startcfg_ramfs_label_add(0);
  bench::make_slot_dirs(vdcs);
  std::printf("configuration          %u VDCs, %.1f MiB of staging each, log stream %s\n", vdcs,
              staging_bytes / 1048576.0 / vdcs, kLibraryLog);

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
      {names[1].c_str(), true, 0, {true, 4}, {false, 4}, kSaveGoal, {}, {}},
      {names[2].c_str(), true, 0, {true, 8}, {false, 8}, kSaveGoal, {}, {}},
      {names[3].c_str(), true, 1, {true, 4}, {false, 0}, kOneVdcGoal, {}, {}},
      {names[4].c_str(), false, 0, {true, 1}, {false, 0}, kSerialGoal, {}, {}},
      {names[5].c_str(), false, 0, {true, 4}, {false, 4}, kLoadGoal, {}, {}},
      {names[6].c_str(), false, 0, {true, 8}, {false, 8}, kLoadGoal, {}, {}},
  };
  const auto slot_for = [](const Pair& p) {
    return p.commit ? startcfg_nextcfg_get(0) : static_cast<uint32_t>(startcfg_currcfg_get(0));
  };
  const auto picked = [&](const Pair& p) { return only == nullptr || std::strstr(p.what, only) != nullptr; };
  for (Pair& p : pairs)
    if (picked(p)) p.lines = warm_up_and_compare(p, slot_for(p), vdcs);
  for (int r = 0; r < kRounds; ++r) {
    for (Pair& p : pairs) {
      if (!picked(p)) continue;
      const uint32_t slot = slot_for(p);
      if (r % 2) p.base_ms.push_back(time_side(p, p.base, slot, vdcs));
      p.lib_ms.push_back(time_side(p, p.lib, slot, vdcs));
      if (r % 2 == 0) p.base_ms.push_back(time_side(p, p.base, slot, vdcs));
    }
  }
  bool fast = true;
  std::printf("%d rounds, medians; the process may use %u CPUs (%ld online)\n", kRounds, affinity_cpus(),
              sysconf(_SC_NPROCESSORS_ONLN));
  for (const Pair& p : pairs) {
    if (!picked(p)) continue;
    const double lib = median(p.lib_ms), base = median(p.base_ms), ratio = lib / base;
    const bool met = ratio <= p.goal;
    fast = fast && met;
    const std::string against = p.base.n == 0 ? "one after the other" : std::to_string(p.base.n) + "-wide";
    std::printf("%-26s library %7.1f ms  lines %-19s %7.1f ms  ratio %.2f (goal: at most %.2f, %zu lines): %s\n",
                p.what, lib, against.c_str(), base, ratio, p.goal, p.lines, met ? "met" : "MISSED");
  }

  if (only != nullptr) return fast ? 0 : 1;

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
  for (int r = 0; r < kRuns; ++r) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      for (int k = 0; k < std::max(1, 4 / sizes[i]); ++k) {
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
              kSpreadGoal * 100, flat ? "met" : "MISSED");
  return fast && flat ? 0 : 1;
}
