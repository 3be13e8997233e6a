// SPDX-License-Identifier: LGPL-2.1-or-later
// The storage layout as the path getters build it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/paths.h"
#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using startcfg::get_ramfs_cfg_label_path;
using startcfg::startcfg_label_path_get;
using startcfg::startcfg_slot_path;

// Compares the paths that the getters build with the expected storage layout, and pins down which
// buffers they overwrite on the way. The calls in kCases are wrapped in functions so that they run
// inside the test loop, where an answer is compared before the next call can rewrite its buffer.
// The remaining tests cover buffer identity, the side effects of one getter on another's result,
// refused slots, logging and the category table. The getters return pointers into shared buffers,
// so a caller that needs a path later must copy it.
struct PathCase {
  const char* what;
  std::function<const char*()> get;
  const char* want;  // null: the getter answers a null pointer
};

// VDC 1 lives directly in the root, while other numbers, 0 included, add a vdc_N directory. Only
// slots 0 and 1 exist. Slot 0xFFFFFFFF is tried besides 2 because it would be -1 as a signed
// number and slip past a signed "greater than 1" check. VDC 65535 is the largest a uint16_t holds.
const PathCase kCases[] = {
    {"slot 0 root", [] { return get_cfg_path(0, 1); }, "/mnt/cfg/0"},
    {"slot 1 vdc 5 root", [] { return get_cfg_path(1, 5); }, "/mnt/cfg/1/vdc_5"},
    {"slot 2 root", [] { return get_cfg_path(2, 1); }, nullptr},
    {"slot path vdc 0", [] { return startcfg_slot_path(0, 0); }, "/mnt/cfg/0/vdc_0"},
    {"flash label", [] { return startcfg_label_path_get(1, 1); }, "/mnt/cfg/1/cfglabel.sysmgr"},
    {"flash label vdc 2", [] { return startcfg_label_path_get(0, 2); }, "/mnt/cfg/0/vdc_2/cfglabel.sysmgr"},
    {"flash label bad slot", [] { return startcfg_label_path_get(2, 1); }, nullptr},
    {"log", [] { return startcfg_logdir_get(0, 1); }, "/mnt/cfg/0/log"},
    {"bin", [] { return startcfg_bindir_get(1, 1); }, "/mnt/cfg/1/bin"},
    {"linux", [] { return startcfg_lnxdir_get(1, 2); }, "/mnt/cfg/1/vdc_2/linux"},
    {"boot", [] { return startcfg_bootdir_get(0, 1); }, "/mnt/cfg/0/boot"},
    {"ascii", [] { return startcfg_asciidir_get(1, 4); }, "/mnt/cfg/1/vdc_4/ascii"},
    {"debug", [] { return startcfg_debugdir_get(0, 1); }, "/mnt/cfg/0/debug"},
    {"licenses", [] { return startcfg_licensedir_get(0, 1); }, "/mnt/cfg/0/licenses"},
    {"no-erase", [] { return startcfg_noerasedir_get(0, 3); }, "/mnt/cfg/0/vdc_3/no-erase"},
    {"dme", [] { return startcfg_dme_get(0, 1); }, "/mnt/cfg/0/dme"},
    {"flash getter bad slot", [] { return startcfg_bindir_get(2, 1); }, nullptr},
    {"flash getter huge slot", [] { return startcfg_dme_get(0xFFFFFFFFu, 1); }, nullptr},
    {"staging root", [] { return startcfg_get_ramfs_path(1); }, "/var/sysmgr/startup-cfg"},
    {"staging root vdc 0", [] { return startcfg_get_ramfs_path(0); }, "/var/sysmgr/startup-cfg/vdc_0"},
    {"staging log", [] { return startcfg_ramfs_logdir_get(1); }, "/var/sysmgr/startup-cfg/log"},
    {"staging bin", [] { return startcfg_ramfs_bindir_get(2); }, "/var/sysmgr/startup-cfg/vdc_2/bin"},
    {"staging linux", [] { return startcfg_ramfs_lnxdir_get(1); }, "/var/sysmgr/startup-cfg/linux"},
    {"staging boot", [] { return startcfg_ramfs_bootdir_get(1); }, "/var/sysmgr/startup-cfg/boot"},
    {"staging ascii", [] { return startcfg_ramfs_asciidir_get(4); }, "/var/sysmgr/startup-cfg/vdc_4/ascii"},
    {"staging debug", [] { return startcfg_ramfs_debugdir_get(1); }, "/var/sysmgr/startup-cfg/debug"},
    {"staging licenses", [] { return startcfg_ramfs_licensedir_get(1); }, "/var/sysmgr/startup-cfg/licenses"},
    {"staging no-erase", [] { return startcfg_ramfs_noerasedir_get(3); }, "/var/sysmgr/startup-cfg/vdc_3/no-erase"},
    {"staging label", [] { return get_ramfs_cfg_label_path(1); }, "/var/sysmgr/startup-cfg/cfglabel.sysmgr"},
    {"staging label vdc 2", [] { return get_ramfs_cfg_label_path(2); },
     "/var/sysmgr/startup-cfg/vdc_2/cfglabel.sysmgr"},
    {"lock vdc 1", [] { return STARTCFG_LCK_PATH_VDC(1); }, "/velt/etc/sysmgr.lock"},
    {"lock vdc 3", [] { return STARTCFG_LCK_PATH_VDC(3); }, "/vdc_3/velt/etc/sysmgr.lock"},
    {"system files vdc 1", [] { return system_files_root_dir(1); }, "/"},
    {"system files vdc 2", [] { return system_files_root_dir(2); }, "/vdc_2/"},
    {"system files vdc 65535", [] { return system_files_root_dir(65535); }, "/vdc_65535/"},
};

STARTCFG_SWITCH(Paths, "--max-vdc 4");

TEST(Paths, EveryGetterBuildsTheLayout) {
  for (const auto& c : kCases) {
    const char* got = c.get();
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << c.what;
    } else {
      ASSERT_NE(got, nullptr) << c.what;
      EXPECT_STREQ(got, c.want) << c.what;
    }
  }
}

TEST(Paths, ExportedBuffersHoldTheirBuildersResults) {
  // EXPECT_EQ on character pointers compares addresses, not text, so these lines prove that each
  // builder returns its exported buffer itself.
  EXPECT_EQ(startcfg_slot_path(1, 2), startcfg_path_buffer);
  EXPECT_EQ(startcfg_get_ramfs_path(2), ramfs_path_buffer);
  EXPECT_EQ(STARTCFG_LCK_PATH_VDC(2), lnx_lock_path_buffer);
  EXPECT_EQ(system_files_root_dir(2), system_files_root_dir_path_buffer);
  EXPECT_EQ(sizeof startcfg_path_buffer, 512u);
}

TEST(Paths, CategoryGettersRewriteTheirRootBuffers) {
  // A staging getter rebuilds the staging root in ramfs_path_buffer.
  const char* kept = startcfg_get_ramfs_path(2);
  // The answer is ignored; the call is made for its side effect. It builds the root of VDC 3 in
  // the buffer `kept` points to, so the text for VDC 2 is gone.
  startcfg_ramfs_bindir_get(3);
  EXPECT_STREQ(kept, "/var/sysmgr/startup-cfg/vdc_3");

  // A flash getter rewrites both the slot path buffer and get_cfg_path's.
  const char* root = get_cfg_path(0, 1);
  // `root` read "/mnt/cfg/0" until this call. VDC 7 is above the --max-vdc of 4 and still gets a
  // path: the builder does not check the VDC against that limit.
  startcfg_asciidir_get(1, 7);
  EXPECT_STREQ(root, "/mnt/cfg/1/vdc_7");
  EXPECT_STREQ(startcfg_path_buffer, "/mnt/cfg/1/vdc_7");

  // Each getter keeps its own buffer otherwise.
  const char* bin = startcfg_bindir_get(0, 1);
  // A different slot and category leave `bin` unchanged, since the log path goes into a buffer of
  // its own.
  const char* log = startcfg_logdir_get(1, 1);
  EXPECT_NE(bin, log);
  EXPECT_STREQ(bin, "/mnt/cfg/0/bin");
}

TEST(Paths, BadSlotTouchesNoBuffer) {
  startcfg_slot_path(1, 9);
  // The copy is needed: a plain pointer would compare the buffer with itself and match whatever
  // had been written.
  const std::string before = startcfg_path_buffer;
  EXPECT_EQ(get_cfg_path(2, 1), nullptr);
  EXPECT_EQ(startcfg_bindir_get(5, 1), nullptr);
  EXPECT_EQ(startcfg_label_path_get(2, 1), nullptr);
  EXPECT_EQ(before, startcfg_path_buffer);
}

TEST(Paths, OnlyTheStagingLabelBuilderLogs) {
  testing_support::LogCapture log;
  startcfg_bindir_get(0, 1);
  startcfg_get_ramfs_path(2);
  STARTCFG_LCK_PATH_VDC(2);
  // The getters above must stay silent, so that the one line expected below can come only from the
  // staging label builder.
  EXPECT_EQ(log.text(), "");
  get_ramfs_cfg_label_path(2);
  EXPECT_EQ(log.text(),
            "get_ramfs_cfg_label_path: returning cfg label path: /var/sysmgr/startup-cfg/vdc_2/cfglabel.sysmgr\n");
}

TEST(Paths, CategoryTableEndsWithNull) {
  const char* const want[] = {"log", "bin", "linux", "boot", "ascii", "debug", "licenses", "no-erase", "dme"};
  // The count leaves the closing null out, so code may walk the table either by kCategoryCount or
  // until the null. The order of the names is checked too.
  for (unsigned i = 0; i < startcfg::kCategoryCount; ++i) EXPECT_STREQ(startcfg::kCategoryNames[i], want[i]);
  EXPECT_EQ(startcfg::kCategoryNames[startcfg::kCategoryCount], nullptr);
}

}  // namespace
