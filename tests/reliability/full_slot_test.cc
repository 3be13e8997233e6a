// SPDX-License-Identifier: LGPL-2.1-or-later
// A save into slots of 300 kB that the configuration does not fit.
#include <gtest/gtest.h>

#include <string>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::contains;
using testing_support::LogCapture;
using testing_support::shell;
using testing_support::tree_digest;

const std::string kStaging = "/var/sysmgr/startup-cfg";

STARTCFG_SWITCH(FullSlot, "--slot-size 300000");

// Whichever step meets the full slot fails the save before the stamp, the
// slot it wrote fails its check, and the old slot still loads identically.  In the boot case nothing after the
// boot copy would fail (ascii is empty, the hash copy is best effort).
TEST(FullSlot, SaveFailsAndTheOldSlotStillLoads) {
  // One job: steps running side by side share the full partition, so
  // which of them meets it first, and so the failure line, is a matter of
  // timing; the status and the current slot are not.
  startcfg_jobs_set(1);
  struct Case {
    const char* what;
    std::string change;
    std::string failure;
  } cases[] = {
      {"an archive", testing_support::seeded_bytes(1000000, 1) + " > " + kStaging + "/bin/big.bin",
       "command:umask 022; cd /var/sysmgr/startup-cfg/bin; tar cvzf /mnt/cfg/1/bin/bin_cfg.tar.gz . "
       "failed with return code:2\n"},
      {"the boot copy",
       "rm " + kStaging + "/ascii/system.cfg && echo new > " + kStaging + "/boot/a.img && " +
           testing_support::seeded_bytes(1000000, 2) + " > " + kStaging + "/boot/big.img",
       "command:cd /mnt/cfg/1/boot; cp -af /var/sysmgr/startup-cfg/boot/* /mnt/cfg/1/boot/; chmod -R go-w "
       "/mnt/cfg/1/boot/ failed with return code:1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(shell("rm -rf /mnt/cfg/0/* /mnt/cfg/1/*"), 0);
    ASSERT_EQ(startcfg_init_all_slots(), 0u);
    ASSERT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
    ASSERT_EQ(
        shell("echo 'hostname small' > " + kStaging + "/ascii/system.cfg && echo old > " + kStaging + "/boot/a.img"),
        0);
    ASSERT_EQ(startcfg_cp_compressed_cfg_to_flash(0, 0), 0u);
    const std::string saved = tree_digest(kStaging);

    ASSERT_EQ(shell(c.change), 0);
    LogCapture log;
    EXPECT_EQ(startcfg_cp_compressed_cfg_to_flash(1, 0), STARTCFG_ERR_CMD);
    EXPECT_TRUE(contains(log.text(), "No space left on device"));
    EXPECT_TRUE(contains(log.text(), c.failure)) << log.text();
    EXPECT_FALSE(contains(log.text(), "before startcfg_stamp"));
    EXPECT_EQ(startcfg_currcfg_get(1), 0);
    // What the failed save left in slot 1 (labelled by slot 0's stamp) is
    // no configuration: never a fallback.
    EXPECT_EQ(startcfg_slot_verify(1, 0), STARTCFG_ERR_DAMAGED);
    ASSERT_EQ(startcfg_restore_cfg_to_ramfs(0, 0), 0u);
    EXPECT_EQ(tree_digest(kStaging), saved);
  }
}

}  // namespace
