// The command runner against a plain posix_spawn of the same line, from a
// small caller and from a caller with 1 GiB resident.  A runner that copied
// the caller's address space would grow with the caller; this one must not.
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
#include <vector>

#include "bench_clock.h"
#include "bench_mode.h"
#include "startup_config.h"

extern char** environ;

using bench::now_ms;
namespace {

constexpr int kRuns = 1000;     // pairs: a busy machine moved a 300-run figure by 0.01
constexpr double kGoal = 1.05;  // the runner's median over posix_spawn's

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

// Median milliseconds per call, alternating the two so that drift in the
// machine's load hits both alike; the ratio is the median of the pairs'
// ratios, each pair timed back to back.
double measure(int runs, const char* caller, double& ms_runner, double& ms_spawn) {
  std::vector<double> r, s, ratios;
  for (int i = 0; i < runs; ++i) {
    double t = now_ms();
    if (runner() != 0) std::abort();
    r.push_back(now_ms() - t);
    t = now_ms();
    if (plain_spawn() != 0) std::abort();
    s.push_back(now_ms() - t);
    ratios.push_back(r.back() / s.back());
  }
  const double ratio = bench::median(ratios);
  ms_runner = bench::median(r);
  ms_spawn = bench::median(s);
  std::printf("%-22s runner %.3f ms  posix_spawn %.3f ms  ratio %.2f\n", caller, ms_runner, ms_spawn, ratio);
  return ratio;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Mode mode(argc, argv);
  const int runs = mode.runs(kRuns, 20);
  std::printf("baseline               a plain posix_spawn of /bin/sh -c true, the line the runner starts\n");
  double r1, s1, r2, s2;
  const double small = measure(runs, "small caller", r1, s1);

  const std::size_t size = std::size_t{1} << 30;
  char* big = static_cast<char*>(std::malloc(size));
  if (big == nullptr) {
    std::perror("malloc 1 GiB");
    return 1;
  }
  std::memset(big, 1, size);  // resident, not just reserved
  const double large = measure(runs, "caller with 1 GiB", r2, s2);
  if (reinterpret_cast<volatile char*>(big)[size - 1] != 1) return 1;  // keeps the pages in use
  std::free(big);

  const double worst = std::max(small, large);
  const bool met = worst <= kGoal;
  std::printf("worst ratio %.2f (goal: at most %.2f): %s\n", worst, kGoal, mode.verdict(met));
  return mode.exit_status(met);
}
