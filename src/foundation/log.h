// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's one message channel: the caller's log stream, if any.
#pragma once

#include <cstdio>

namespace startcfg {

// The stream set by startcfg_logfile_set, or null.
std::FILE* log_stream();

// Formatted print to the log stream; nothing at all when none is set.
// No prefix, level, time stamp or flush is added.
void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Makes `to` the library's log stream and answers the stream before: the
// parallel steps of a save or load each log into a buffer of their own.
std::FILE* exchange_log_stream(std::FILE* to);

}  // namespace startcfg
