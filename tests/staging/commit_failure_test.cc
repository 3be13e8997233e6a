// SPDX-License-Identifier: LGPL-2.1-or-later
// A commit whose archive command fails (every tar exits 2 unless a case
// sets another rule).
#include <gtest/gtest.h>

#include <string>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::read_file;
using testing_support::set_tool_rule;
using testing_support::write_file;

STARTCFG_SWITCH(CommitFailure, "--fail tar=2");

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

// The ascii archive is written by a tar of its own, the last of a save
// with one job (several start the larger archives first): a save that
// works counts the runs, and the next save fails at that run.
TEST(CommitFailure, FailingAsciiArchiveKeepsTheOldCurrentSlot) {
  startcfg_jobs_set(1);
  set_tool_rule("tar", "wrap");
  ASSERT_EQ(startcfg_init_all_slots(), 0u);
  ASSERT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
  write_file("/var/sysmgr/startup-cfg/ascii/system.cfg", "hostname sw\n");
  ASSERT_EQ(startcfg_cp_compressed_cfg_to_flash(0, 1), 0u);
  ASSERT_EQ(startcfg_currcfg_get(1), 0);
  const std::string runs = read_file("/sim/fail/tar.count");
  ASSERT_GT(std::stoi(runs), 1) << runs;

  set_tool_rule("tar", "2@" + std::to_string(std::stoi(runs)));
  write_file("/var/sysmgr/startup-cfg/ascii/system.cfg", "hostname changed\n");
  testing_support::LogCapture log;
  EXPECT_EQ(startcfg_cp_compressed_cfg_to_flash(1, 1), STARTCFG_ERR_CMD);
  EXPECT_NE(log.text().find("command:umask 022; cd /var/sysmgr/startup-cfg/ascii; tar cvzf "
                            "/mnt/cfg/1/ascii/ascii_cfg.tar.gz  system.cfg failed with return code:2\n"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("before startcfg_stamp"), std::string::npos);
  EXPECT_EQ(startcfg_currcfg_get(1), 0);
  EXPECT_EQ(testing_support::capture("/sim/real/tar xzOf /mnt/cfg/0/ascii/ascii_cfg.tar.gz system.cfg"),
            "hostname sw\n")
      << "the current slot still holds the first save";
}

}  // namespace
