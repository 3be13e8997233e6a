// The default number of jobs as the library counts it for this process:
// run under `taskset -c 0,1` by make bench, it must be 2, the CPUs the
// process may use, not the machine's.  Exits 1 otherwise.
#include <sched.h>
#include <unistd.h>

#include <cstdio>

#include "foundation/jobs.h"

int main() {
  cpu_set_t set;
  const int usable = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  const unsigned want = usable < 1 ? 1 : usable > 8 ? 8 : static_cast<unsigned>(usable);
  const unsigned got = startcfg::default_jobs();
  std::printf("default jobs           %u with %d CPUs usable (%ld online) (goal: %u): %s\n", got, usable,
              sysconf(_SC_NPROCESSORS_ONLN), want, got == want ? "met" : "MISSED");
  return got == want ? 0 : 1;
}
