// A save into slots of 300 kB that the configuration does not fit.
#include <gtest/gtest.h>

#include <string>

#include "startup_config.h"
#include "test_support.h"

namespace {

using testing_support::LogCapture;
using testing_support::shell;
using testing_support::tree_digest;

const std::string kStaging = "/var/sysmgr/startup-cfg";

TEST(FullSlot, SaveFailsAndTheOldSlotStillLoads) {
  ASSERT_EQ(startcfg_init_all_slots(), 0u);
  ASSERT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
  ASSERT_EQ(shell("echo 'hostname small' > " + kStaging + "/ascii/system.cfg"), 0);
  ASSERT_EQ(startcfg_cp_compressed_cfg_to_flash(0, 0), 0u);
  const std::string saved = tree_digest(kStaging);

  ASSERT_EQ(shell("head -c 1000000 /dev/urandom > " + kStaging + "/bin/big.bin"), 0);
  LogCapture log;
  EXPECT_EQ(startcfg_cp_compressed_cfg_to_flash(1, 0), STARTCFG_ERR_CMD);
  EXPECT_NE(log.text().find("No space left on device"), std::string::npos);
  EXPECT_EQ(startcfg_currcfg_get(1), 0);
  ASSERT_EQ(startcfg_restore_cfg_to_ramfs(0, 0), 0u);
  EXPECT_EQ(tree_digest(kStaging), saved);
}

}  // namespace
