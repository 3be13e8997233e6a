// SPDX-License-Identifier: LGPL-2.1-or-later
// A load into a staging area of 200 kB that the configuration does not fit.
#include <gtest/gtest.h>

#include <string>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::contains;
using testing_support::LogCapture;
using testing_support::shell;

STARTCFG_SWITCH(FullStaging, "--staging-size 200000");

// A category that does not fit fails the load, whether it comes from an
// archive or, without one (boot), from the copy of the slot's directory;
// the staging area is not valid.
TEST(FullStaging, RestoreReportsTheExtraction) {
  // One job: steps running side by side share the full partition, so
  // which of them meets it first, and so the failure line, is a matter of
  // timing; the status and the current slot are not.
  startcfg_jobs_set(1);
  struct Case {
    const char* what;
    std::string slot;
    std::string failure;
  } cases[] = {
      {"an archive", "tar czf /mnt/cfg/0/bin/bin_cfg.tar.gz -C /tmp/big .",
       "command:(cd /var/sysmgr/startup-cfg/bin; tar zxvf /mnt/cfg/0/bin/bin_cfg.tar.gz) failed with return code:2\n"},
      {"the boot copy", "echo small > /mnt/cfg/0/boot/a.img && cp /tmp/big/blob /mnt/cfg/0/boot/big.img",
       "command:cd /var/sysmgr/startup-cfg/boot; cp -af /mnt/cfg/0/boot/* /var/sysmgr/startup-cfg/boot "
       "failed with return code:1\n"},
  };
  ASSERT_EQ(shell("mkdir /tmp/big && " + testing_support::seeded_bytes(1000000, 1) + " > /tmp/big/blob"), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(shell("rm -rf /mnt/cfg/0/*"), 0);
    ASSERT_EQ(startcfg_init_all_slots(), 0u);
    ASSERT_EQ(shell(c.slot + " && touch /mnt/cfg/0/cfglabel.sysmgr"), 0);
    LogCapture log;
    EXPECT_EQ(startcfg_restore_cfg_to_ramfs(0, 1), STARTCFG_ERR_CMD);
    EXPECT_TRUE(contains(log.text(), c.failure)) << log.text();
    EXPECT_EQ(is_startup_cfg_ramfs_valid(1), 0u) << "a failed load is not valid";
  }
}

}  // namespace
