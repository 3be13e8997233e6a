// The partition mount check against the simulated switch's own mounts:
// the suite runs with every --unmounted setting.
#include <gtest/gtest.h>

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
  const char* verdict = m0 && m1  ? "Both /mnt/cfg partitions are mounted\n"
                        : m1      ? "/mnt/cfg/1 is mounted but /mnt/cfg/0 is not mounted- unmount /mnt/cfg/1\n"
                        : m0      ? "/mnt/cfg/0 is mounted but /mnt/cfg/1 is not mounted- unmount /mnt/cfg/0\n"
                                  : "Both /mnt/cfg partitons are not mounted\n";
  EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), verdict);
  EXPECT_EQ(mounted("/mnt/cfg/0"), m0) << "the hook changes nothing";
  EXPECT_EQ(mounted("/mnt/cfg/1"), m1);
}

}  // namespace
