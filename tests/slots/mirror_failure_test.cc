// A mirror whose copy fails (every cp exits 1).
#include <gtest/gtest.h>

#include "startup_config.h"
#include "test_support.h"

namespace {

TEST(MirrorFailure, SourceStaysCurrent) {
  ASSERT_EQ(startcfg_init_all_slots(), 0u);
  ASSERT_EQ(startcfg_stamp(0, 1), 0u);
  testing_support::LogCapture log;
  EXPECT_EQ(startcfg_mirror(0), STARTCFG_ERR_CMD);
  EXPECT_NE(log.text().find("command:cp -af /mnt/cfg/0/*/ /mnt/cfg/1/ failed with return code:1\n"), std::string::npos);
  EXPECT_FALSE(testing_support::exists("/mnt/cfg/1/cfglabel.sysmgr"));
  EXPECT_EQ(startcfg_currcfg_get(1), 0);
}

}  // namespace
