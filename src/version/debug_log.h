// SPDX-License-Identifier: LGPL-2.1-or-later
// The per-process debug log of the version checks:
// /logflash/debug_logs/srg.<pid>.log, one time-stamped entry per call.
#pragma once

namespace startcfg {

// Appends "[<date time>.<microseconds> <year>]\n", the message and a line
// feed.  Opened, written and closed on every call; an entry that cannot be
// written is dropped without notice.
void srg_debug_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace startcfg
