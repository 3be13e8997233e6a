// SPDX-License-Identifier: LGPL-2.1-or-later
// The CMOS snapshot file and its restore.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::cmos_bytes;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::set_cmos_bytes;
using testing_support::shell;
using testing_support::write_file;

const char* const kStagingSnapshot = "/var/sysmgr/startup-cfg/bin/cmos-snapshot";

void set_sample_values() {
  set_cmos_bytes(5, std::string("\x09\xFF", 2));
  set_cmos_bytes(1, std::string("\x0A\x01\x02\x03", 4));
  set_cmos_bytes(2, std::string("\xFF\xFF\xFF\x00", 4));
  set_cmos_bytes(3, std::string("\x0A\x01\x02\x01", 4));
  set_cmos_bytes(228, "\xC8");
  set_cmos_bytes(10, "\x03");
}

const char* const kSampleSnapshot =
    "CONSOLE_TAG:9 -1\nMGMT_IP_TAG:10.1.2.3\nMGMT_MASK_TAG:255.255.255.0\n"
    "MGMT_GW_TAG:10.1.2.1\nMODEM_TAG:-56\nBOOTMODE_TAG:3\n";

// The six values' bytes, in table order.
std::string sample_bytes() {
  return cmos_bytes(5, 2) + cmos_bytes(1, 4) + cmos_bytes(2, 4) + cmos_bytes(3, 4) + cmos_bytes(228, 1) +
         cmos_bytes(10, 1);
}

STARTCFG_SWITCH(CmosSnapshot);

TEST(CmosSnapshot, SlotAndStagingFilesHoldTheSixLines) {
  set_sample_values();
  ASSERT_EQ(shell("mkdir -p /mnt/cfg/1/vdc_3/bin /var/sysmgr/startup-cfg/bin"), 0);
  LogCapture log;
  EXPECT_EQ(startcfg_cmos_snapshot(1, 3), 0u);
  EXPECT_EQ(read_file("/mnt/cfg/1/vdc_3/bin/cmos-snapshot"), kSampleSnapshot);
  EXPECT_EQ(startcfg_ramfs_cmos_snapshot(1), 0u);
  EXPECT_EQ(read_file(kStagingSnapshot), kSampleSnapshot);
  EXPECT_EQ(log.text(),
            "startcfg_cmos_snapshot: Invoked for vdc 3\n"
            "startcfg_ramfs_cmos_snapshot: Invoked for vdc 1\n");
}

TEST(CmosSnapshot, RestoreWritesBackWhatWasRead) {
  set_sample_values();
  const std::string saved = sample_bytes();
  ASSERT_EQ(shell("mkdir -p /var/sysmgr/startup-cfg/vdc_2/bin"), 0);
  ASSERT_EQ(startcfg_ramfs_cmos_snapshot(2), 0u);
  for (int type : {5, 1, 2, 3}) set_cmos_bytes(type, std::string(4, '\0'));
  set_cmos_bytes(228, std::string(1, '\0'));
  set_cmos_bytes(10, std::string(1, '\0'));
  // The slot only passes the range check; the staging file is read.
  EXPECT_EQ(startcfg_cmos_restore(0, 2), 0u);
  EXPECT_EQ(sample_bytes(), saved);
}

TEST(CmosSnapshot, BadSlotTouchesNothing) {
  LogCapture log;
  EXPECT_EQ(startcfg_cmos_snapshot(2, 1), STARTCFG_ERR_CMOS);
  EXPECT_EQ(startcfg_cmos_restore(2, 1), STARTCFG_ERR_CMOS);
  EXPECT_EQ(log.text(), "startcfg_cmos_snapshot: Invoked for vdc 1\nstartcfg_cmos_restore: Invoked for vdc 1\n");
}

TEST(CmosSnapshot, MissingDirectoryOrFileIsNoSuchFile) {
  LogCapture log;
  EXPECT_EQ(startcfg_cmos_snapshot(1, 3), 0x801E0002u);
  EXPECT_EQ(startcfg_cmos_restore(1, 1), 0x801E0002u);
  EXPECT_EQ(log.text(),
            "startcfg_cmos_snapshot: Invoked for vdc 3\n"
            "startcfg_cmos_snapshot: unable to create CMOS snapshot file \"/mnt/cfg/1/vdc_3/bin/cmos-snapshot\": "
            "No such file or directory (2)."
            "startcfg_cmos_restore: Invoked for vdc 1\n"
            "startcfg_cmos_restore: unable to read CMOS snapshot file \"/var/sysmgr/startup-cfg/bin/cmos-snapshot\": "
            "No such file or directory (2).");
}

// The staging area filled up after an earlier snapshot: the new one fails
// and the earlier file is still there, whole, with no new file beside it.
TEST(CmosSnapshot, WriteFailureOnAFullFileSystemKeepsTheEarlierFile) {
  set_sample_values();
  ASSERT_EQ(shell("mkdir -p /var/sysmgr/startup-cfg/bin"), 0);
  ASSERT_EQ(startcfg_ramfs_cmos_snapshot(1), 0u);
  set_cmos_bytes(10, "\x07");
  ASSERT_NE(shell("head -c 100000000 /dev/zero > /var/sysmgr/startup-cfg/fill 2>/dev/null"), 0) << "not full";
  LogCapture log;
  EXPECT_EQ(startcfg_ramfs_cmos_snapshot(1), STARTCFG_ERR_SYS_FROM_ERRNO(ENOSPC));
  EXPECT_EQ(log.text(),
            "startcfg_ramfs_cmos_snapshot: Invoked for vdc 1\n"
            "startcfg_ramfs_cmos_snapshot: unable to write CMOS snapshot file \"" +
                std::string(kStagingSnapshot) + "\": No space left on device (28).");
  EXPECT_EQ(read_file(kStagingSnapshot), kSampleSnapshot);
  EXPECT_EQ(testing_support::capture("ls -A /var/sysmgr/startup-cfg/bin"), "cmos-snapshot\n");
}

// A directory where the file belongs cannot be replaced: the snapshot fails
// with the rename's error, and the file it wrote is gone again.
TEST(CmosSnapshot, SnapshotThatCannotReplaceLeavesNoFile) {
  ASSERT_EQ(shell("mkdir -p /mnt/cfg/0/bin/cmos-snapshot"), 0);
  LogCapture log;
  EXPECT_EQ(startcfg_cmos_snapshot(0, 1), STARTCFG_ERR_SYS_FROM_ERRNO(EISDIR));
  EXPECT_EQ(log.text(),
            "startcfg_cmos_snapshot: Invoked for vdc 1\n"
            "startcfg_cmos_snapshot: unable to replace CMOS snapshot file \"/mnt/cfg/0/bin/cmos-snapshot\": "
            "Is a directory (21).");
  EXPECT_EQ(testing_support::capture("ls -A /mnt/cfg/0/bin"), "cmos-snapshot\n");
}

// Names a new snapshot file could take that are already there, here links
// to another file, are passed over: that file is neither written nor cut.
TEST(CmosSnapshot, NewFileNeverReusesAName) {
  set_sample_values();
  const std::string dir = "/var/sysmgr/startup-cfg/bin";
  ASSERT_EQ(shell("mkdir -p " + dir), 0);
  write_file("/tmp/other", "not ours\n");
  std::string planted;
  for (int n = 0; n < 10; ++n) {
    const std::string name = ".cmos-snapshot." + std::to_string(getpid()) + "." + std::to_string(n);
    ASSERT_EQ(symlink("/tmp/other", (dir + "/" + name).c_str()), 0);
    planted += name + "\n";
  }
  EXPECT_EQ(startcfg_ramfs_cmos_snapshot(1), 0u);
  EXPECT_EQ(read_file(kStagingSnapshot), kSampleSnapshot);
  EXPECT_EQ(read_file("/tmp/other"), "not ours\n");
  EXPECT_EQ(testing_support::capture("LC_ALL=C ls -A " + dir), planted + "cmos-snapshot\n");
}

// A snapshot cut short before its rename leaves its temporary file: the
// next snapshot removes it, and a save before that leaves it out of the bin
// archive.  A name that only looks alike is configuration and stays.
TEST(CmosSnapshot, TemporaryFileLeftBehindIsRemovedAndNeverSaved) {
  set_sample_values();
  const std::string dir = "/var/sysmgr/startup-cfg/bin";
  ASSERT_EQ(startcfg_init_all_slots(), 0u);
  ASSERT_EQ(startcfg_clear_ramfs_cfg(1), 0u);
  const auto plant = [&] {
    write_file(dir + "/.cmos-snapshot.4242.7", "CONSOLE_TAG:1\n");
    write_file(dir + "/.cmos-snapshot.4242.7x", "mine\n");
    write_file(dir + "/.cmos-snapshot.", "mine\n");
  };
  plant();
  ASSERT_EQ(startcfg_cp_compressed_cfg_to_flash(0, 1), 0u);
  EXPECT_EQ(testing_support::capture("tar tzf /mnt/cfg/0/bin/bin_cfg.tar.gz | LC_ALL=C sort"),
            "./\n./.cmos-snapshot.\n./.cmos-snapshot.4242.7x\n");
  plant();
  ASSERT_EQ(startcfg_ramfs_cmos_snapshot(1), 0u);
  EXPECT_EQ(testing_support::capture("LC_ALL=C ls -A " + dir),
            ".cmos-snapshot.\n.cmos-snapshot.4242.7x\ncmos-snapshot\n");
  EXPECT_EQ(read_file(dir + "/cmos-snapshot"), kSampleSnapshot);
}

struct RestoreCase {
  const char* name;
  std::string file;
  std::string modem;     // expected modem byte afterwards (set to 0x55 before)
  std::string bootmode;  // expected boot-mode byte afterwards (0x55 before)
  std::string log;       // after the entry line
};

TEST(CmosSnapshot, RestoreGrammar) {
  const std::string pad(511, 'x');
  const RestoreCase cases[] = {
      {"unknown tag", "FOO:1\nMODEM_TAG:3\n", "\x03", "\x55", "startcfg_cmos_restore: skipping unknown tag \"FOO\"."},
      {"no colon", "MODEM_TAG 3\n", "\x55", "\x55", ""},
      {"leading blank", " MODEM_TAG:3\n", "\x55", "\x55",
       "startcfg_cmos_restore: skipping unknown tag \" MODEM_TAG\"."},
      {"empty value", "MODEM_TAG:\n", std::string(1, '\0'), "\x55", ""},
      {"no final line feed", "BOOTMODE_TAG:4", "\x55", "\x04", ""},
      {"two pieces", pad + "MODEM_TAG:9\n", "\x09", "\x55", ""},
      {"later line decides", "BOOTMODE_TAG:1\nBOOTMODE_TAG:2\n", "\x55", "\x02", ""},
      {"carriage return kept", "MODEM_TAG:6\r\nFOO\r:1\r\n", "\x06", "\x55",
       "startcfg_cmos_restore: skipping unknown tag \"FOO\r\"."},
      {"empty file", "", "\x55", "\x55", ""},
  };
  ASSERT_EQ(shell("mkdir -p /var/sysmgr/startup-cfg/bin"), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_cmos_bytes(228, "\x55");
    set_cmos_bytes(10, "\x55");
    write_file(kStagingSnapshot, c.file);
    LogCapture log;
    EXPECT_EQ(startcfg_cmos_restore(1, 1), 0u);
    EXPECT_EQ(cmos_bytes(228, 1), c.modem);
    EXPECT_EQ(cmos_bytes(10, 1), c.bootmode);
    EXPECT_EQ(log.text(), "startcfg_cmos_restore: Invoked for vdc 1\n" + c.log);
  }
}

}  // namespace
