// SPDX-License-Identifier: LGPL-2.1-or-later
// Staging archives and Linux system files (highest VDC 4).  The suite runs
// with a tar wrapper, so a case can make tar fail through /sim/fail/tar.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>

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

// Covers packing a staging tree into an archive, unpacking it again, and carrying Linux system
// files between the root file system and staging. The fixture puts one small file into each of
// VDCs 1, 2 and 3, so a listing shows whose tree was packed. Archives are then inspected with tar
// itself, and the log shows which commands ran and in what order. Failures come from planted
// obstacles or from rules given to the tar wrapper.
const std::string kStaging = "/var/sysmgr/startup-cfg";

class StagingArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
    ASSERT_EQ(shell("echo one > " + kStaging + "/bin/b1 && echo two > " + kStaging + "/vdc_2/bin/b2 && echo three > " +
                    kStaging + "/vdc_3/ascii/c3"),
              0);
  }
};

STARTCFG_SWITCH(StagingArchives, "--max-vdc 4 --wrap tar");

TEST_F(StagingArchives, DefaultVdcLeavesTheOtherTreesOut) {
  LogCapture log;
  ASSERT_EQ(startcfg_zip_ramfs("/tmp/one.tgz", 1), 0u);
  // VDC 1's tree contains the others, so they are excluded by name: with a highest VDC of 4 that
  // is vdc_2 to vdc_4.
  EXPECT_EQ(read_file("/tmp/tar_exclude_file"), "vdc_2\nvdc_3\nvdc_4\n");
  EXPECT_TRUE(contains(log.text(),
                       "executing command: (cd /var/sysmgr/startup-cfg; tar cvzf /tmp/one.tgz "
                       "--exclude-from=/tmp/tar_exclude_file *)\n"));
  const std::string one = capture("tar tzf /tmp/one.tgz");
  EXPECT_TRUE(contains(one, "bin/b1\n"));
  EXPECT_FALSE(contains(one, "vdc_"));

  // For VDC 0 the same root is packed with the vdc_<n> trees included.
  ASSERT_EQ(startcfg_zip_ramfs("/tmp/all.tgz", 0), 0u);
  const std::string all = capture("tar tzf /tmp/all.tgz");
  EXPECT_TRUE(contains(all, "vdc_2/bin/b2\n"));
  EXPECT_TRUE(contains(all, "vdc_3/ascii/c3\n"));
  ASSERT_EQ(startcfg_zip_ramfs("/tmp/three.tgz", 3), 0u);
  // VDC 3 is packed from inside its own directory, so the member has no vdc_3 prefix.
  EXPECT_EQ(capture("tar tzf /tmp/three.tgz | grep c3"), "ascii/c3\n");
}

TEST_F(StagingArchives, UnzipOfVdcZeroGoesToTheDefaultRoot) {
  ASSERT_EQ(startcfg_zip_ramfs("/tmp/one.tgz", 1), 0u);
  ASSERT_EQ(shell("rm " + kStaging + "/bin/b1"), 0);
  LogCapture log;
  ASSERT_EQ(startcfg_unzip_into_ramfs("/tmp/one.tgz", 0), 0u);
  EXPECT_EQ(read_file(kStaging + "/bin/b1"), "one\n");
  const std::string text = log.text();
  const auto runner = text.find("Executing \"(cd /var/sysmgr/startup-cfg; tar xvzf /tmp/one.tgz)\".\n");
  const auto after = text.find(
      "startcfg_unzip_into_ramfs: Executing command (cd /var/sysmgr/startup-cfg; tar xvzf "
      "/tmp/one.tgz)\n");
  // Only this position needs a check against npos. If the runner's line were missing, its npos,
  // the largest value, would fail the comparison below.
  ASSERT_NE(after, std::string::npos);
  EXPECT_LT(runner, after) << "the line follows the run";
  EXPECT_EQ(startcfg_unzip_into_ramfs("/tmp/none.tgz", 1), 0x801E0002u);
}

TEST_F(StagingArchives, ExcludeFileThatCannotBeCreated) {
  // A directory under that name makes opening the exclude file for writing fail.
  ASSERT_EQ(mkdir("/tmp/tar_exclude_file", 0755), 0);
  LogCapture log;
  EXPECT_EQ(startcfg_zip_ramfs("/tmp/one.tgz", 1), STARTCFG_ERR_OPEN);
  // The opening line is the entire log, so tar was not started.
  EXPECT_EQ(log.text(), "startcfg_zip_ramfs: Invoked for vdc 1\n");
  EXPECT_FALSE(exists("/tmp/one.tgz"));
  // The obstacle is still there, but VDC 2 has no trees to leave out and needs no exclude file.
  EXPECT_EQ(startcfg_zip_ramfs("/tmp/two.tgz", 2), 0u);
}

TEST_F(StagingArchives, TarFailuresAreCommandFailures) {
  // The different exit statuses collapse into one result code; only the log keeps the number.
  for (const char* code : {"1", "2", "128"}) {
    set_tool_rule("tar", code);
    LogCapture log;
    EXPECT_EQ(startcfg_zip_ramfs("/tmp/x.tgz", 2), STARTCFG_ERR_CMD) << code;
    EXPECT_TRUE(contains(log.text(), std::string("failed with return code:") + code + "\n")) << code;
  }
}

TEST_F(StagingArchives, LinuxFilesPerVdcRoot) {
  // VDC 2's system files live under /vdc_2 and VDC 1's under / itself. VDCs 3 and 4 get no such
  // file.
  ASSERT_EQ(shell("mkdir -p /vdc_2/etc && echo v2 > /vdc_2/etc/hosts"), 0);
  const char* list[] = {"etc/hosts", nullptr};
  LogCapture log;
  // A listed file that is absent brings a warning, not a failure, so the result is still 0.
  ASSERT_EQ(startcfg_ramfs_lnx_add(list, 0), 0u);
  EXPECT_EQ(capture("tar tf " + kStaging + "/linux/linux_files.tar"), "etc/hosts\n");
  // Members are named relative to /, which is why VDC 2's carries its prefix and can be unpacked
  // from / later.
  EXPECT_EQ(capture("tar tf " + kStaging + "/vdc_2/linux/linux_files.tar"), "vdc_2/etc/hosts\n");
  EXPECT_FALSE(exists(kStaging + "/vdc_3/linux/linux_files.tar"));
  const std::string text = log.text();
  EXPECT_TRUE(contains(text, "warning: file:/vdc_3/etc/hosts not present\n"));
  std::size_t lines = 0;
  for (auto p = text.find("startcfg_ramfs_lnx_add: file = etc/hosts\n"); p != std::string::npos;
       p = text.find("startcfg_ramfs_lnx_add: file = etc/hosts\n", p + 1))
    ++lines;
  // The line is logged once for each of the 4 VDCs, whether or not the file exists there.
  EXPECT_EQ(lines, 4u);

  // Back over the root file system, from /.
  ASSERT_EQ(shell("echo gone > /vdc_2/etc/hosts"), 0);
  // Starting from another directory makes the check below meaningful: the restore changes the
  // working directory of the process to / and leaves it there.
  ASSERT_EQ(chdir("/tmp"), 0);
  log.clear();
  EXPECT_EQ(startcfg_ramfs_lnx_restore(0), 0x801E0002u) << "VDCs 3 and 4 have no archive";
  EXPECT_EQ(read_file("/vdc_2/etc/hosts"), "v2\n");
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_STREQ(cwd, "/");
  EXPECT_TRUE(contains(log.text(), "file:/var/sysmgr/startup-cfg/vdc_4/linux/linux_files.tar not present\n"));
}

TEST_F(StagingArchives, FailedAppendRemovesEveryArchiveOfTheRange) {
  ASSERT_EQ(shell("mkdir -p /vdc_2/etc && echo v2 > /vdc_2/etc/hosts"), 0);
  const char* list[] = {"etc/hosts", nullptr};
  set_tool_rule("tar", "2@2");  // VDC 2's append
  LogCapture log;
  // VDC 1's archive is already complete when VDC 2 fails, and it is removed all the same, so no
  // partial set stays behind.
  EXPECT_EQ(startcfg_ramfs_lnx_add(list, 0), STARTCFG_ERR_CMD);
  EXPECT_TRUE(contains(log.text(),
                       "Removing file /var/sysmgr/startup-cfg/linux/linux_files.tar\n"
                       "Removing file /var/sysmgr/startup-cfg/vdc_2/linux/linux_files.tar\n"));
  EXPECT_FALSE(exists(kStaging + "/linux/linux_files.tar"));
  // The run stops at the failing VDC; later ones are never reached.
  EXPECT_FALSE(contains(log.text(), "vdc_3"));
}

TEST_F(StagingArchives, RestoreReturnsTheLastFailure) {
  const char* list[] = {"etc/hosts", nullptr};
  ASSERT_EQ(shell("for n in 2 3 4; do mkdir -p /vdc_$n/etc && echo $n > /vdc_$n/etc/hosts; done"), 0);
  ASSERT_EQ(startcfg_ramfs_lnx_add(list, 0), 0u);
  // Gives the VDCs different outcomes: 2 has no archive, 3 has one that tar cannot read, and 4 has
  // a good one whose target was overwritten.
  ASSERT_EQ(shell("rm " + kStaging + "/vdc_2/linux/linux_files.tar && echo junk > " + kStaging +
                  "/vdc_3/linux/linux_files.tar && echo gone > /vdc_4/etc/hosts"),
            0);
  // VDC 3's command failure replaces VDC 2's missing-archive code, and the success of VDC 4 does
  // not reset it.
  EXPECT_EQ(startcfg_ramfs_lnx_restore(0), STARTCFG_ERR_CMD);
  EXPECT_EQ(read_file("/vdc_4/etc/hosts"), "4\n") << "the restore goes on after a failure";
}

TEST_F(StagingArchives, HostileCallerStrings) {
  // The paths cover a separator, both forms of command substitution, and a blank with a single
  // quote, which would end plain single quoting early.
  for (const char* a : {"/tmp/x;touch owned", "/tmp/$(touch owned)", "/tmp/`touch owned`", "/tmp/a b'c"}) {
    SCOPED_TRACE(a);
    EXPECT_EQ(startcfg_zip_ramfs(a, 1), 0u);
    // The archive must exist under exactly the given string, so the name is neither cut nor
    // expanded.
    EXPECT_TRUE(exists(a));
    EXPECT_EQ(startcfg_unzip_into_ramfs(a, 2), 0u);
  }
  ASSERT_EQ(shell("echo h > '/etc/h;touch owned'"), 0);
  // Only the first name has a file. The second is skipped as absent, so the archive lists a single
  // member.
  const char* list[] = {"etc/h;touch owned", "etc/$(touch owned)", nullptr};
  EXPECT_EQ(startcfg_ramfs_lnx_add(list, 1), 0u);
  EXPECT_EQ(capture("tar tf " + kStaging + "/linux/linux_files.tar"), "etc/h;touch owned\n");
  EXPECT_EQ(paths_named("owned*"), "");
}

}  // namespace
