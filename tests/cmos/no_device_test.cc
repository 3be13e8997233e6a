// SPDX-License-Identifier: LGPL-2.1-or-later
// A switch without /dev/cmos, run with /vmachine present: every transfer
// fails for the missing device, writes included, and invalid types are
// still refused before any open.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "cmos/cmos_device.h"
#include "cmos/cmos_tags.h"
#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using namespace startcfg;
using testing_support::LogCapture;
using testing_support::read_file;

// Runs the layers above the missing device from the bottom up: the raw access call, the tag
// table's get, read and set functions, then snapshot, restore and the erases. The raw call reports
// ENOENT through errno; reads and the snapshot pass it on as a status built from errno, while
// setters, the restore and the erases return STARTCFG_ERR_CMOS.
STARTCFG_SWITCH(CmosNoDevice, "--no-cmos --vmachine");

TEST(CmosNoDevice, TransfersFailWithEnoentAndBadTypesWithEinval) {
  uint32_t v = 7;
  for (int32_t op : {kCmosRead, kCmosWrite}) {
    errno = 0;
    EXPECT_EQ(startcfg_cmos_access(op, 1, &v), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    // Type 11 gives EINVAL even here, where opening the device would have given ENOENT, so the
    // type is checked first.
    EXPECT_EQ(startcfg_cmos_access(op, 11, &v), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(v, 7u);
}

// The getters still show a value that cannot be read as zero; the checked
// read and the setters say that the device is missing.
TEST(CmosNoDevice, GettersGiveZeroTextsReadsAndSettersFail) {
  // In table order, one text for each row; the console tag has two numbers. The loop ends at the
  // row whose tag is null, so a new tag needs an entry here and a new count below.
  const char* const zero[] = {"0 0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "0", "0"};
  int i = 0;
  for (const startcfg_cmos_tag* row = startcfg_cmos_tag_table; row->tag != nullptr; ++row, ++i) {
    SCOPED_TRACE(row->tag);
    EXPECT_STREQ(row->get(row->tag), zero[i]);
    const char* text = nullptr;
    EXPECT_EQ(row->read(&text), STARTCFG_ERR_SYS_FROM_ERRNO(ENOENT));
    // The text is set even when the status is an error, so a caller has to look at the status to
    // tell a real zero from a failed read.
    EXPECT_STREQ(text, zero[i]);
    EXPECT_EQ(row->set(row->tag, "1"), STARTCFG_ERR_CMOS);
  }
  EXPECT_EQ(i, 6);
}

TEST(CmosNoDevice, SnapshotFailsAndRestoreReportsEveryLine) {
  ASSERT_EQ(testing_support::shell("mkdir -p /var/sysmgr/startup-cfg/bin"), 0);
  LogCapture log;
  EXPECT_EQ(startcfg_ramfs_cmos_snapshot(1), STARTCFG_ERR_SYS_FROM_ERRNO(ENOENT));
  EXPECT_FALSE(testing_support::exists("/var/sysmgr/startup-cfg/bin/cmos-snapshot"));
  EXPECT_EQ(testing_support::capture("ls -A /var/sysmgr/startup-cfg/bin"), "");
  // Written by hand because the snapshot above produced no file. Two lines are enough to show that
  // the restore goes on to the second after the first has failed.
  testing_support::write_file("/var/sysmgr/startup-cfg/bin/cmos-snapshot", "MODEM_TAG:3\nBOOTMODE_TAG:1\n");
  EXPECT_EQ(startcfg_cmos_restore(1, 1), STARTCFG_ERR_CMOS);
  EXPECT_EQ(log.text(),
            "startcfg_ramfs_cmos_snapshot: Invoked for vdc 1\n"
            "startcfg_ramfs_cmos_snapshot: unable to read CMOS value of tag \"CONSOLE_TAG\": "
            "No such file or directory (2)."
            "startcfg_cmos_restore: Invoked for vdc 1\n"
            "startcfg_cmos_restore: error 0x401E000F restoring tag \"MODEM_TAG\" to value \"3\"."
            "startcfg_cmos_restore: error 0x401E000F restoring tag \"BOOTMODE_TAG\" to value \"1\".");
}

TEST(CmosNoDevice, ErasesFailWithoutRunningTheScript) {
  LogCapture log;
  EXPECT_EQ(startcfg_erase_cmos_ip_addr(), STARTCFG_ERR_CMOS);
  EXPECT_EQ(startcfg_erase_cmos_bootmode(), STARTCFG_ERR_CMOS);
  // An empty log means that neither the line announcing the script nor the "finished" line appears
  // once the writes have failed.
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(read_file("/sim/calls.log"), "");
}

}  // namespace
