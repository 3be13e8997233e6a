// The partition mount check against the simulated switch's own mounts:
// the suite runs with every --unmounted setting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "startup_config.h"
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

TEST(MountCheck, VerdictFollowsTheMounts) {
  const bool m0 = mounted("/mnt/cfg/0"), m1 = mounted("/mnt/cfg/1");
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

// A slot directory that is gone cannot be queried; it counts as not
// mounted, whatever the other slot is.  Only a slot lying on the root file
// system can be removed, so each setting runs the slots it left unmounted.
class MissingSlot : public testing::TestWithParam<int> {};

TEST_P(MissingSlot, CountsAsNotMounted) {
  const int slot = GetParam();
  const std::string dir = "/mnt/cfg/" + std::to_string(slot);
  if (mounted(dir)) GTEST_SKIP() << dir << " is a mount point in this setting";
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

INSTANTIATE_TEST_SUITE_P(EachSlot, MissingSlot, testing::Values(0, 1));

}  // namespace
