// SPDX-License-Identifier: LGPL-2.1-or-later
// The partition mount check against the simulated switch's own mounts:
// the suite runs with every --unmounted setting, each instantiation in a
// switch of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

bool mounted(const std::string& dir) {
  std::ifstream in("/proc/self/mounts");
  std::string dev, point, rest;
  while (in >> dev >> point && std::getline(in, rest))
    if (point == dir) return true;
  return false;
}

int count_lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

const char* verdict_line(bool m0, bool m1) {
  return m0 && m1 ? "Both /mnt/cfg partitions are mounted\n"
         : m1     ? "/mnt/cfg/1 is mounted but /mnt/cfg/0 is not mounted- unmount /mnt/cfg/1\n"
         : m0     ? "/mnt/cfg/0 is mounted but /mnt/cfg/1 is not mounted- unmount /mnt/cfg/0\n"
                  : "Both /mnt/cfg partitons are not mounted\n";
}

std::string last_line(const std::string& text) { return text.substr(text.rfind('\n', text.size() - 2) + 1); }

// Which slot directories a setting leaves on partitions of their own.
struct Mounts {
  bool slot0, slot1;
};
// In the case's name: "both mounted", "1 mounted", "0 mounted", "none mounted".
void PrintTo(const Mounts& m, std::ostream* os) {
  *os << (m.slot0 && m.slot1 ? "both" : m.slot1 ? "1" : m.slot0 ? "0" : "none") << " mounted";
}
class MountCheck : public testing::TestWithParam<Mounts> {};

TEST_P(MountCheck, VerdictFollowsTheMounts) {
  const bool m0 = mounted("/mnt/cfg/0"), m1 = mounted("/mnt/cfg/1");
  ASSERT_EQ(m0, GetParam().slot0) << "/mnt/cfg/0 as this setting mounts it";
  ASSERT_EQ(m1, GetParam().slot1) << "/mnt/cfg/1 as this setting mounts it";
  testing_support::LogCapture log;
  EXPECT_EQ(are_startcfg_partitions_mounted(), m0 && m1 ? 1u : 0u);
  const std::string text = log.text();
  EXPECT_EQ(count_lines(text), 4);
  EXPECT_EQ(text.rfind("filesystem /: block_size: ", 0), 0u);
  const auto p0 = text.find("filesystem /mnt/cfg/0: block_size: ");
  const auto p1 = text.find("filesystem /mnt/cfg/1: block_size: ");
  EXPECT_LT(p0, p1);
  EXPECT_EQ(last_line(text), verdict_line(m0, m1));
  EXPECT_EQ(mounted("/mnt/cfg/0"), m0) << "the hook changes nothing";
  EXPECT_EQ(mounted("/mnt/cfg/1"), m1);
}

STARTCFG_SWITCH_P(Mounted, MountCheck);
STARTCFG_SWITCH_P(Unmounted0, MountCheck, "--unmounted 0");
STARTCFG_SWITCH_P(Unmounted1, MountCheck, "--unmounted 1");
STARTCFG_SWITCH_P(UnmountedBoth, MountCheck, "--unmounted both");
INSTANTIATE_TEST_SUITE_P(Mounted, MountCheck, testing::Values(Mounts{true, true}));
INSTANTIATE_TEST_SUITE_P(Unmounted0, MountCheck, testing::Values(Mounts{false, true}));
INSTANTIATE_TEST_SUITE_P(Unmounted1, MountCheck, testing::Values(Mounts{true, false}));
INSTANTIATE_TEST_SUITE_P(UnmountedBoth, MountCheck, testing::Values(Mounts{false, false}));

// A slot directory that is gone cannot be queried; it counts as not
// mounted, whatever the other slot is.  Only a slot lying on the root file
// system can be removed, so each setting runs the slots it leaves unmounted.
class MissingSlot : public testing::TestWithParam<int> {};

TEST_P(MissingSlot, CountsAsNotMounted) {
  const int slot = GetParam();
  const std::string dir = "/mnt/cfg/" + std::to_string(slot);
  ASSERT_FALSE(mounted(dir)) << dir << " is a mount point in this setting";
  ASSERT_EQ(rmdir(dir.c_str()), 0) << std::strerror(errno);
  const bool m0 = slot != 0 && mounted("/mnt/cfg/0"), m1 = slot != 1 && mounted("/mnt/cfg/1");

  testing_support::LogCapture log;
  EXPECT_EQ(are_startcfg_partitions_mounted(), 0u);
  const std::string text = log.text();
  EXPECT_EQ(count_lines(text), 5);
  const std::string failed = "fileutil_fs_stat_get() for " + dir + " failed\n";
  const auto pf = text.find(failed);
  ASSERT_NE(pf, std::string::npos) << text;
  EXPECT_EQ(text.find("filesystem " + dir + ": block_size: 0, total_blocks: 0 free_blocks: 0\n"), pf + failed.size());
  EXPECT_EQ(last_line(text), verdict_line(m0, m1));
}

STARTCFG_SWITCH_P(Unmounted0, MissingSlot, "--unmounted 0");
STARTCFG_SWITCH_P(Unmounted1, MissingSlot, "--unmounted 1");
STARTCFG_SWITCH_P(UnmountedBoth, MissingSlot, "--unmounted both");
INSTANTIATE_TEST_SUITE_P(Unmounted0, MissingSlot, testing::Values(0));
INSTANTIATE_TEST_SUITE_P(Unmounted1, MissingSlot, testing::Values(1));
INSTANTIATE_TEST_SUITE_P(UnmountedBoth, MissingSlot, testing::Values(0, 1));

}  // namespace
