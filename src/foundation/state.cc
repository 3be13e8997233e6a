// SPDX-License-Identifier: LGPL-2.1-or-later
#include "state.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "startup_config.h"
#include "vdc.h"

namespace startcfg {
namespace {
uint16_t g_highest_vdc = 0;
uint32_t* g_suspended = nullptr;  // entries 0..highest; never released
int32_t* g_lock_fd = nullptr;     // entries 0..highest; never released

bool in_table(uint16_t vdc) { return vdc <= g_highest_vdc; }

// Both arrays live as long as the process; nothing is torn down at unload.
template <typename T>
T* take_array(std::size_t size, const char* what) {
  T* p = static_cast<T*>(std::malloc(size));
  if (p == nullptr) {
    const int err = errno;
    log("%s: malloc (%d bytes) for %s failed: %s (%d)\n", "lib_init", static_cast<int>(size), what, std::strerror(err),
        err);
  }
  return p;
}
}  // namespace

uint16_t highest_vdc() { return g_highest_vdc; }

bool startup_config_is_suspended_vdc(uint16_t vdc) {
  return g_suspended != nullptr && in_table(vdc) && g_suspended[vdc] != 0;
}

int32_t* lock_fd_slot(uint16_t vdc) { return (g_lock_fd != nullptr && in_table(vdc)) ? &g_lock_fd[vdc] : nullptr; }

int32_t* swap_lock_table_for_tests(int32_t* table) {
  int32_t* const previous = g_lock_fd;
  g_lock_fd = table;
  return previous;
}

void lib_init() {
  g_highest_vdc = static_cast<uint16_t>(get_max_allowed_vdc());
  // Both element types take 4 bytes, and VDC 0 needs an entry too: a highest VDC of 4 gives (4 +
  // 1) * 4 = 20 bytes.
  const std::size_t size = (static_cast<std::size_t>(g_highest_vdc) + 1) * 4;
  g_suspended = take_array<uint32_t>(size, "suspended_vdc");
  g_lock_fd = take_array<int32_t>(size, "lock_fd");
  // The counter is wider than uint16_t so that the loop still ends when the highest VDC is 65535.
  for (std::size_t i = 0; i <= g_highest_vdc; ++i) {
    if (g_lock_fd != nullptr) g_lock_fd[i] = -1;
    if (g_suspended != nullptr) g_suspended[i] = 0;
  }
}

namespace {
// Runs before any exported function can be called.
__attribute__((constructor)) void run_lib_init() { lib_init(); }
}  // namespace

}  // namespace startcfg

extern "C" void startup_config_set_suspended_vdc(uint16_t vdc, uint8_t suspended) {
  using namespace startcfg;
  if (g_suspended != nullptr && in_table(vdc)) g_suspended[vdc] = suspended;
}
