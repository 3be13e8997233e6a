// A load into a staging area of 200 kB that the configuration does not fit.
#include <gtest/gtest.h>

#include <string>

#include "startup_config.h"
#include "test_support.h"

namespace {

using testing_support::LogCapture;
using testing_support::shell;

const std::string kStaging = "/var/sysmgr/startup-cfg";

TEST(FullStaging, RestoreReportsTheExtraction) {
  ASSERT_EQ(startcfg_init_all_slots(), 0u);
  ASSERT_EQ(shell("mkdir /tmp/big && head -c 1000000 /dev/urandom > /tmp/big/blob && "
                  "tar czf /mnt/cfg/0/bin/bin_cfg.tar.gz -C /tmp/big . && touch /mnt/cfg/0/cfglabel.sysmgr"),
            0);
  LogCapture log;
  EXPECT_EQ(startcfg_restore_cfg_to_ramfs(0, 1), STARTCFG_ERR_CMD);
  EXPECT_NE(log.text().find("command:(cd /var/sysmgr/startup-cfg/bin; tar zxvf /mnt/cfg/0/bin/bin_cfg.tar.gz) "
                            "failed with return code:2\n"),
            std::string::npos);
  EXPECT_EQ(is_startup_cfg_ramfs_valid(1), 0u) << "a failed load is not valid";
}

}  // namespace
