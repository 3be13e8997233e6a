// A commit whose archive command fails (every tar exits 2).
#include <gtest/gtest.h>

#include <string>

#include "startup_config.h"
#include "test_support.h"

namespace {

using testing_support::shell;

TEST(CommitFailure, FailingArchiveKeepsTheOldCurrentSlot) {
  ASSERT_EQ(startcfg_init_all_slots(), 0u);
  ASSERT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
  ASSERT_EQ(startcfg_stamp(0, 1), 0u);
  testing_support::LogCapture log;
  EXPECT_EQ(startcfg_cp_compressed_cfg_to_flash(1, 1), STARTCFG_ERR_CMD);
  EXPECT_NE(log.text().find("command:umask 022; cd /var/sysmgr/startup-cfg/log; tar cvzf "
                            "/mnt/cfg/1/log/log_cfg.tar.gz . failed with return code:2\n"),
            std::string::npos);
  EXPECT_EQ(log.text().find("before startcfg_stamp"), std::string::npos);
  EXPECT_EQ(startcfg_currcfg_get(1), 0);
}

}  // namespace
