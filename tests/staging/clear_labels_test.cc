// SPDX-License-Identifier: LGPL-2.1-or-later
// Staging clear, labels and validity (highest VDC 3).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::contains;
using testing_support::exists;
using testing_support::LogCapture;
using testing_support::shell;

// VDC 1 uses this directory itself as its root, while VDC 2 and 3 sit below it as vdc_2 and vdc_3.
// Work on VDC 1's tree must therefore not touch the nested ones.
const std::string kStaging = "/var/sysmgr/startup-cfg";

// A staging tree of every VDC with a file in bin and a label.
void fill_staging() {
  // A failed ASSERT in a helper returns from the helper only, so the calling test would still go
  // on, with the trees incomplete.
  ASSERT_EQ(shell("for r in " + kStaging + " " + kStaging + "/vdc_2 " + kStaging +
                  "/vdc_3; do mkdir -p $r/bin && echo x > $r/bin/f && touch $r/cfglabel.sysmgr; done"),
            0);
}

// The nine entries are the category directories; a label left behind would make ten and fail the
// count. With -mindepth 1 find leaves out the directories themselves, so anything it prints is
// leftover content.
bool empty_categories(const std::string& root) {
  return shell("cd " + root +
               " && test $(ls | wc -l) -eq 9 && test -z \"$(find log bin linux boot ascii debug "
               "licenses no-erase dme -mindepth 1)\"") == 0;
}

STARTCFG_SWITCH(StagingClear, "--max-vdc 3");

// Clearing the range removes first and creates afterwards, and the suspended flag is checked in
// both passes, hence two log lines for VDC 3.
TEST(StagingClear, SuspendedVdcKeepsItsTree) {
  fill_staging();
  ASSERT_EQ(shell("touch " + kStaging + "/stray"), 0);
  startup_config_set_suspended_vdc(3, 1);
  LogCapture log;
  EXPECT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
  const std::string text = log.text();
  EXPECT_TRUE(contains(text, "startcfg_clear_ramfs_cfg: vdc 3 is suspended, keep cfs in ramfs\n"));
  EXPECT_TRUE(contains(text, "startcfg_clear_ramfs_cfg: vdc 3 is suspended, do not init ramfs\n"));
  EXPECT_TRUE(exists(kStaging + "/vdc_3/bin/f"));
  EXPECT_TRUE(exists(kStaging + "/vdc_3/cfglabel.sysmgr"));
  EXPECT_TRUE(exists(kStaging + "/stray")) << "only categories and the label go";
  // Validity follows the label: it is gone from VDC 1 and 2, while the skipped VDC 3 still has its
  // own.
  EXPECT_EQ(is_startup_cfg_ramfs_valid(1), 0u);
  EXPECT_EQ(is_startup_cfg_ramfs_valid(2), 0u);
  EXPECT_EQ(is_startup_cfg_ramfs_valid(3), 1u);
  // VDC 1's root would not pass this check: it also holds stray, vdc_2 and vdc_3, twelve entries
  // instead of nine.
  EXPECT_TRUE(empty_categories(kStaging + "/vdc_2"));
  EXPECT_TRUE(contains(text,
                       "Executing \"mkdir -p -m 777 /var/sysmgr/startup-cfg/vdc_2/log "
                       "/var/sysmgr/startup-cfg/vdc_2/bin /var/sysmgr/startup-cfg/vdc_2/linux "
                       "/var/sysmgr/startup-cfg/vdc_2/boot /var/sysmgr/startup-cfg/vdc_2/ascii "
                       "/var/sysmgr/startup-cfg/vdc_2/debug /var/sysmgr/startup-cfg/vdc_2/licenses "
                       "/var/sysmgr/startup-cfg/vdc_2/no-erase /var/sysmgr/startup-cfg/vdc_2/dme\".\n"));
  struct stat st;
  ASSERT_EQ(stat((kStaging + "/vdc_2/dme").c_str(), &st), 0);
  // The mask drops the file type bits. An explicit -m 777 is not reduced by the umask, so the full
  // mode is expected.
  EXPECT_EQ(st.st_mode & 0777, 0777u);
}

// When VDC 1 is named alone, removal goes ahead despite the flag but creation honours it, so bin
// ends up missing rather than empty.
TEST(StagingClear, DefaultVdcAloneIgnoresItsFlagWhenRemoving) {
  fill_staging();
  startup_config_set_suspended_vdc(1, 1);
  LogCapture log;
  EXPECT_EQ(startcfg_clear_ramfs_cfg(1), 0u);
  EXPECT_TRUE(contains(log.text(), "startcfg_clear_ramfs_cfg: vdc 1 is suspended, do not init ramfs\n"));
  EXPECT_FALSE(exists(kStaging + "/bin"));
  EXPECT_FALSE(exists(kStaging + "/cfglabel.sysmgr"));
  EXPECT_TRUE(exists(kStaging + "/vdc_2/bin/f")) << "other VDCs stay";

  // Over the whole range the same flag keeps VDC 1 untouched.
  fill_staging();
  EXPECT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
  EXPECT_TRUE(exists(kStaging + "/bin/f"));
  EXPECT_FALSE(exists(kStaging + "/vdc_2/bin/f"));
}

TEST(StagingClear, MissingRootIsCreated) {
  // Only the named VDC's tree is made; mkdir -p supplies the missing parents.
  EXPECT_EQ(startcfg_clear_ramfs_cfg(3), 0u);
  EXPECT_TRUE(empty_categories(kStaging + "/vdc_3"));
  EXPECT_FALSE(exists(kStaging + "/vdc_2"));
}

STARTCFG_SWITCH(StagingLabels, "--max-vdc 3");

TEST(StagingLabels, RangeGetsOneTimeAndMissingRootsAreSkipped) {
  // The -p also creates VDC 1's root as the parent, which leaves VDC 2 as the only one without a
  // root.
  ASSERT_EQ(shell("mkdir -p " + kStaging + "/vdc_3"), 0);
  LogCapture log;
  startcfg_ramfs_label_add(0);
  // For VDC 2 the path is worked out and logged, but no "resetting timestamp" line follows because
  // its root is missing.
  EXPECT_EQ(log.text(),
            "startcfg_ramfs_label_add: Invoked for vdc 0\n"
            "get_ramfs_cfg_label_path: returning cfg label path: /var/sysmgr/startup-cfg/cfglabel.sysmgr\n"
            "path of label file: /var/sysmgr/startup-cfg/cfglabel.sysmgr\n"
            "resetting timestamp in RAMFS partition for vdc 1\nutime returned value: 0\n"
            "get_ramfs_cfg_label_path: returning cfg label path: /var/sysmgr/startup-cfg/vdc_2/cfglabel.sysmgr\n"
            "path of label file: /var/sysmgr/startup-cfg/vdc_2/cfglabel.sysmgr\n"
            "get_ramfs_cfg_label_path: returning cfg label path: /var/sysmgr/startup-cfg/vdc_3/cfglabel.sysmgr\n"
            "path of label file: /var/sysmgr/startup-cfg/vdc_3/cfglabel.sysmgr\n"
            "resetting timestamp in RAMFS partition for vdc 3\nutime returned value: 0\n"
            "finished adding label to RAMFS partition\n");
  struct stat a, b;
  ASSERT_EQ(stat((kStaging + "/cfglabel.sysmgr").c_str(), &a), 0);
  ASSERT_EQ(stat((kStaging + "/vdc_3/cfglabel.sysmgr").c_str(), &b), 0);
  // Both labels carry the same second, and each has its access time set along with its
  // modification time.
  EXPECT_EQ(a.st_mtime, b.st_mtime);
  EXPECT_EQ(a.st_atime, a.st_mtime);
  EXPECT_EQ(is_startup_cfg_ramfs_valid(1), 1u);
  EXPECT_EQ(is_startup_cfg_ramfs_valid(2), 0u);
  EXPECT_EQ(is_startup_cfg_ramfs_valid(3), 1u);
  // 0 stands for the range when labelling, but here it answers 0 even though VDC 1 and 3 are
  // valid.
  EXPECT_EQ(is_startup_cfg_ramfs_valid(0), 0u);
}

TEST(StagingLabels, RelabellingEmptiesTheFile) {
  // Three bytes of old content tell truncation from a mere timestamp update, which would leave the
  // size at 3.
  testing_support::write_file(kStaging + "/cfglabel.sysmgr", "old");
  startcfg_ramfs_label_add(1);
  struct stat st;
  ASSERT_EQ(stat((kStaging + "/cfglabel.sysmgr").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

}  // namespace
