// The flush helpers.
#include <gtest/gtest.h>

#include "foundation/sync.h"
#include "test_support.h"

namespace {

using startcfg::startcfg_fsync_file;
using startcfg::startcfg_sync_path;

TEST(Sync, FileDirectoryAndMissingPath) {
  testing_support::write_file("/mnt/cfg/0/f", "x");
  EXPECT_EQ(startcfg_fsync_file("/mnt/cfg/0/f"), 0);
  EXPECT_LT(startcfg_fsync_file("/mnt/cfg/0"), 0) << "a directory is refused by the read-write open";
  EXPECT_LT(startcfg_fsync_file("/mnt/cfg/0/missing"), 0);
  // Whatever the path, the sync itself cannot fail.
  EXPECT_EQ(startcfg_sync_path("/mnt/cfg/0/f"), 0);
  EXPECT_EQ(startcfg_sync_path("/mnt/cfg/0"), 0);
  EXPECT_EQ(startcfg_sync_path("/mnt/cfg/0/missing"), 0);
}

}  // namespace
