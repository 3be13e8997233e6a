// SPDX-License-Identifier: LGPL-2.1-or-later
#include "log.h"

#include <cerrno>
#include <cstdarg>

#include "startup_config.h"

namespace startcfg {
namespace {
std::FILE* g_log_stream = nullptr;
}

std::FILE* log_stream() { return g_log_stream; }

void log(const char* fmt, ...) {
  std::FILE* out = g_log_stream;
  if (out == nullptr) return;
  // Callers log between a failed call and building its status: keep errno.
  const int saved = errno;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(out, fmt, ap);
  va_end(ap);
  errno = saved;
}

std::FILE* exchange_log_stream(std::FILE* to) {
  std::FILE* const before = g_log_stream;
  g_log_stream = to;
  return before;
}

}  // namespace startcfg

extern "C" void startcfg_logfile_set(FILE* stream) { startcfg::g_log_stream = stream; }
