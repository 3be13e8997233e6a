// How many steps of a save or load may run at once.
#pragma once

#include <cstdint>

namespace startcfg {

// The most steps run at once: set by startcfg_jobs_set, else the number of
// online CPUs less one, at least 1 and at most 4.
uint32_t jobs();

}  // namespace startcfg
