// SPDX-License-Identifier: LGPL-2.1-or-later
// The whole-slot destroy on the top-of-rack platform with slot id 26,
// where the platform's own script clears the slot.
#include <gtest/gtest.h>

#include <string>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::exists;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::shell;

// Lets the script exit with 3 and checks that the destroy goes on to rebuild the directories of
// VDCs 1 to 3 all the same.
STARTCFG_SWITCH(DestroyPlatform, "--max-vdc 3 --tor 26");

TEST(DestroyPlatform, ScriptTakesThePlaceOfTheRemoval) {
  ASSERT_EQ(shell("mkdir -p /mnt/cfg/1/bin && echo x > /mnt/cfg/1/bin/f && mkdir -p /sim/tool-exit && "
                  "echo 3 > /sim/tool-exit/destroy_lxc_cfg_parition.sh"),
            0);
  LogCapture log;
  EXPECT_EQ(startcfg_all_destroy(1, 0), 0u) << "the script's status is only logged";
  // Searching backwards from position 0 matches at the very start only, so the script has to be
  // the first tool recorded, ahead of those the rebuild may call.
  EXPECT_EQ(read_file("/sim/calls.log").rfind("/velt/bin/destroy_lxc_cfg_parition.sh /mnt/cfg/1\n", 0), 0u);
  EXPECT_NE(log.text().find("command:/velt/bin/destroy_lxc_cfg_parition.sh /mnt/cfg/1 executed with return code:3\n"),
            std::string::npos);
  EXPECT_TRUE(exists("/mnt/cfg/1/bin/f")) << "the simulated script removes nothing";
  // The test itself made only bin in VDC 1. The dme directories in all three VDCs show that VDC 0
  // rebuilds each of them.
  for (const char* p : {"/mnt/cfg/1/dme", "/mnt/cfg/1/vdc_2/dme", "/mnt/cfg/1/vdc_3/dme", "/mnt/cfg/1/lost+found"})
    EXPECT_TRUE(exists(p)) << p;
}

}  // namespace
