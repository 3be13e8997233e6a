// SPDX-License-Identifier: LGPL-2.1-or-later
// Slot initialization when the first mkdir of the run fails.
#include <gtest/gtest.h>

#include <string>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::exists;
using testing_support::LogCapture;
using testing_support::shell;

// Checks that slot 0 is left without its directories, slot 1 is still built, and the combined call
// reports the failure although the last slot succeeded.
STARTCFG_SWITCH(SlotInitFailure, "--fail mkdir=1@1");

TEST(SlotInitFailure, OneSlotFailingDoesNotStopTheOther) {
  // The real mkdir does not use up the failure meant for the first wrapped call. With lost+found
  // in place, the initialization has no need to run the tool that makes it.
  ASSERT_EQ(shell("/sim/real/mkdir -p /mnt/cfg/0/lost+found /mnt/cfg/1/lost+found"), 0);
  LogCapture log;
  EXPECT_EQ(startcfg_init_all_slots(), STARTCFG_ERR_CMD);
  EXPECT_FALSE(exists("/mnt/cfg/0/bin"));
  EXPECT_TRUE(exists("/mnt/cfg/1/bin"));
  const std::string text = log.text();
  EXPECT_NE(text.find("startcfg_init_all_slots: init_startup_slot() returned: 0x401E0004\n"
                      "startcfg_init_all_slots: calling init_startup_slot() for slot 1\n"),
            std::string::npos);
  EXPECT_NE(text.find("startcfg_init_all_slots: init_startup_slot() returned: 0x00000000\n"), std::string::npos);
}

}  // namespace
