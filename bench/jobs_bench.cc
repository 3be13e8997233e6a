// SPDX-License-Identifier: LGPL-2.1-or-later
// The default number of jobs as the library counts it for this process:
// the CPUs the process may use, not the machine's.  The process keeps the
// first two CPUs of the mask it was started with (one, when that is all it
// has), never a CPU outside it, and the library must count as many.  Exits
// 1 otherwise.
//
//   make bench        (runs this inside a simulated switch)
//   make bench-smoke  (--smoke: the same, not judged)
#include <sched.h>
#include <unistd.h>

#include <cstdio>

#include "bench_clock.h"
#include "bench_mode.h"
#include "foundation/jobs.h"

int main(int argc, char** argv) {
  const bench::Mode mode(argc, argv);
  cpu_set_t mask, kept;
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) bench::die("cannot read the affinity mask");
  const int started_with = CPU_COUNT(&mask);
  CPU_ZERO(&kept);
  for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&kept) < 2; ++cpu)
    if (CPU_ISSET(cpu, &mask)) CPU_SET(cpu, &kept);
  if (sched_setaffinity(0, sizeof kept, &kept) != 0) bench::die("cannot keep two CPUs of the mask");
  const auto want = static_cast<unsigned>(CPU_COUNT(&kept));
  std::printf("baseline               none: the goal is the CPUs of the mask the process keeps\n");
  const unsigned got = startcfg::default_jobs();
  std::printf("default jobs           %u with %u of its %d CPUs kept (%ld online) (goal: %u): %s\n", got, want,
              started_with, sysconf(_SC_NPROCESSORS_ONLN), want, mode.verdict(got == want));
  return mode.exit_status(got == want);
}
