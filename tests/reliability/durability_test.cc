// SPDX-License-Identifier: LGPL-2.1-or-later
// Flush order of save and mirror, as the simulated switch records it
// (--trace-flushes): the written slot is flushed right before the VDC-1
// stamp that makes it current, and right after; a mirror's destination
// loses its label, on flash, before anything else of it changes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::capture;
using testing_support::exists;
using testing_support::read_file;
using testing_support::shell;
using testing_support::write_file;

std::vector<std::string> calls() {
  std::vector<std::string> lines;
  std::istringstream in(read_file("/sim/calls.log"));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The VDC-1 stamp of `slot`: the other slot's label set to T, then its own
// to T + 1; both lines must sit between two flushes of the slot.
void expect_flushed_around_stamp(uint32_t slot) {
  const auto lines = calls();
  const std::string own = "utime /mnt/cfg/" + std::to_string(slot) + "/cfglabel.sysmgr ";
  const std::string other = "utime /mnt/cfg/" + std::to_string(1 - slot) + "/cfglabel.sysmgr ";
  const std::string flush = "syncfs /mnt/cfg/" + std::to_string(slot);
  std::size_t i = lines.size();
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (lines[k].rfind(own, 0) == 0) i = k;
  ASSERT_LT(i, lines.size()) << "no stamp of slot " << slot;
  ASSERT_GE(i, 2u);
  ASSERT_LT(i + 1, lines.size());
  EXPECT_EQ(lines[i - 1].rfind(other, 0), 0u) << lines[i - 1];
  EXPECT_EQ(lines[i - 2], flush) << "flush before the stamp";
  EXPECT_EQ(lines[i + 1], flush) << "flush after the stamp";
}

class Durability : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(startcfg_init_all_slots(), 0u);
    for (uint32_t s = 0; s < 2; ++s) ASSERT_EQ(startcfg_all_destroy(s, 2), 0u);
    ASSERT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
    write_file("/var/sysmgr/startup-cfg/ascii/system.cfg", "hostname sw\n");
    write_file("/var/sysmgr/startup-cfg/vdc_2/cfglabel.sysmgr", "");
    write_file("/sim/calls.log", "");
  }
};

STARTCFG_SWITCH(Durability, "--max-vdc 2 --trace-flushes");

TEST_F(Durability, SaveFlushesAroundTheStamp) {
  ASSERT_EQ(startcfg_cp_compressed_cfg_to_flash(1, 0), 0u);
  expect_flushed_around_stamp(1);
}

TEST_F(Durability, MirrorFlushesAroundTheStamp) {
  ASSERT_EQ(startcfg_cp_compressed_cfg_to_flash(0, 0), 0u);
  write_file("/sim/calls.log", "");
  ASSERT_EQ(startcfg_mirror(0), 0u);
  expect_flushed_around_stamp(1);
}

// A snapshot flushes its new file while it still has its own name, so
// before the rename that puts it in place: a power cut then finds the whole
// earlier file or the whole new one.
TEST_F(Durability, SnapshotFlushesItsFileBeforeTheRename) {
  ASSERT_EQ(startcfg_cmos_snapshot(0, 1), 0u);
  ASSERT_EQ(startcfg_ramfs_cmos_snapshot(1), 0u);
  const auto lines = calls();
  ASSERT_EQ(lines.size(), 2u) << read_file("/sim/calls.log");
  const std::string pid = std::to_string(getpid());
  EXPECT_EQ(lines[0].rfind("fsync /mnt/cfg/0/bin/.cmos-snapshot." + pid + ".", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("fsync /var/sysmgr/startup-cfg/bin/.cmos-snapshot." + pid + ".", 0), 0u) << lines[1];
}

// The mirror of slot 0 onto the current slot 1 in a process of its own (the
// tool), the power cut at its second change to a slot: the label's removal,
// the first, has reached flash, and nothing else has changed yet.
TEST_F(Durability, MirrorFlushesTheLabelRemovalFirst) {
  ASSERT_EQ(startcfg_cp_compressed_cfg_to_flash(0, 0), 0u);
  ASSERT_EQ(startcfg_cp_compressed_cfg_to_flash(1, 0), 0u);
  ASSERT_EQ(startcfg_currcfg_get(1), 1);
  // Flushes are kept from here on, the slots as they are counting as flushed.
  ASSERT_EQ(shell("touch /sim/keep-flushed && mkdir -p /sim/flushed && cp -a /mnt/cfg/0 /mnt/cfg/1 /sim/flushed/"), 0);
  const std::string before = capture("cd /mnt/cfg/1 && find . ! -name cfglabel.sysmgr | LC_ALL=C sort");
  EXPECT_EQ(shell("SIM_KILL_AT_CHANGE=2 " STARTCFG_TOOL " mirror 0 > /dev/null 2>&1"), 128 + 9);
  const std::string changes = read_file("/sim/changes.log");
  EXPECT_EQ(changes.rfind("1 unlink /mnt/cfg/1/cfglabel.sysmgr\n2 ", 0), 0u) << changes;
  EXPECT_FALSE(exists("/sim/flushed/1/cfglabel.sysmgr")) << "the removal was flushed";
  EXPECT_TRUE(exists("/sim/flushed/0/cfglabel.sysmgr"));
  EXPECT_EQ(capture("cd /sim/flushed/1 && find . ! -name cfglabel.sysmgr | LC_ALL=C sort"), before);
  EXPECT_EQ(capture("cd /mnt/cfg/1 && find . ! -name cfglabel.sysmgr | LC_ALL=C sort"), before);
}

}  // namespace
