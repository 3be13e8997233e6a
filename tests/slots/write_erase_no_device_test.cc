// SPDX-License-Identifier: LGPL-2.1-or-later
// The boot write erase on a switch without /dev/cmos (highest VDC 2).
#include <gtest/gtest.h>

#include <string>

#include "slots/slots.h"
#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::exists;
using testing_support::LogCapture;
using testing_support::shell;

// A highest VDC of 2 gives slot 0 a second tree, which shows where the erase stops.
STARTCFG_SWITCH(WriteEraseNoDevice, "--max-vdc 2 --no-cmos");

TEST(WriteEraseNoDevice, CmosFailureStopsBeforeVdcTwo) {
  ASSERT_EQ(startcfg::init_startup_slot(0, 0), 0u);
  ASSERT_EQ(startcfg::init_startup_slot(1, 0), 0u);
  // One marker file per tree: those still there afterwards tell how far the erase got.
  ASSERT_EQ(shell("for r in /mnt/cfg/0 /mnt/cfg/1 /mnt/cfg/0/vdc_2; do touch $r/boot/f; done && "
                  "mkdir -p /mnt/pss/mgmt_config"),
            0);
  LogCapture log;
  EXPECT_EQ(startcfg_write_erase_boot(0), STARTCFG_ERR_CMOS);
  EXPECT_FALSE(exists("/mnt/cfg/0/boot/f"));
  EXPECT_FALSE(exists("/mnt/cfg/1/boot/f"));
  EXPECT_TRUE(exists("/mnt/cfg/0/vdc_2/boot/f")) << "CMOS is cleared before VDC 2 is touched";
  const std::string text = log.text();
  // errno 2 is ENOENT, the absent device node.
  EXPECT_NE(text.find("1 error in clear CMOS IP entrieswith error 0xffffffff and errno 2\n"), std::string::npos);
  // No bootmode line in the log and a surviving mgmt_config directory show that neither step ran
  // after the CMOS error.
  EXPECT_EQ(text.find("bootmode"), std::string::npos);
  EXPECT_TRUE(exists("/mnt/pss/mgmt_config"));
}

}  // namespace
