// SPDX-License-Identifier: LGPL-2.1-or-later
// A mirror whose copy fails (every cp exits 1) or whose emptying of the
// destination fails.
#include <gtest/gtest.h>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::contains;
using testing_support::exists;
using testing_support::set_tool_rule;
using testing_support::shell;

STARTCFG_SWITCH(MirrorFailure, "--fail cp=1 --wrap rm");

TEST(MirrorFailure, SourceStaysCurrent) {
  ASSERT_EQ(startcfg_init_all_slots(), 0u);
  ASSERT_EQ(startcfg_stamp(0, 1), 0u);
  testing_support::LogCapture log;
  EXPECT_EQ(startcfg_mirror(0), STARTCFG_ERR_CMD);
  EXPECT_NE(log.text().find("command:cp -af /mnt/cfg/0/*/ /mnt/cfg/1/ failed with return code:1\n"), std::string::npos);
  EXPECT_FALSE(exists("/mnt/cfg/1/cfglabel.sysmgr"));
  EXPECT_EQ(startcfg_currcfg_get(1), 0);
}

// The copy would land on the destination's old content: the mirror fails
// before it, and the destination, its label gone first, is not current,
// even where it was.
TEST(MirrorFailure, DestinationNotEmptiedFailsTheMirror) {
  set_tool_rule("cp", "wrap");
  ASSERT_EQ(startcfg_init_all_slots(), 0u);
  ASSERT_EQ(shell("echo new > /mnt/cfg/0/boot/a && echo old > /mnt/cfg/1/boot/b"), 0);
  ASSERT_EQ(startcfg_stamp(0, 1), 0u);
  ASSERT_EQ(startcfg_stamp(1, 1), 0u);
  set_tool_rule("rm", "1@1");
  testing_support::LogCapture log;
  EXPECT_EQ(startcfg_mirror(0), STARTCFG_ERR_CMD);
  EXPECT_TRUE(contains(log.text(),
                       "command:/bin/rm -rf /mnt/cfg/1/* failed with return code:1\n"
                       "startcfg_mirror: startcfg_all_destroy returned 1075707908 for slot 1\n"))
      << log.text();
  EXPECT_FALSE(contains(log.text(), "startcfg_mirror: Executing command cp"));
  EXPECT_FALSE(exists("/mnt/cfg/1/cfglabel.sysmgr"));
  EXPECT_EQ(startcfg_currcfg_get(1), 0);
}

}  // namespace
