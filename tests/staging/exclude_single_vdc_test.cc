// SPDX-License-Identifier: LGPL-2.1-or-later
// The tar exclude file on a switch with VDC 1 only.
#include <gtest/gtest.h>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

STARTCFG_SWITCH(ExcludeSingleVdc);

TEST(ExcludeSingleVdc, FileIsEmpty) {
  testing_support::write_file("/tmp/tar_exclude_file", "stale\n");
  ASSERT_EQ(startcfg_clear_ramfs_cfg(1), 0u);
  ASSERT_EQ(startcfg_zip_ramfs("/tmp/one.tgz", 1), 0u);
  EXPECT_EQ(testing_support::read_file("/tmp/tar_exclude_file"), "");
}

}  // namespace
