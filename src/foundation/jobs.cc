#include "jobs.h"

#include <unistd.h>

#include "startup_config.h"

namespace startcfg {
namespace {
constexpr uint32_t kDefaultMost = 4;
uint32_t g_jobs = 0;  // 0: the default
}  // namespace

uint32_t jobs() {
  if (g_jobs != 0) return g_jobs;
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  if (cpus <= 2) return 1;
  return cpus - 1 > static_cast<long>(kDefaultMost) ? kDefaultMost : static_cast<uint32_t>(cpus - 1);
}

}  // namespace startcfg

extern "C" void startcfg_jobs_set(uint32_t n) { startcfg::g_jobs = n; }
