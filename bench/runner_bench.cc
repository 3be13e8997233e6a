// SPDX-License-Identifier: LGPL-2.1-or-later
// The command runner against a plain posix_spawn of the same line, from a
// small caller and from a caller with 1 GiB resident.  A runner that copied
// the caller's address space would grow with the caller; this one must not.
// So must not its start of a program whose address space is bounded from
// its first instruction (RLIMIT_AS, as the check of a slot without a
// record bounds its tar): `true` bounded to 16 MiB by the runner's
// spawn_child against the same bound set by a child made as posix_spawn
// makes one, sharing the caller's memory until its exec (bench/spawn.h).
// Exits 1 when the worst ratio misses the goal.
//
//   make bench        (runs this inside a simulated switch)
//   make bench-smoke  (--smoke: 20 pairs each)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bench_mode.h"
#include "foundation/runner.h"
#include "spawn.h"
#include "startup_config.h"

extern char** environ;

using bench::now_ms;
namespace {

constexpr int kRuns = 1000;                // pairs: a busy machine moved a 300-run figure by 0.01
constexpr int kBoundedRuns = 200;          // pairs of bounded starts
constexpr double kGoal = 1.05;             // the runner's median over posix_spawn's
constexpr unsigned kBoundKiB = 16 * 1024;  // as the check's tar

int plain_spawn() {
  char a0[] = "sh", a1[] = "-c", a2[] = "true";
  char* argv[] = {a0, a1, a2, nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return -1;
  int st;
  while (waitpid(pid, &st, 0) < 0) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int runner() { return sysmgr_system_cmd("true", nullptr, nullptr, nullptr); }

int bounded_runner() {
  char a0[] = "true";
  char* argv[] = {a0, nullptr};
  const pid_t pid = startcfg::spawn_child("true", argv, true, nullptr, nullptr, nullptr, nullptr, false, kBoundKiB);
  return pid < 0 ? -1 : startcfg::wait_child(pid, nullptr);
}

int bounded_spawn() {
  const pid_t pid = bench::start({{"true"}, "", -1, -1, -1, false, kBoundKiB});
  return pid >= 0 && bench::exited_well(pid) ? 0 : -1;
}

// Median milliseconds per call, alternating the two so that drift in the
// machine's load hits both alike; the ratio is the median of the pairs'
// ratios, each pair timed back to back.
double measure(int runs, const char* what, int (*library)(), const char* base, int (*baseline)()) {
  std::vector<double> r, s, ratios;
  for (int i = 0; i < runs; ++i) {
    double t = now_ms();
    if (library() != 0) std::abort();
    r.push_back(now_ms() - t);
    t = now_ms();
    if (baseline() != 0) std::abort();
    s.push_back(now_ms() - t);
    ratios.push_back(r.back() / s.back());
  }
  const double ratio = bench::median(ratios);
  std::printf("%-30s runner %.3f ms  %s %.3f ms  ratio %.2f\n", what, bench::median(r), base, bench::median(s), ratio);
  return ratio;
}

// Both lines, from the caller as it is now.
double measure_both(int runs, int bounded_runs, const char* caller) {
  const std::string bounded = std::string(caller) + ", bounded";
  const double plain = measure(runs, caller, runner, "posix_spawn", plain_spawn);
  return std::max(plain, measure(bounded_runs, bounded.c_str(), bounded_runner, "CLONE_VM child", bounded_spawn));
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Mode mode(argc, argv);
  const int runs = mode.runs(kRuns, 20), bounded_runs = mode.runs(kBoundedRuns, 20);
  std::printf(
      "baseline               a plain posix_spawn of /bin/sh -c true, the line the runner starts; for true bounded to "
      "%u MiB, a child made as posix_spawn makes one (clone CLONE_VM|CLONE_VFORK) that sets the bound before its "
      "exec\n",
      kBoundKiB / 1024);
  const double small = measure_both(runs, bounded_runs, "small caller");

  const std::size_t size = std::size_t{1} << 30;
  char* big = static_cast<char*>(std::malloc(size));
  if (big == nullptr) {
    std::perror("malloc 1 GiB");
    return 1;
  }
  std::memset(big, 1, size);  // resident, not just reserved
  const double large = measure_both(runs, bounded_runs, "caller with 1 GiB");
  if (reinterpret_cast<volatile char*>(big)[size - 1] != 1) return 1;  // keeps the pages in use
  std::free(big);

  const double worst = std::max(small, large);
  const bool met = worst <= kGoal;
  std::printf("worst ratio %.2f (goal: at most %.2f): %s\n", worst, kGoal, mode.verdict(met));
  return mode.exit_status(met);
}
