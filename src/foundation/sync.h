// SPDX-License-Identifier: LGPL-2.1-or-later
// Flushing changes to the device.
#pragma once

#include <cstdint>

namespace startcfg {

// Opens `path` read-write, flushes its data and then its metadata, closes
// it.  0, or the negative result of the failed open.
int32_t startcfg_fsync_file(const char* path);

// Flushes `path` alone when it is a writable file, else the whole system
// (directories are refused by the read-write open).  Always 0.
int32_t startcfg_sync_path(const char* path);

// Flushes the whole file system that holds the directory `path` (the
// whole system when it cannot be opened).  Always 0.
int32_t startcfg_sync_fs(const char* path);

}  // namespace startcfg
