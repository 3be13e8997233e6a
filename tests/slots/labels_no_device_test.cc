// SPDX-License-Identifier: LGPL-2.1-or-later
// Stamps on a switch without /dev/cmos.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::exists;
using testing_support::LogCapture;
using testing_support::shell;

// Stamps without the device and shows that VDC 1 needs it while VDC 2 does not, and that an error
// leaves no label behind in either slot.
STARTCFG_SWITCH(LabelsNoDevice, "--no-cmos");

TEST(LabelsNoDevice, DefaultVdcStampFailsBeforeAnyLabel) {
  LogCapture log;
  EXPECT_EQ(startcfg_stamp(1, 1), 0x801E0002u);
  EXPECT_EQ(log.text(), "startcfg_stamp: Invoked for vdc 1\ngetting cmos value for partition byte failed\n");
  EXPECT_FALSE(exists("/mnt/cfg/0/cfglabel.sysmgr"));
  EXPECT_FALSE(exists("/mnt/cfg/1/cfglabel.sysmgr"));
}

TEST(LabelsNoDevice, OtherVdcsNeedNoDevice) {
  ASSERT_EQ(shell("mkdir -p /mnt/cfg/0/vdc_2 /mnt/cfg/1/vdc_2"), 0);
  EXPECT_EQ(startcfg_stamp(0, 2), 0u);
  EXPECT_TRUE(exists("/mnt/cfg/0/vdc_2/cfglabel.sysmgr"));
  EXPECT_TRUE(exists("/mnt/cfg/1/vdc_2/cfglabel.sysmgr"));
}

TEST(LabelsNoDevice, BadSlotFailsTheDefaultVdcStamp) {
  LogCapture log;
  // The slot is looked at before the device: the log has the stat line and not the one about the
  // cmos value, and the code is built from EINVAL.
  EXPECT_EQ(startcfg_stamp(2, 1), STARTCFG_ERR_SYS_FROM_ERRNO(EINVAL));
  EXPECT_EQ(log.text(), "startcfg_stamp: Invoked for vdc 1\nstat failed for (no slot root)\n");
}

}  // namespace
