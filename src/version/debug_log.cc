// SPDX-License-Identifier: LGPL-2.1-or-later
#include "debug_log.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/unique.h"

namespace startcfg {

void srg_debug_log(const char* fmt, ...) {
  char path[64];
  std::snprintf(path, sizeof path, "/logflash/debug_logs/srg.%d.log", static_cast<int>(getpid()));
  UniqueFile f(std::fopen(path, "a+e"));
  if (!f) return;

  timeval now{};
  gettimeofday(&now, nullptr);
  const time_t secs = now.tv_sec;
  tm local{};
  char text[32];  // "Www Mmm dd hh:mm:ss yyyy\n"
  if (localtime_r(&secs, &local) == nullptr || asctime_r(&local, text) == nullptr) return;
  text[std::strcspn(text, "\n")] = '\0';
  // The last space splits off the year to make room for the microseconds: "Thu Jan  1 00:00:05
  // 1970" becomes "Thu Jan  1 00:00:05" and "1970".
  char* year = std::strrchr(text, ' ');
  if (year == nullptr) return;
  *year++ = '\0';

  std::fprintf(f.get(), "[%s.%d %s]\n", text, static_cast<int>(now.tv_usec), year);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(f.get(), fmt, ap);
  va_end(ap);
  std::fputc('\n', f.get());
  std::fflush(f.get());
}

}  // namespace startcfg
