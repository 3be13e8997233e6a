// SPDX-License-Identifier: LGPL-2.1-or-later
// The flush helpers, observed through the simulated switch's flush trace
// (--trace-flushes): each call must reach the flush it promises, since a
// missing one only shows after a power loss.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/sync.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using startcfg::startcfg_fsync_file;
using startcfg::startcfg_sync_fs;
using startcfg::startcfg_sync_path;
using testing_support::read_file;
using testing_support::write_file;

STARTCFG_SWITCH(Sync, "--trace-flushes");

TEST(Sync, EachHelperReachesItsFlush) {
  write_file("/mnt/cfg/0/f", "x");
  const std::string file_flushes = "fdatasync /mnt/cfg/0/f\nfsync /mnt/cfg/0/f\n";
  const struct {
    const char* helper;
    int32_t (*call)(const char*);
    const char* path;
    bool succeeds;
    std::string trace;
  } cases[] = {
      {"fsync_file", startcfg_fsync_file, "/mnt/cfg/0/f", true, file_flushes},
      // A directory is refused by the read-write open.
      {"fsync_file", startcfg_fsync_file, "/mnt/cfg/0", false, ""},
      {"fsync_file", startcfg_fsync_file, "/mnt/cfg/0/missing", false, ""},
      {"sync_path", startcfg_sync_path, "/mnt/cfg/0/f", true, file_flushes},
      {"sync_path", startcfg_sync_path, "/mnt/cfg/0", true, "sync\n"},
      {"sync_path", startcfg_sync_path, "/mnt/cfg/0/missing", true, "sync\n"},
      {"sync_fs", startcfg_sync_fs, "/mnt/cfg/0", true, "syncfs /mnt/cfg/0\n"},
      {"sync_fs", startcfg_sync_fs, "/mnt/cfg/0/f", true, "sync\n"},
      {"sync_fs", startcfg_sync_fs, "/mnt/cfg/0/missing", true, "sync\n"},
  };
  for (const auto& c : cases) {
    write_file("/sim/calls.log", "");
    const int32_t r = c.call(c.path);
    if (c.succeeds)
      EXPECT_EQ(r, 0) << c.helper << " " << c.path;
    else
      EXPECT_LT(r, 0) << c.helper << " " << c.path;
    EXPECT_EQ(read_file("/sim/calls.log"), c.trace) << c.helper << " " << c.path;
  }
}

}  // namespace
