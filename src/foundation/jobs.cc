// SPDX-License-Identifier: LGPL-2.1-or-later
#include "jobs.h"

#include <sched.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "startup_config.h"

namespace startcfg {
namespace {

constexpr long kCgroup2Magic = 0x63677270;  // CGROUP2_SUPER_MAGIC
uint32_t g_jobs = 0;                        // 0: the default

// The CPUs of the process's affinity mask, or 0 when it cannot be read.
uint32_t affinity_cpus() {
  for (int n = 1024; n <= 1 << 16; n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (set == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(n);
    CPU_ZERO_S(size, set);
    const int rc = sched_getaffinity(0, size, set);
    const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return static_cast<uint32_t>(count);
    if (errno != EINVAL) return 0;  // EINVAL: a mask larger than n CPUs
  }
  return 0;
}

// The CPUs a cgroup v2 quota grants (its cpu.max, "QUOTA PERIOD" or
// "max PERIOD"), rounded up, on the process's cgroup and every one above
// it: the smallest, or 0 when none sets one.
uint32_t quota_cpus() {
  static const char* const kRoots[] = {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"};
  const char* root = nullptr;
  for (const char* r : kRoots) {
    struct statfs fs;
    if (statfs(r, &fs) == 0 && static_cast<long>(fs.f_type) == kCgroup2Magic) {
      root = r;
      break;
    }
  }
  if (root == nullptr) return 0;
  char own[4096] = "";
  if (std::FILE* f = std::fopen("/proc/self/cgroup", "re")) {
    char line[4096];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::strncmp(line, "0::", 3) != 0) continue;
      line[std::strcspn(line, "\n")] = '\0';
      std::snprintf(own, sizeof own, "%s", line + 3);
    }
    std::fclose(f);
  }
  if (own[0] != '/') return 0;
  uint32_t least = 0;
  for (;;) {
    char path[4200];
    std::snprintf(path, sizeof path, "%s%s/cpu.max", root, own);
    if (std::FILE* f = std::fopen(path, "re")) {
      long long quota = 0, period = 0;
      char first[32] = "";
      if (std::fscanf(f, "%31s %lld", first, &period) == 2 && std::strcmp(first, "max") != 0 &&
          std::sscanf(first, "%lld", &quota) == 1 && quota > 0 && period > 0) {
        const auto cpus = static_cast<uint32_t>((quota + period - 1) / period);
        if (least == 0 || cpus < least) least = cpus;
      }
      std::fclose(f);
    }
    char* slash = std::strrchr(own, '/');
    if (slash == nullptr || slash == own) break;  // the root sets no quota
    *slash = '\0';
  }
  return least;
}

}  // namespace

uint32_t default_jobs() {
  uint32_t n = affinity_cpus();
  const uint32_t quota = quota_cpus();
  if (quota != 0 && (n == 0 || quota < n)) n = quota;
  if (n == 0) n = 1;
  return n > kMostJobs ? kMostJobs : n;
}

uint32_t jobs() {
  if (g_jobs == 0) return default_jobs();
  return g_jobs > kMostJobs ? kMostJobs : g_jobs;
}

}  // namespace startcfg

extern "C" void startcfg_jobs_set(uint32_t n) { startcfg::g_jobs = n; }
