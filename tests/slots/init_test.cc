// SPDX-License-Identifier: LGPL-2.1-or-later
// Slot initialization (highest VDC 3).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "slots/slots.h"
#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using startcfg::init_startup_slot;
using testing_support::exists;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::shell;

// Initializes one VDC, all VDCs of a slot and both slots, and compares the log with text built
// from the category list. category_list() supplies the paths, vdc_lines() sets them into the
// expected mkdir and chmod lines, and expect_tree() checks the directories on disk. The order of
// the names here matters, since the logged commands must list them in the same order.
const char* const kCategories[] = {"log", "bin", "linux", "boot", "ascii", "debug", "licenses", "no-erase", "dme"};

// Each path brings its own leading space, so the result can follow the mode in the command
// directly.
std::string category_list(const std::string& root) {
  std::string s;
  for (const char* c : kCategories) s += " " + root + "/" + c;
  return s;
}

std::string vdc_lines(int n, const std::string& root) {
  const std::string v = std::to_string(n);
  // Two commands are expected because mkdir -p applies its mode only to directories it creates.
  // The chmod gives 755 to those that were already there.
  return "init_startup_slot: creating dirs vdc " + v + "\nExecuting \"mkdir -p -m 755" + category_list(root) +
         "\".\ninit_startup_slot: chmod dirs vdc " + v + "\nExecuting \"chmod 755" + category_list(root) + "\".\n";
}

// The slot's partition without lost+found, as a tmpfs slot is: a fresh ext2,
// ext3 or ext4 slot has one.
void without_lost_found(int slot) { ASSERT_EQ(shell("rm -rf /mnt/cfg/" + std::to_string(slot) + "/lost+found"), 0); }

void expect_tree(const std::string& root) {
  for (const char* c : kCategories) {
    struct stat st;
    ASSERT_EQ(stat((root + "/" + c).c_str(), &st), 0) << root << "/" << c;
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so a stray
    // special bit fails the check too.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << root << "/" << c;
  }
}

STARTCFG_SWITCH(SlotInit, "--max-vdc 3");

TEST(SlotInit, OneVdcRunsTheCategoryLines) {
  without_lost_found(1);
  LogCapture log;
  EXPECT_EQ(init_startup_slot(1, 2), 0u);
  EXPECT_EQ(log.text(), "init_startup_slot: Invoked for vdc 2 beg 2 end 2\n" + vdc_lines(2, "/mnt/cfg/1/vdc_2"));
  expect_tree("/mnt/cfg/1/vdc_2");
  EXPECT_FALSE(exists("/mnt/cfg/1/lost+found")) << "lost+found belongs to VDC 1";
}

TEST(SlotInit, AllVdcsInOrderWithLostFound) {
  without_lost_found(0);
  // An existing directory with another mode gets 755 again.
  ASSERT_EQ(shell("mkdir -p /mnt/cfg/0/vdc_3/bin && chmod 700 /mnt/cfg/0/vdc_3/bin && touch /mnt/cfg/0/vdc_3/bin/keep"),
            0);
  LogCapture log;
  EXPECT_EQ(init_startup_slot(0, 0), 0u);
  // VDC 0 spreads to the range 1 to 3, where a single VDC is its own beginning and end. The exact
  // comparison also fixes the order of the VDCs.
  EXPECT_EQ(log.text(), "init_startup_slot: Invoked for vdc 0 beg 1 end 3\n" + vdc_lines(1, "/mnt/cfg/0") +
                            vdc_lines(2, "/mnt/cfg/0/vdc_2") + vdc_lines(3, "/mnt/cfg/0/vdc_3"));
  for (const char* root : {"/mnt/cfg/0", "/mnt/cfg/0/vdc_2", "/mnt/cfg/0/vdc_3"}) expect_tree(root);
  EXPECT_TRUE(exists("/mnt/cfg/0/lost+found"));
  EXPECT_TRUE(exists("/mnt/cfg/0/vdc_3/bin/keep"));
  EXPECT_NE(read_file("/sim/calls.log").find("mklost+found"), std::string::npos);
}

TEST(SlotInit, ExistingLostFoundIsLeftAlone) {
  ASSERT_EQ(shell("mkdir -p /mnt/cfg/1/lost+found"), 0);
  EXPECT_EQ(init_startup_slot(1, 1), 0u);
  // An empty tool log shows that mklost+found was not started at all.
  EXPECT_EQ(read_file("/sim/calls.log"), "");
  expect_tree("/mnt/cfg/1");
}

TEST(SlotInit, FailingLostFoundToolIsLoggedAndCleanedUp) {
  without_lost_found(0);
  // The core file is put there beforehand, to see that the cleanup after the failing tool takes
  // names that begin with core.
  ASSERT_EQ(shell("mkdir -p /sim/tool-exit && echo 1 > /sim/tool-exit/mklost+found && touch /mnt/cfg/0/core.old"), 0);
  LogCapture log;
  EXPECT_EQ(init_startup_slot(0, 1), 0u);
  // The logged 256 is the raw wait status of a process that exited with 1, which sits one byte up:
  // 1 * 256. The failure is only logged, and the category directories are still made.
  EXPECT_EQ(log.text(),
            "init_startup_slot: Invoked for vdc 1 beg 1 end 1\n"
            "command:cd /mnt/cfg/0 ; mklost+found &> /dev/null failed with return code:256\n" +
                vdc_lines(1, "/mnt/cfg/0"));
  EXPECT_EQ(shell("ls /mnt/cfg/0/core.* 2>/dev/null"), 2) << "no core file may stay";
  expect_tree("/mnt/cfg/0");
}

TEST(SlotInit, AllSlotsLogsEachSlot) {
  LogCapture log;
  EXPECT_EQ(startcfg_init_all_slots(), 0u);
  expect_tree("/mnt/cfg/0");
  expect_tree("/mnt/cfg/1");
  const std::string text = log.text();
  EXPECT_NE(text.find("startcfg_init_all_slots: calling init_startup_slot() for slot 0\n"), std::string::npos);
  // One string across both lines shows that slot 0 had returned before slot 1 was begun.
  EXPECT_NE(text.find("startcfg_init_all_slots: init_startup_slot() returned: 0x00000000\n"
                      "startcfg_init_all_slots: calling init_startup_slot() for slot 1\n"),
            std::string::npos);
}

}  // namespace
