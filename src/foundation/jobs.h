// SPDX-License-Identifier: LGPL-2.1-or-later
// How many steps of a save, a load or a slot check may run at once.
#pragma once

#include <cstdint>

namespace startcfg {

// The most steps run at once, however many a caller asks for or the
// machine has.
inline constexpr uint32_t kMostJobs = 8;

// The most steps run at once: set by startcfg_jobs_set, else the CPUs the
// process may run on (its affinity mask, and its cgroup's CPU quota where
// one is set), at least 1 and at most kMostJobs.
uint32_t jobs();

// The default of jobs(), counted now.
uint32_t default_jobs();

}  // namespace startcfg
