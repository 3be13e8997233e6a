// Saves and loads with several jobs against the same with one: the same
// log, the same archives, the same status and current slot, failure or not.
// The suite's switch wraps tar, so a case can make its k-th run fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup_config.h"
#include "test_support.h"

namespace {

using testing_support::capture;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::set_tool_rule;
using testing_support::shell;

const char* const kStaging = "/var/sysmgr/startup-cfg";

class Parallel : public ::testing::Test {
 protected:
  void SetUp() override {
    set_tool_rule("tar", "2@1000000");
    ASSERT_EQ(startcfg_all_destroy(0, 0), 0u);  // both slots' trees, every VDC
    ASSERT_EQ(startcfg_all_destroy(1, 0), 0u);
    ASSERT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
    // Every category of both VDCs, some large enough to take a while.
    ASSERT_EQ(shell(std::string("cd ") + kStaging +
                    " && for v in . vdc_2; do for c in log bin linux boot ascii debug licenses no-erase dme; do "
                    "for i in 1 2 3; do echo \"$v $c $i\" > $v/$c/f$i; done; done; "
                    "head -c 300000 /dev/urandom > $v/bin/big; seq 1 60000 > $v/log/long; done"),
              0);
    ASSERT_EQ(startcfg_stamp(0, 1), 0u);  // slot 0 current before every save
    startcfg_ramfs_label_add(0);
  }
  void TearDown() override { startcfg_jobs_set(0); }

  // The log without the stamps' "resetting timestamp" lines, which depend
  // on whether the labels' times fall in the same second.
  static std::string timeless(const std::string& log) {
    std::string out;
    for (std::size_t at = 0; at < log.size();) {
      std::size_t end = log.find('\n', at);
      end = end == std::string::npos ? log.size() : end + 1;
      if (log.compare(at, 19, "resetting timestamp") != 0) out.append(log, at, end - at);
      at = end;
    }
    return out;
  }
  // Saves into slot 1 with `jobs` jobs; the log and the status.
  static std::pair<uint32_t, std::string> save(uint32_t jobs) {
    startcfg_jobs_set(jobs);
    LogCapture log;
    const uint32_t st = startcfg_cp_compressed_cfg_to_flash(1, 0);
    return {st, timeless(log.text())};
  }
  static std::pair<uint32_t, std::string> load(uint32_t jobs) {
    startcfg_jobs_set(jobs);
    LogCapture log;
    const uint32_t st = startcfg_restore_cfg_to_ramfs(1, 0);
    return {st, log.text()};
  }
  // Every archive's members with their modes and sizes, and the uncompressed
  // files, for VDC 1 and 2 of slot 1.
  static std::string slot_contents() {
    return capture("cd /mnt/cfg/1 && for a in $(find . -name '*.tar.gz' | LC_ALL=C sort); do echo \"== $a\"; "
                   "tar tzvf $a | awk '{print $1, $3, $6}'; done; "
                   "find . -type f ! -name '*.tar.gz' ! -name cfglabel.sysmgr | LC_ALL=C sort | xargs md5sum");
  }
  // With the k-th tar failing, for every k a run of `op` with one job
  // counts: the status and the log of four jobs are those of one, and the
  // slot current before stays current.
  static void expect_failures_decided_alike(std::pair<uint32_t, std::string> (*op)(uint32_t), const char* what) {
    set_tool_rule("tar", "2@1000000");
    ASSERT_EQ(op(1).first, 0u);
    const int runs = std::stoi(read_file("/sim/fail/tar.count"));
    ASSERT_GE(runs, 16);
    for (int k = 1; k <= runs; ++k) {
      SCOPED_TRACE(std::string(what) + ", tar run " + std::to_string(k));
      ASSERT_EQ(startcfg_stamp(0, 1), 0u);
      set_tool_rule("tar", "2@" + std::to_string(k));
      const auto serial = op(1);
      set_tool_rule("tar", "2@" + std::to_string(k));
      const auto parallel = op(4);
      set_tool_rule("tar", "2@1000000");
      EXPECT_EQ(serial.first, STARTCFG_ERR_CMD);
      EXPECT_EQ(parallel.first, serial.first);
      EXPECT_EQ(parallel.second, serial.second);
      EXPECT_EQ(startcfg_currcfg_get(1), 0);
    }
  }
};

TEST_F(Parallel, SaveAndLoadAreThoseOfOneJob) {
  const auto serial = save(1);
  ASSERT_EQ(serial.first, 0u) << serial.second;
  const std::string serial_slot = slot_contents();
  ASSERT_EQ(startcfg_stamp(0, 1), 0u);
  const auto parallel = save(4);
  ASSERT_EQ(parallel.first, 0u) << parallel.second;
  EXPECT_EQ(parallel.second, serial.second);
  EXPECT_EQ(slot_contents(), serial_slot);
  EXPECT_EQ(startcfg_currcfg_get(1), 1);

  // Loads of the same slot: the staging trees are made alike.
  const auto serial_load = load(1);
  ASSERT_EQ(serial_load.first, 0u);
  const std::string serial_staging = testing_support::tree_digest(kStaging);
  const auto parallel_load = load(4);
  ASSERT_EQ(parallel_load.first, 0u);
  EXPECT_EQ(parallel_load.second, serial_load.second);
  EXPECT_EQ(testing_support::tree_digest(kStaging), serial_staging);
  EXPECT_EQ(is_startup_cfg_ramfs_valid(2), 1u);
}


// The k-th tar of a save or a load fails, for every k: with four jobs the
// status and the log are those of one job, and the slot current before
// stays current.
TEST_F(Parallel, AFailureAtEveryStepIsDecidedAsWithOneJob) {
  expect_failures_decided_alike(save, "save");
  ASSERT_EQ(save(1).first, 0u);  // slot 1 holds a whole configuration to load
  expect_failures_decided_alike(load, "load");
}

// What a save that fails at its k-th tar leaves in the slot it writes,
// step by step in the order one job runs them: "new" where the step ran,
// "old" where the slot kept the earlier save's.  With one job every step
// before the failing one ran and none after; with four, the steps before
// ran as well, the failing one left the old archive, and those after it
// are each old or new, never damaged: the ones begun before the failure
// was known ran to their end.  Either way the earlier slot stays current.
TEST_F(Parallel, WhatAFailedSaveLeavesInTheSlotItWrites) {
  ASSERT_EQ(shell(std::string("cd ") + kStaging + " && echo old > ascii/srg.sro && echo old > vdc_2/ascii/srg.sro"), 0);
  // The steps in order: each category's archive, then boot, then ascii's
  // archive and its SRG file; `tar` marks the steps that run tar.
  struct Item {
    std::string what;
    bool tar;
  };
  std::vector<Item> items;
  for (const std::string v : {"", "vdc_2/"}) {
    for (const char* c : {"log", "bin", "linux", "debug", "licenses", "no-erase", "dme"})
      items.push_back({v + c + "/" + c + "_cfg.tar.gz", true});
    items.push_back({v + "boot/f1", false});
    items.push_back({v + "ascii/ascii_cfg.tar.gz", true});
    items.push_back({v + "ascii/srg.sro", false});
  }
  const auto state = [](const Item& item) {
    const std::string f = "/mnt/cfg/1/" + item.what;
    const std::string text = item.tar ? capture("/sim/real/tar xzOf " + f + " --wildcards '*f1' 2>&1")
                                      : read_file(f);
    return text.find("new") != std::string::npos ? "new" : text.find("old") != std::string::npos ? "old" : "?";
  };
  const auto generation = [](const char* gen) {
    ASSERT_EQ(shell(std::string("cd ") + kStaging + " && for v in . vdc_2; do for c in log bin linux boot ascii " +
                    "debug licenses no-erase dme; do echo \"$v $c " + gen + "\" > $v/$c/f1; done; echo " + gen +
                    " > $v/ascii/srg.sro; done"),
              0);
  };
  for (uint32_t jobs : {1u, 4u}) {
    for (int k = 1; k <= 16; ++k) {
      SCOPED_TRACE(std::to_string(jobs) + " jobs, tar run " + std::to_string(k));
      generation("old");
      set_tool_rule("tar", "2@1000000");
      ASSERT_EQ(save(1).first, 0u);
      ASSERT_EQ(startcfg_stamp(0, 1), 0u);
      generation("new");
      set_tool_rule("tar", "2@" + std::to_string(k));
      EXPECT_EQ(save(jobs).first, STARTCFG_ERR_CMD);
      set_tool_rule("tar", "2@1000000");
      EXPECT_EQ(startcfg_currcfg_get(1), 0);
      int tars = 0;
      for (const Item& item : items) {
        if (item.tar) ++tars;
        const std::string got = state(item);
        SCOPED_TRACE(item.what);
        if (tars < k) {
          EXPECT_EQ(got, "new");
        } else if (tars == k && item.tar) {
          EXPECT_EQ(got, "old") << "the failing step's archive";
        } else if (jobs == 1) {
          EXPECT_EQ(got, "old") << "no step after the failing one runs";
        } else {
          EXPECT_TRUE(got == "old" || got == "new") << got;
        }
      }
    }
  }
}

}  // namespace
