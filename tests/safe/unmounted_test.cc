// SPDX-License-Identifier: LGPL-2.1-or-later
// The safe load and save with a slot partition not mounted: both refuse
// and change nothing, a forced save included.
#include <gtest/gtest.h>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::contains;
using testing_support::exists;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::shell;
using testing_support::write_file;

// Builds the slot trees and stages one file first, so that a load has something to overwrite and a
// save something to write, then checks the return code, the output slot, the disk and the log
// after each refusal.
STARTCFG_SWITCH(Unmounted, "--unmounted 1");

TEST(Unmounted, LoadAndSaveRefuse) {
  ASSERT_EQ(startcfg_init_all_slots(), 0u);
  ASSERT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
  write_file("/var/sysmgr/startup-cfg/ascii/system.cfg", "kept");
  LogCapture log;
  // 7 is neither a slot nor the expected -1, so a -1 afterwards shows that the refusing call wrote
  // the output itself.
  int32_t slot = 7;
  EXPECT_EQ(startcfg_boot_load(0, &slot), STARTCFG_ERR_REFUSED);
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(read_file("/var/sysmgr/startup-cfg/ascii/system.cfg"), "kept") << "staging untouched";
  for (uint32_t flags : {0u, STARTCFG_FORCE}) {
    slot = 7;
    EXPECT_EQ(startcfg_guarded_save(flags, &slot), STARTCFG_ERR_REFUSED);
    EXPECT_EQ(slot, -1);
  }
  EXPECT_EQ(startcfg_currcfg_get(1), -1);
  // With no match the shell passes the pattern on unexpanded and ls exits with 2. One archive left
  // by the plain or the forced save would make it 0.
  EXPECT_EQ(shell("ls /mnt/cfg/1/*/*_cfg.tar.gz 2>/dev/null"), 2) << "nothing written to the root file system";
  EXPECT_FALSE(exists("/mnt/cfg/0/cfglabel.sysmgr"));
  EXPECT_TRUE(contains(log.text(), "startcfg_guarded_save: refused: the slot partitions are not mounted"))
      << log.text();
  EXPECT_TRUE(contains(log.text(), "startcfg_boot_load: refused: the slot partitions are not mounted")) << log.text();
}

}  // namespace
