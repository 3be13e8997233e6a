// SPDX-License-Identifier: LGPL-2.1-or-later
// Slot archives and Linux system files (highest VDC 2).  The suite runs
// with a tar wrapper, so a case can make tar fail through /sim/fail/tar.
#include <gtest/gtest.h>

#include <string>

#include "slots/slots.h"
#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::capture;
using testing_support::contains;
using testing_support::exists;
using testing_support::LogCapture;
using testing_support::paths_named;
using testing_support::read_file;
using testing_support::set_tool_rule;
using testing_support::shell;
using testing_support::write_file;

// Packs and unpacks VDC trees and lists of Linux files, and judges the outcome by return codes,
// archive listings, files on disk and logged command lines. SetUp() builds slot 0 and puts one
// known file into the bin directory of each VDC and two into /etc, so a test can delete or change
// them and see whether the archive brings them back. Slot 1 is not initialized by the fixture,
// which the test of the empty root relies on.
class Archives : public ::testing::Test {
 protected:
  void SetUp() override {
    // VDC 0 means all VDCs, so this one call makes the bin directories of both VDC 1 and VDC 2
    // that the redirections below write into.
    ASSERT_EQ(startcfg::init_startup_slot(0, 0), 0u);
    ASSERT_EQ(shell("echo one > /mnt/cfg/0/bin/b1 && echo two > /mnt/cfg/0/vdc_2/bin/b2 && "
                    "echo a > /etc/a && echo b > /etc/b"),
              0);
  }
};

STARTCFG_SWITCH(Archives, "--max-vdc 2 --wrap tar");

TEST_F(Archives, ZipTakesTheVdcRoot) {
  LogCapture log;
  ASSERT_EQ(startcfg_zip(0, "/tmp/all.tgz", 1), 0u);
  EXPECT_TRUE(contains(log.text(), "Executing \"(umask 022; cd /mnt/cfg/0; tar cvzf /tmp/all.tgz *)\".\n"));
  const std::string all = capture("tar tzf /tmp/all.tgz");
  EXPECT_TRUE(contains(all, "bin/b1\n"));
  // VDC 1 has the slot root itself as its tree, so its archive takes in vdc_2 as well. The archive
  // of VDC 2 starts one level lower, and its names begin at bin/.
  EXPECT_TRUE(contains(all, "vdc_2/bin/b2\n"));
  ASSERT_EQ(startcfg_zip(0, "/tmp/two.tgz", 2), 0u);
  const std::string two = capture("tar tzf /tmp/two.tgz");
  EXPECT_TRUE(contains(two, "bin/b2\n"));
  EXPECT_FALSE(contains(two, "b1"));
  EXPECT_FALSE(contains(two, "vdc_2/"));

  // Unpacking puts removed files back and leaves the others.
  ASSERT_EQ(shell("rm /mnt/cfg/0/bin/b1 && echo new > /mnt/cfg/0/bin/extra"), 0);
  ASSERT_EQ(startcfg_unzip(0, "/tmp/all.tgz", 1), 0u);
  EXPECT_EQ(read_file("/mnt/cfg/0/bin/b1"), "one\n");
  EXPECT_TRUE(exists("/mnt/cfg/0/bin/extra"));
}

TEST_F(Archives, EmptyRootAndMissingArchive) {
  // Empty: without the lost+found a fresh ext2, ext3 or ext4 slot has.
  ASSERT_EQ(shell("rm -rf /mnt/cfg/1/lost+found"), 0);
  LogCapture log;
  // In an empty directory the shell leaves the * as it is, tar finds no file of that name and
  // exits with 2, and the caller gets STARTCFG_ERR_CMD.
  EXPECT_EQ(startcfg_zip(1, "/tmp/e.tgz", 1), STARTCFG_ERR_CMD);
  EXPECT_TRUE(
      contains(log.text(), "command:(umask 022; cd /mnt/cfg/1; tar cvzf /tmp/e.tgz *) failed with return code:2\n"));
  log.clear();
  EXPECT_EQ(startcfg_unzip(0, "/tmp/missing.tgz", 1), 0x801E0002u);
  // The log is compared whole, so a failed tar command would show up as an extra line. The missing
  // archive is noticed before it comes to that.
  EXPECT_EQ(log.text(), "startcfg_unzip: Invoked for vdc 1\n/tmp/missing.tgz not present\n");
  EXPECT_EQ(startcfg_zip(2, "/tmp/x.tgz", 1), STARTCFG_ERR_SLOT);
  EXPECT_EQ(startcfg_unzip(2, "/tmp/all.tgz", 1), STARTCFG_ERR_SLOT);
}

// A relative archive path counts from the tree root, where tar runs: the
// unpack finds the archive the pack wrote, whatever the caller's directory.
TEST_F(Archives, RelativeArchivePathsCountFromTheTreeRoot) {
  ASSERT_EQ(startcfg_zip(0, "rel.tgz", 2), 0u);
  EXPECT_TRUE(exists("/mnt/cfg/0/vdc_2/rel.tgz"));
  ASSERT_EQ(shell("rm /mnt/cfg/0/vdc_2/bin/b2"), 0);
  EXPECT_EQ(startcfg_unzip(0, "rel.tgz", 2), 0u);
  EXPECT_EQ(read_file("/mnt/cfg/0/vdc_2/bin/b2"), "two\n");
  write_file("only-here.tgz", "");  // in the caller's directory, not the tree
  // The name exists where the test runs but not under vdc_2, so this code shows that the presence
  // check looks in the same directory as tar.
  EXPECT_EQ(startcfg_unzip(0, "only-here.tgz", 2), 0x801E0002u);

  ASSERT_EQ(startcfg_clear_ramfs_cfg(2), 0u);
  write_file("/var/sysmgr/startup-cfg/vdc_2/bin/s", "s");
  // Here the root is the staging tree of VDC 2, so this rel.tgz is a different file from the one
  // in the slot, and only it holds bin/s.
  ASSERT_EQ(startcfg_zip_ramfs("rel.tgz", 2), 0u);
  ASSERT_EQ(shell("rm /var/sysmgr/startup-cfg/vdc_2/bin/s"), 0);
  EXPECT_EQ(startcfg_unzip_into_ramfs("rel.tgz", 2), 0u);
  EXPECT_EQ(read_file("/var/sysmgr/startup-cfg/vdc_2/bin/s"), "s");
  EXPECT_EQ(startcfg_unzip_into_ramfs("only-here.tgz", 2), 0x801E0002u);
}

TEST_F(Archives, LinuxFilesAddAndRestore) {
  // The null pointer ends the list. The missing path stands in the middle to show that it costs a
  // warning only: /etc/b behind it is still added and the call returns 0.
  const char* list[] = {"/etc/a", "/etc/missing", "/etc/b", nullptr};
  LogCapture log;
  ASSERT_EQ(startcfg_lnx_add(0, list, 2), 0u);
  ASSERT_EQ(startcfg_lnx_add(0, list, 2), 0u);
  const std::string text = log.text();
  EXPECT_TRUE(contains(text, "warning: file:/etc/missing not present\n"));
  EXPECT_TRUE(contains(text, "Executing \"umask 022; tar rhvf /mnt/cfg/0/vdc_2/linux/linux_files.tar /etc/a\".\n"));
  // The r mode of tar appends without replacing, so adding the list twice gives a, b, a, b. The
  // names have lost their leading slash, so a restore has to unpack at the root directory to reach
  // /etc.
  EXPECT_EQ(capture("tar tf /mnt/cfg/0/vdc_2/linux/linux_files.tar"), "etc/a\netc/b\netc/a\netc/b\n");

  ASSERT_EQ(shell("echo changed > /etc/a && rm /etc/b"), 0);
  EXPECT_EQ(startcfg_lnx_restore(0, 2), 0u);
  EXPECT_EQ(read_file("/etc/a"), "a\n");
  EXPECT_EQ(read_file("/etc/b"), "b\n");

  log.clear();
  // VDC 1 has no archive of its own yet, and the one of VDC 2 is not used in its place.
  EXPECT_EQ(startcfg_lnx_restore(0, 1), 0x801E0002u);
  EXPECT_TRUE(contains(log.text(), "file:/mnt/cfg/0/linux/linux_files.tar not present\n"));

  const char* empty[] = {nullptr};
  EXPECT_EQ(startcfg_lnx_add(0, empty, 1), 0u);
  EXPECT_FALSE(exists("/mnt/cfg/0/linux/linux_files.tar"));
}

TEST_F(Archives, FailedAppendRemovesTheArchive) {
  ASSERT_EQ(shell("echo c > /etc/c"), 0);
  const char* list[] = {"/etc/a", "/etc/b", "/etc/c", nullptr};
  // The rule gives the exit status and then the number of the call: the first tar adds /etc/a, the
  // second exits with 2 on /etc/b.
  set_tool_rule("tar", "2@2");
  LogCapture log;
  EXPECT_EQ(startcfg_lnx_add(0, list, 1), STARTCFG_ERR_CMD);
  // /etc/a was already in the archive, but the whole file goes, so that no later restore unpacks
  // part of a list.
  EXPECT_FALSE(exists("/mnt/cfg/0/linux/linux_files.tar"));
  EXPECT_FALSE(contains(log.text(), "/etc/c")) << "the third path is never tried";
  EXPECT_FALSE(contains(log.text(), "failed with return code")) << "this failure is not logged";
}

TEST_F(Archives, DefaultRestore) {
  ASSERT_EQ(shell("echo old > /etc/hostname.old && echo x > /etc/stale"), 0);
  const char* list[] = {"/etc/stale", "/etc/hostname", nullptr};
  // The listed files are removed before the default archive is unpacked. /etc/stale is not in the
  // archive and stays away, while /etc/hostname returns with its default text.
  EXPECT_EQ(startcfg_default_lnx_restore(list), 0u);
  EXPECT_FALSE(exists("/etc/stale"));
  EXPECT_EQ(read_file("/etc/hostname"), "switch\n");

  ASSERT_EQ(shell("rm /etc/velt_default_conf.tar && echo x > /etc/stale"), 0);
  LogCapture log;
  EXPECT_EQ(startcfg_default_lnx_restore(list), 0x801E0002u);
  // The removal does not wait for the archive to be found: a caller that gets this error has lost
  // both listed files.
  EXPECT_FALSE(exists("/etc/stale"));
  EXPECT_FALSE(exists("/etc/hostname"));
  EXPECT_EQ(log.text(), "file:/etc/velt_default_conf.tar not present\n");
}

// No command other than the intended one may run, whatever a caller's
// string holds: "owned" must never appear anywhere.
TEST_F(Archives, HostileCallerStrings) {
  // Names that are valid paths are archived under exactly that name.
  const char* const archives[] = {"/tmp/x;touch owned", "/tmp/$(touch owned).tgz", "/tmp/`touch owned`",
                                  "/tmp/a b'c.tgz", "-rf"};
  for (const char* a : archives) {
    SCOPED_TRACE(a);
    EXPECT_EQ(startcfg_zip(0, a, 2), 0u);
    // A name that begins with a dash is a relative path, so the archive lies in the VDC root. It
    // has to reach tar as a file name and not as the options r and f.
    const std::string path = a[0] == '-' ? std::string("/mnt/cfg/0/vdc_2/") + a : a;
    EXPECT_TRUE(exists(path));
    EXPECT_EQ(startcfg_unzip(0, path.c_str(), 2), 0u);
  }
  // One whose command part holds a slash names a missing directory: tar
  // fails, and still nothing else runs.
  EXPECT_EQ(startcfg_zip(0, "/tmp/y;touch /tmp/owned", 2), STARTCFG_ERR_CMD);
  EXPECT_EQ(paths_named("owned*"), "");
  EXPECT_EQ(read_file("/mnt/cfg/0/vdc_2/bin/b2"), "two\n");

  ASSERT_EQ(shell("echo h > '/etc/h;touch owned' && echo i > '/etc/$(touch owned)'"), 0);
  const char* list[] = {"/etc/h;touch owned", "/etc/$(touch owned)", "/etc/`touch owned`", nullptr};
  EXPECT_EQ(startcfg_lnx_add(0, list, 1), 0u);
  // No file has the third name, so it is skipped like any missing path and the listing holds two
  // entries.
  EXPECT_EQ(capture("tar tf /mnt/cfg/0/linux/linux_files.tar"), "etc/h;touch owned\netc/$(touch owned)\n");
  EXPECT_EQ(paths_named("owned*"), "");
}

}  // namespace
