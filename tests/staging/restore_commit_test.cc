// SPDX-License-Identifier: LGPL-2.1-or-later
// Restore and commit, case by case (highest VDC 3).
#include <gtest/gtest.h>

#include <string>

#include "slots/slots.h"
#include "staging/staging.h"
#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::contains;
using testing_support::exists;
using testing_support::LogCapture;
using testing_support::paths_named;
using testing_support::read_file;
using testing_support::shell;

// Exercises restore from a flash slot into staging and commit from staging into a slot, judging
// both by return code, by the files left behind and by the exact logged text. The fixture lays out
// slots 0 and 1 and empties staging before a case plants its files with shell lines. A case then
// calls restore or commit, and some run both in turn to see what survives a full trip. In these
// calls VDC 1 lives at the root of a tree and VDC 2 in vdc_2 below it. The closing case checks the
// helper that cuts a directory off a path.
const std::string kStaging = "/var/sysmgr/startup-cfg";

class RestoreCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cases write straight into category directories of both slots, vdc_2 included, without
    // creating them, so the slots must be laid out first. A failed ASSERT here keeps the case body
    // from running.
    ASSERT_EQ(startcfg::init_startup_slot(0, 0), 0u);
    ASSERT_EQ(startcfg::init_startup_slot(1, 0), 0u);
    ASSERT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
  }
};

STARTCFG_SWITCH(RestoreCommit, "--max-vdc 3");

// Slot 2 is the first number past the two slots that SetUp lays out.
TEST_F(RestoreCommit, BadSlotTouchesNothing) {
  // The file is a marker: a restore that emptied staging before it looked at the slot number would
  // lose it.
  ASSERT_EQ(shell("echo x > " + kStaging + "/bin/f"), 0);
  LogCapture log;
  EXPECT_EQ(startcfg_restore_cfg_to_ramfs(2, 0), STARTCFG_ERR_SLOT);
  EXPECT_EQ(startcfg_cp_compressed_cfg_to_flash(2, 1), STARTCFG_ERR_SLOT);
  EXPECT_EQ(startcfg_cp_uncompress_cfg_to_flash(2, 1), STARTCFG_ERR_SLOT);
  // The whole log is compared, not searched. Each call writes its opening line and then refuses,
  // so one executed command would add text and fail the case.
  EXPECT_EQ(log.text(),
            "startcfg_restore_cfg_to_ramfs: Invoked for vdc 0\n"
            "startcfg_cp_compressed_cfg_to_flash: Invoked for vdc 1 begin 1 end 1\n"
            "startcfg_cp_uncompress_cfg_to_flash: Invoked for vdc 1\n");
  EXPECT_TRUE(exists(kStaging + "/bin/f"));
}

TEST_F(RestoreCommit, CategoryWithoutArchiveIsCopiedOrSkippedEmpty) {
  // Sets up three kinds of category without an archive: log has one loose file, debug is missing
  // and bin stays empty. The label in the slot is what lets VDC 1 count as valid at the end.
  ASSERT_EQ(shell("echo a > /mnt/cfg/0/log/loose && rmdir /mnt/cfg/0/debug && touch /mnt/cfg/0/cfglabel.sysmgr"), 0);
  LogCapture log;
  EXPECT_EQ(startcfg_restore_cfg_to_ramfs(0, 1), 0u);
  EXPECT_EQ(read_file(kStaging + "/log/loose"), "a\n");
  const std::string text = log.text();
  EXPECT_TRUE(contains(text,
                       "file /mnt/cfg/0/bin/bin_cfg.tar.gz does not exist- copy contents of this directory "
                       "back to ramfs\nexecuting command: cd /var/sysmgr/startup-cfg/bin; cp -af "
                       "/mnt/cfg/0/bin/* /var/sysmgr/startup-cfg/bin\n"));
  // An empty category and a missing one have nothing to copy: cp gets the
  // pattern as the shell leaves it, fails, the failure is logged, and the
  // restore goes on.
  EXPECT_TRUE(contains(text,
                       "Executing \"cd /var/sysmgr/startup-cfg/bin; cp -af /mnt/cfg/0/bin/* "
                       "/var/sysmgr/startup-cfg/bin\".\ncp: cannot stat '/mnt/cfg/0/bin/*': No such file or "
                       "directory\ncommand:cd /var/sysmgr/startup-cfg/bin; cp -af /mnt/cfg/0/bin/* "
                       "/var/sysmgr/startup-cfg/bin failed with return code:1\n"));
  EXPECT_TRUE(contains(text,
                       "command:cd /var/sysmgr/startup-cfg/debug; cp -af /mnt/cfg/0/debug/* "
                       "/var/sysmgr/startup-cfg/debug failed with return code:1\n"));
  // That wording belongs to the commit, which skips the copy of an empty boot directory. The
  // restore really runs cp and lets it fail.
  EXPECT_FALSE(contains(text, "nothing matches"));
  // A file literally named '*' would mean the unexpanded pattern had been taken as a name to
  // create.
  EXPECT_FALSE(exists(kStaging + "/bin/*"));
  // Failed copies of single categories neither change the result of 0 nor keep the VDC from
  // becoming valid.
  EXPECT_EQ(is_startup_cfg_ramfs_valid(1), 1u);
}

TEST_F(RestoreCommit, ArchiveWinsOverLooseFiles) {
  // The archive is made from inside /tmp/c with '.', so its member unpacks directly into bin and
  // not into a subdirectory.
  ASSERT_EQ(shell("mkdir /tmp/c && echo in > /tmp/c/member && tar czf /mnt/cfg/1/bin/bin_cfg.tar.gz -C /tmp/c . && "
                  "echo loose > /mnt/cfg/1/bin/loose"),
            0);
  EXPECT_EQ(startcfg_restore_cfg_to_ramfs(1, 1), 0u);
  EXPECT_EQ(read_file(kStaging + "/bin/member"), "in\n");
  // The presence of bin_cfg.tar.gz selects unpacking in place of copying, so a loose file next to
  // it stays in the slot.
  EXPECT_FALSE(exists(kStaging + "/bin/loose"));
  EXPECT_FALSE(exists(kStaging + "/bin/bin_cfg.tar.gz"));
}

TEST_F(RestoreCommit, VdcWithoutFlashLabelIsFilledButNotValid) {
  // Only VDC 1's directory in the slot gets a label. VDC 2 has contents but no label, which
  // separates being filled from being valid.
  ASSERT_EQ(shell("echo v2 > /mnt/cfg/0/vdc_2/ascii/cfg && touch /mnt/cfg/0/cfglabel.sysmgr"), 0);
  // VDC 0 stands for the whole range, so this one call handles VDC 1 and VDC 2 alike.
  EXPECT_EQ(startcfg_restore_cfg_to_ramfs(0, 0), 0u);
  EXPECT_EQ(read_file(kStaging + "/vdc_2/ascii/cfg"), "v2\n");
  EXPECT_EQ(is_startup_cfg_ramfs_valid(2), 0u);
  EXPECT_EQ(is_startup_cfg_ramfs_valid(1), 1u);
}

TEST_F(RestoreCommit, SuspendedVdcIsNeitherClearedNorLoaded) {
  // The two files tell the two steps apart: f vanishes if staging is cleared, and g appears if the
  // slot is loaded.
  ASSERT_EQ(shell("echo mine > " + kStaging + "/vdc_2/bin/f && echo slot > /mnt/cfg/0/vdc_2/bin/g"), 0);
  startup_config_set_suspended_vdc(2, 1);
  LogCapture log;
  // Skipping a suspended VDC is not an error, so a restore of the whole range still returns 0.
  EXPECT_EQ(startcfg_restore_cfg_to_ramfs(0, 0), 0u);
  EXPECT_TRUE(contains(log.text(), "startcfg_restore_cfg_to_ramfs: vdc 2 is suspended, do not restore\n"));
  EXPECT_TRUE(exists(kStaging + "/vdc_2/bin/f"));
  EXPECT_FALSE(exists(kStaging + "/vdc_2/bin/g"));
}

TEST_F(RestoreCommit, CommitLogAndLines) {
  // Staging needs its own label for VDC 2, since the commit is expected to leave one in the slot
  // as well.
  ASSERT_EQ(shell("echo c > " + kStaging + "/vdc_2/bin/f && touch " + kStaging + "/vdc_2/cfglabel.sysmgr"), 0);
  LogCapture log;
  EXPECT_EQ(startcfg_cp_compressed_cfg_to_flash(0, 2), 0u);
  const std::string text = log.text();
  // The count is the position of the category, starting at 0: log is 0, bin 1, boot 3 and ascii 4.
  EXPECT_TRUE(contains(text,
                       "startcfg_cp_compressed_cfg_to_flash: Invoked for vdc 2 begin 2 end 2\ncount 0 log begin\n"
                       "executing command: umask 022; cd /var/sysmgr/startup-cfg/vdc_2/log; tar cvzf "
                       "/mnt/cfg/0/vdc_2/log/log_cfg.tar.gz .\n"));
  EXPECT_TRUE(contains(text, "count 1 bin before sync\ncount 1 bin after sync\ncount 1 bin end\n"));
  // For boot and ascii, begin and end follow each other directly, so this loop does no work for
  // them. Their commands are logged elsewhere in the commit.
  EXPECT_TRUE(contains(text, "count 3 boot begin\ncount 3 boot end\ncount 4 ascii begin\ncount 4 ascii end\n"));
  EXPECT_TRUE(contains(text,
                       "executing command: cd /mnt/cfg/0/vdc_2/boot; cp -af /var/sysmgr/startup-cfg/vdc_2/boot/* "
                       "/mnt/cfg/0/vdc_2/boot/; chmod -R go-w /mnt/cfg/0/vdc_2/boot/\n"));
  // An empty staging boot directory: nothing to copy, no failure.
  EXPECT_TRUE(contains(text,
                       "cp: nothing matches '/var/sysmgr/startup-cfg/vdc_2/boot/*', not run\n"
                       "before sync of boot to startup\n"));
  // No hash file in VDC 1's dme: the copy is only logged.
  EXPECT_TRUE(contains(text,
                       "command:cp -af /var/sysmgr/startup-cfg/dme/shmetafiles.hash /mnt/cfg/0/vdc_2/dme "
                       "failed with return code:1\n"));
  // With an empty ascii directory no archive is made, unlike log, whose archive is written even
  // when it holds nothing but the directory entry.
  EXPECT_TRUE(contains(text, "files are NOT present in ascii dir- no need to zip\n"));
  EXPECT_TRUE(contains(text, "startcfg_stamp: Invoked for vdc 2\n"));
  // Committing VDC 2 alone stamps VDC 1 too, which is why the current slot asked for with 1 reads
  // 0 below.
  EXPECT_TRUE(contains(
      text, "startcfg_cp_compressed_cfg_to_flash: before startcfg_stamp\nstartcfg_stamp: Invoked for vdc 1\n"));
  EXPECT_EQ(shell("tar tzf /mnt/cfg/0/vdc_2/log/log_cfg.tar.gz | grep -qx ./"), 0) << "an empty category holds ./";
  EXPECT_TRUE(exists("/mnt/cfg/0/vdc_2/cfglabel.sysmgr"));
  EXPECT_EQ(startcfg_currcfg_get(1), 0);
}

TEST_F(RestoreCommit, MissingSlotCategoryFailsTheCommit) {
  // The commit does not create category directories in the slot. A missing one makes it return a
  // command failure, whereas the failed copy of the dme hash file is only logged.
  ASSERT_EQ(shell("rmdir /mnt/cfg/1/linux"), 0);
  EXPECT_EQ(startcfg_cp_compressed_cfg_to_flash(1, 1), STARTCFG_ERR_CMD);
  // Stamping comes after the copying, so a commit that fails leaves the current slot at -1, the
  // answer when nothing has been stamped.
  EXPECT_EQ(startcfg_currcfg_get(1), -1) << "no stamp after a failure";
}

// What staging no longer holds must not come back from an earlier save:
// the old ascii archive, the old SRG file and old boot files go.
TEST_F(RestoreCommit, EarlierSaveLeavesNothingBehind) {
  // Staging's ascii holds only srg.sro, which is copied beside the archive and never counted as a
  // file to zip. That leaves nothing to archive, so the old archive has to be deleted, not
  // replaced.
  ASSERT_EQ(shell("echo old > /mnt/cfg/0/ascii/ascii_cfg.tar.gz && echo old > /mnt/cfg/0/boot/stale && echo ver > " +
                  kStaging + "/ascii/srg.sro && echo new > " + kStaging + "/boot/image"),
            0);
  LogCapture log;
  EXPECT_EQ(startcfg_cp_compressed_cfg_to_flash(0, 1), 0u);
  EXPECT_FALSE(exists("/mnt/cfg/0/ascii/ascii_cfg.tar.gz"));
  EXPECT_FALSE(exists("/mnt/cfg/0/boot/stale"));
  EXPECT_EQ(read_file("/mnt/cfg/0/boot/image"), "new\n");
  EXPECT_EQ(read_file("/mnt/cfg/0/ascii/srg.sro"), "ver\n");
  EXPECT_TRUE(contains(log.text(),
                       "filename extracted: srg.sro\nfiles are NOT present in ascii dir- no need to zip\n"
                       "executing command: /bin/rm -f /mnt/cfg/0/ascii/ascii_cfg.tar.gz\n"));
  EXPECT_TRUE(contains(log.text(),
                       "srg file exists- copying file: /var/sysmgr/startup-cfg/ascii/srg.sro to "
                       "/mnt/cfg/0/ascii\nexecuting command: umask 022;cp "
                       "/var/sysmgr/startup-cfg/ascii/srg.sro /mnt/cfg/0/ascii/\n"));

  // A second save without the SRG file removes the slot's copy.
  ASSERT_EQ(shell("rm " + kStaging + "/ascii/srg.sro"), 0);
  EXPECT_EQ(startcfg_cp_compressed_cfg_to_flash(0, 1), 0u);
  EXPECT_FALSE(exists("/mnt/cfg/0/ascii/srg.sro"));
  // Restoring from the same slot shows the removals from the other side: anything stale left in
  // the slot would reappear in staging.
  ASSERT_EQ(startcfg_restore_cfg_to_ramfs(0, 1), 0u);
  EXPECT_FALSE(exists(kStaging + "/ascii/srg.sro"));
  EXPECT_FALSE(exists(kStaging + "/boot/stale"));
}

TEST_F(RestoreCommit, HostileAsciiNamesAreOnlyNames) {
  // A file name cannot hold '/': the commands would run in the ascii directory.
  const char* const names[] = {"$(touch owned)", "a;b", "with blank", "-rf", "`touch owned2`", "back\\4slash"};
  // Each file contains its own name, so after the round trip a name that was altered or swapped
  // shows up as wrong contents.
  for (const char* name : names) testing_support::write_file(kStaging + "/ascii/" + name, name);
  LogCapture log;
  ASSERT_EQ(startcfg_cp_compressed_cfg_to_flash(1, 1), 0u);
  // The names embed touch commands, so a path called owned or owned2 would exist if a shell had
  // expanded them.
  EXPECT_EQ(paths_named("owned*"), "");
  // Listed as they are, a leading '-' too, and archived under those names
  // (tar reads them after a "--" the line does not show).
  EXPECT_TRUE(contains(log.text(),
                       "tar cvzf /mnt/cfg/1/ascii/ascii_cfg.tar.gz  '$(touch owned)' -rf "
                       "'`touch owned2`' 'a;b' 'back\\4slash' 'with blank'\n"));
  // The "--" keeps grep from reading the pattern -rf as options, and -x demands that the whole
  // member name match.
  EXPECT_EQ(shell("tar tzf /mnt/cfg/1/ascii/ascii_cfg.tar.gz | grep -qx -- -rf"), 0);
  ASSERT_EQ(startcfg_restore_cfg_to_ramfs(1, 1), 0u);
  for (const char* name : names) EXPECT_EQ(read_file(kStaging + "/ascii/" + name), name) << name;
  // Looks again because unpacking runs its own commands, after the ones of the commit.
  EXPECT_EQ(paths_named("owned*"), "");
}

// The ascii archive names every file, however many: no line length limit.
TEST_F(RestoreCommit, AsciiDirectoryOfTenThousandFiles) {
  // The names take 38,894 digits plus 10 characters each for "cfg-", ".conf" and a blank, 138,894
  // in all. That is more than the 131,072 bytes Linux allows in one argument with 4096-byte pages.
  ASSERT_EQ(shell("cd " + kStaging + "/ascii && for i in $(seq 10000); do echo $i > cfg-$i.conf; done"), 0);
  // Sorting in the C locale fixes the order. However xargs splits the list, the outer md5sum reads
  // the same text, so equal digests mean equal names and contents.
  const std::string digest = "cd " + kStaging + "/ascii && find . -type f | LC_ALL=C sort | xargs md5sum | md5sum";
  const std::string before = testing_support::capture(digest);
  LogCapture log;
  ASSERT_EQ(startcfg_cp_compressed_cfg_to_flash(0, 1), 0u);
  // In byte order cfg-9999.conf sorts last, so the newline right after it shows that the line was
  // not cut short.
  EXPECT_TRUE(contains(log.text(), " cfg-9999.conf\n")) << "the logged line names every file";
  ASSERT_EQ(startcfg_restore_cfg_to_ramfs(0, 1), 0u);
  EXPECT_EQ(testing_support::capture(digest), before);
  // The digest sees regular files only; counting the directory also catches stray entries of other
  // types.
  EXPECT_EQ(testing_support::capture("ls " + kStaging + "/ascii | wc -l"), "10000\n");
  EXPECT_EQ(startcfg_currcfg_get(1), 0);
}

TEST_F(RestoreCommit, UncompressedCopy) {
  ASSERT_EQ(shell("echo u > " + kStaging + "/ascii/cfg"), 0);
  LogCapture log;
  EXPECT_EQ(startcfg_cp_uncompress_cfg_to_flash(1, 1), 0u);
  EXPECT_EQ(read_file("/mnt/cfg/1/ascii/cfg"), "u\n");
  // The directory itself is the source and the slot's root the target, so the files land in
  // /mnt/cfg/1/log.
  EXPECT_TRUE(contains(log.text(), "Executing cp -af /var/sysmgr/startup-cfg/log /mnt/cfg/1\n"));
  // This copy does not stamp the slot, so the current slot stays unset, unlike after a compressed
  // commit.
  EXPECT_EQ(startcfg_currcfg_get(1), -1);
}

STARTCFG_SWITCH(FilenameExtract, "--max-vdc 3");

TEST(FilenameExtract, CutsTheDirectoryAndOneSeparator) {
  char name[16];
  // The directory is 4 characters long and one separator follows, so the name starts at offset 5.
  startcfg::startcfg_filename_extract("/a/b", "/a/b/file", name, sizeof name);
  EXPECT_STREQ(name, "file");
  // This path ends before offset 5, so nothing is left. The buffer still holds "file" from the
  // first call, so the empty result must have been written.
  startcfg::startcfg_filename_extract("/a/b", "/a", name, sizeof name);
  EXPECT_STREQ(name, "");
}

}  // namespace
