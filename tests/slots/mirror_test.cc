// SPDX-License-Identifier: LGPL-2.1-or-later
// Mirroring slot 0 onto slot 1 (highest VDC 3).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "slots/slots.h"
#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::capture;
using testing_support::exists;
using testing_support::LogCapture;
using testing_support::shell;

// Every entry of a slot with type, mode and content digest.
std::string slot_listing(int s) {
  // The whole listing is one string, so two states of a slot compare with a single EXPECT_EQ.
  // Sorting under LC_ALL=C fixes the order whatever find returns, and echo ends the line for
  // entries that have no digest.
  return capture("cd /mnt/cfg/" + std::to_string(s) +
                 " && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r p; do printf '%s %s ' \"$p\" "
                 "\"$(stat -c '%F %a' \"$p\")\"; if [ -f \"$p\" ]; then md5sum < \"$p\"; else echo; fi; done");
}

// Slot 0 holds content at its root, in nested and dot directories and under VDC 2 and VDC 3; slot
// 1 holds leftovers the mirror has to clear. No label is stamped here, so a test picks for itself
// which VDCs have one.
class Mirror : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(startcfg::init_startup_slot(0, 0), 0u);
    ASSERT_EQ(startcfg::init_startup_slot(1, 0), 0u);
    // Mode 600 on bin/sub/x lets a later check tell a preserved mode from a default one.
    ASSERT_EQ(shell("cd /mnt/cfg/0 && echo a > ascii/running.cfg && mkdir -p bin/sub && echo b > bin/sub/x && "
                    "chmod 600 bin/sub/x && echo c > vdc_2/bin/y && echo d > vdc_3/ascii/z && echo s > stray && "
                    "mkdir .dotdir && echo e > .dotdir/e && "
                    "echo old > /mnt/cfg/1/bin/old && echo s1 > /mnt/cfg/1/stray"),
              0);
  }
};

STARTCFG_SWITCH(Mirror, "--max-vdc 3");

TEST_F(Mirror, BadSlot) {
  LogCapture log;
  // With a count of 2 the slots are 0 and 1, so 2 is the first number out of range.
  EXPECT_EQ(startcfg_mirror(2), STARTCFG_ERR_SLOT);
  EXPECT_EQ(log.text(), "startcfg_mirror: slot = 2, cfg_subdirs_count = 2\n");
}

TEST_F(Mirror, SourceWithoutLabelTouchesNothing) {
  const std::string before0 = slot_listing(0), before1 = slot_listing(1);
  LogCapture log;
  EXPECT_EQ(startcfg_mirror(0), 0x801E0002u);
  EXPECT_EQ(log.text(), "startcfg_mirror: slot = 0, cfg_subdirs_count = 2\nslot:0 does not have any label\n");
  EXPECT_EQ(slot_listing(0), before0);
  EXPECT_EQ(slot_listing(1), before1);
}

TEST_F(Mirror, CopiesStampsAndMakesTheCopyCurrent) {
  // VDC 1 and VDC 3 get labels and VDC 2 does not, so one run covers both the stamped and the
  // skipped case.
  ASSERT_EQ(startcfg_stamp(0, 1), 0u);
  ASSERT_EQ(startcfg_stamp(0, 3), 0u);
  // The top two bits are set beforehand to show that they survive when the device number is
  // written: a low device byte of 0x05 must end as 0xC5.
  testing_support::set_cmos_bytes(7, "\xC0");
  LogCapture log;
  ASSERT_EQ(startcfg_mirror(0), 0u);
  const std::string text = log.text();
  EXPECT_NE(text.find("startcfg_mirror: Executing command cp -af /mnt/cfg/0/*/ /mnt/cfg/1/\n"), std::string::npos);
  const auto vdc3 = text.find("startcfg_stamp: Invoked for vdc 3\n");
  const auto missing = text.find("slot:0 does not have any label for vdc 2\n");
  const auto halfway = text.find("startcfg_mirror..halfway\n");
  const auto vdc1 = text.find("startcfg_stamp: Invoked for vdc 1\n");
  ASSERT_NE(vdc3, std::string::npos);
  ASSERT_NE(halfway, std::string::npos);
  // npos is the largest value, so this also fails when the line about VDC 2 is absent.
  EXPECT_LT(missing, vdc3);
  EXPECT_LT(vdc3, halfway);
  EXPECT_LT(halfway, vdc1);
  EXPECT_EQ(startcfg_currcfg_get(1), 1);

  // The copy's '*' takes dot directories too.
  for (const char* p : {"ascii/running.cfg", "bin/sub/x", "vdc_2/bin/y", "vdc_3/ascii/z", ".dotdir/e"})
    EXPECT_EQ(testing_support::read_file(std::string("/mnt/cfg/1/") + p),
              testing_support::read_file(std::string("/mnt/cfg/0/") + p))
        << p;
  struct stat st;
  ASSERT_EQ(stat("/mnt/cfg/1/bin/sub/x", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(exists("/mnt/cfg/1/stray")) << "files in the source root are not carried, the old one is gone";
  EXPECT_FALSE(exists("/mnt/cfg/1/bin/old"));
  EXPECT_TRUE(exists("/mnt/cfg/1/vdc_3/cfglabel.sysmgr"));
  EXPECT_FALSE(exists("/mnt/cfg/1/vdc_2/cfglabel.sysmgr"));
  ASSERT_EQ(stat("/mnt/cfg/1", &st), 0);
  EXPECT_EQ(static_cast<unsigned char>(testing_support::cmos_bytes(7, 1)[0]),
            static_cast<unsigned char>((st.st_dev & 0xFF) | 0xC0));
}

}  // namespace
