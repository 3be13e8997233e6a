// SPDX-License-Identifier: LGPL-2.1-or-later
// Saves and loads with several jobs against the same with one: the same
// log, the same archives, the same status and current slot, failure or not;
// the larger trees start first, the steps run at a lower priority, and no
// child is left when a call returns.  The suite's switch wraps tar (its
// runs counted in the order the library starts them), and a tar of the
// test's own stands in front of it (tar_wrapper below).
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::capture;
using testing_support::contains;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::set_tool_rule;
using testing_support::shell;
using testing_support::write_file;

const char* const kStaging = "/var/sysmgr/startup-cfg";

// Found first on PATH: the run naming the archive written in /tmp/tar-fail
// fails with 2 and does nothing; with /tmp/tar-slow every other run waits
// that long first; with /tmp/tar-nice every run appends its nice value
// there, once the library has lowered it (waiting for that up to half a
// minute, a bound against a hang only, and not at all once a run has waited
// in vain);
// with /tmp/tar-trace every run notes "tar-end ARCHIVE" in /sim/calls.log
// once the real tar has ended.
const char* const kTarWrapper = R"SH(#!/bin/bash
fail=; [[ -s /tmp/tar-fail ]] && read -r fail < /tmp/tar-fail
for a; do [[ -n $fail && $a == "$fail" ]] && exit 2; done
if [[ -e /tmp/tar-nice ]]; then
  for ((i = 0; i < 3000; i++)); do
    s=$(< /proc/$$/stat); s=${s##*) }; f=($s); ((f[16] >= 10)) || [[ -e /tmp/tar-nice-late ]] && break; sleep 0.01
  done
  ((f[16] >= 10)) || : > /tmp/tar-nice-late
  echo "${f[16]}" >> /tmp/tar-nice
fi
[[ -s /tmp/tar-slow ]] && sleep "$(< /tmp/tar-slow)"
if [[ -e /tmp/tar-trace ]]; then
  /usr/bin/tar "$@"; rc=$?; echo "tar-end $2" >> /sim/calls.log; exit $rc
fi
exec /usr/bin/tar "$@"
)SH";

// The processes whose parent is this one, zombies included.
std::vector<std::string> children() {
  std::vector<std::string> found;
  const std::string me = std::to_string(getpid());
  DIR* d = opendir("/proc");
  if (d == nullptr) return {"cannot read /proc"};
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string stat = read_file(std::string("/proc/") + e->d_name + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && std::to_string(ppid) == me)
      found.push_back(std::string(e->d_name) + " " + stat.substr(0, close + 1) + " " + state);
  }
  closedir(d);
  return found;
}

class Parallel : public ::testing::Test {
 protected:
  void SetUp() override {
    set_tool_rule("tar", "wrap");
    ASSERT_EQ(shell("mkdir -p /tmp/wrap"), 0);
    write_file("/tmp/wrap/tar", kTarWrapper);
    ASSERT_EQ(shell("chmod 755 /tmp/wrap/tar"), 0);
    setenv("PATH", ("/tmp/wrap:" + std::string(std::getenv("PATH"))).c_str(), 1);
    ASSERT_EQ(startcfg_all_destroy(0, 0), 0u);  // both slots' trees, every VDC
    ASSERT_EQ(startcfg_all_destroy(1, 0), 0u);
    ASSERT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
    // Every category of both VDCs, some large enough to take a while; VDC
    // 2's bin the largest tree of all.
    ASSERT_EQ(
        shell(std::string("cd ") + kStaging +
              " && for v in . vdc_2; do for c in log bin linux boot ascii debug licenses no-erase dme; do "
              "for i in 1 2 3; do echo \"$v $c $i\" > $v/$c/f$i; done; done; " +
              testing_support::seeded_bytes(300000, "${#v}") + " > $v/bin/big; seq 1 60000 > $v/log/long; done; " +
              testing_support::seeded_bytes(500000, 9) + " > vdc_2/bin/bigger"),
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
  static std::pair<uint32_t, std::string> verify(uint32_t jobs) {
    startcfg_jobs_set(jobs);
    LogCapture log;
    const uint32_t st = startcfg_slot_verify(1, 0);
    return {st, log.text()};
  }
  // Every archive's members with their modes and sizes, the uncompressed
  // files, and the records without their save identities, for VDC 1 and 2
  // of slot 1.
  static std::string slot_contents() {
    return capture(
        "cd /mnt/cfg/1 && for a in $(find . -name '*.tar.gz' | LC_ALL=C sort); do echo \"== $a\"; "
        "tar tzvf $a | awk '{print $1, $3, $6}'; done; "
        "find . -type f ! -name '*.tar.gz' ! -name cfglabel.sysmgr ! -name cfgrecord.sysmgr | LC_ALL=C sort | "
        "xargs md5sum; for r in $(find . -name cfgrecord.sysmgr | LC_ALL=C sort); do echo \"== $r\"; "
        "grep -v -e '^save ' -e '^vdc ' -e '^end ' $r; done");
  }
  // The archives of slot 1, in the order a save with one job writes them.
  static std::vector<std::string> archives() {
    std::vector<std::string> all;
    for (const char* root : {"/mnt/cfg/1", "/mnt/cfg/1/vdc_2"})
      for (const char* c : {"log", "bin", "linux", "ascii", "debug", "licenses", "no-erase", "dme"})
        all.push_back(std::string(root) + "/" + c + "/" + c + "_cfg.tar.gz");
    return all;
  }
};

STARTCFG_SWITCH(Parallel, "--max-vdc 2 --wrap tar --trace-flushes");

TEST_F(Parallel, SaveAndLoadAreThoseOfOneJob) {
  const auto serial = save(1);
  ASSERT_EQ(serial.first, 0u) << serial.second;
  const std::string serial_slot = slot_contents();
  for (uint32_t jobs : {4u, 8u}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    ASSERT_EQ(startcfg_stamp(0, 1), 0u);
    const auto parallel = save(jobs);
    ASSERT_EQ(parallel.first, 0u) << parallel.second;
    EXPECT_EQ(parallel.second, serial.second);
    EXPECT_EQ(slot_contents(), serial_slot);
    EXPECT_EQ(startcfg_currcfg_get(1), 1);
  }
  // Loads of the same slot: the staging trees are made alike.
  const auto serial_load = load(1);
  ASSERT_EQ(serial_load.first, 0u);
  const std::string serial_staging = testing_support::tree_digest(kStaging);
  for (uint32_t jobs : {4u, 8u}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    const auto parallel_load = load(jobs);
    ASSERT_EQ(parallel_load.first, 0u);
    EXPECT_EQ(parallel_load.second, serial_load.second);
    EXPECT_EQ(testing_support::tree_digest(kStaging), serial_staging);
    EXPECT_EQ(is_startup_cfg_ramfs_valid(2), 1u);
  }
}

// The first tar started fails: with one job the first in order, VDC 1's
// log; with several the largest tree, VDC 2's bin, on save and on load
// (the largest archive) alike.
TEST_F(Parallel, TheLargerTreesStartFirst) {
  ASSERT_EQ(save(1).first, 0u);
  struct Case {
    std::pair<uint32_t, std::string> (*op)(uint32_t);
    uint32_t jobs;
    const char* failed;
  };
  const Case cases[] = {
      {save, 1, "command:umask 022; cd /var/sysmgr/startup-cfg/log; tar cvzf /mnt/cfg/1/log/log_cfg.tar.gz . failed"},
      {save, 4,
       "command:umask 022; cd /var/sysmgr/startup-cfg/vdc_2/bin; tar cvzf /mnt/cfg/1/vdc_2/bin/bin_cfg.tar.gz . failed"},
      {load, 1, "command:(cd /var/sysmgr/startup-cfg/log; tar zxvf /mnt/cfg/1/log/log_cfg.tar.gz) failed"},
      {load, 4, "command:(cd /var/sysmgr/startup-cfg/vdc_2/bin; tar zxvf /mnt/cfg/1/vdc_2/bin/bin_cfg.tar.gz) failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failed);
    set_tool_rule("tar", "2@1");
    const auto got = c.op(c.jobs);
    EXPECT_EQ(got.first, STARTCFG_ERR_CMD);
    EXPECT_TRUE(contains(got.second, c.failed)) << got.second;
  }
}

// Each archive's tar fails in turn, for every archive: with four jobs the
// status and the log are those of one job, and the slot current before
// stays current.
TEST_F(Parallel, AFailureAtEveryStepIsDecidedAsWithOneJob) {
  ASSERT_EQ(save(1).first, 0u);  // slot 1 holds a whole configuration to load
  std::size_t cases = 0;
  for (auto op : {save, load}) {
    for (const std::string& archive : archives()) {
      SCOPED_TRACE((op == save ? "save, " : "load, ") + archive);
      ASSERT_EQ(startcfg_stamp(0, 1), 0u);
      write_file("/tmp/tar-fail", archive + "\n");
      const auto serial = op(1);
      const auto parallel = op(4);
      write_file("/tmp/tar-fail", "");
      EXPECT_EQ(serial.first, STARTCFG_ERR_CMD);
      EXPECT_TRUE(contains(serial.second, archive)) << serial.second;
      EXPECT_TRUE(contains(serial.second, "failed with return code:2\n")) << serial.second;
      EXPECT_EQ(parallel.first, serial.first);
      EXPECT_EQ(parallel.second, serial.second);
      EXPECT_EQ(startcfg_currcfg_get(1), 0);
      ++cases;
    }
  }
  EXPECT_EQ(cases, 32u);
}

// Whatever a save, a load or a check answers, every child it started has
// ended and been waited for: a failed step does not leave the others
// running (each of them slowed down here, so that they still run when the
// failure is seen).
TEST_F(Parallel, NoChildIsLeftWhenACallReturns) {
  ASSERT_EQ(save(1).first, 0u);
  write_file("/tmp/tar-slow", "0.3\n");
  const std::string failing = "/mnt/cfg/1/vdc_2/log/log_cfg.tar.gz";  // among the first started
  struct Case {
    const char* name;
    std::pair<uint32_t, std::string> (*op)(uint32_t);
    bool fails;
  };
  const Case cases[] = {{"save", save, false},
                        {"failed save", save, true},
                        {"load", load, false},
                        {"failed load", load, true},
                        {"failed check", verify, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(startcfg_stamp(0, 1), 0u);
    if (c.op == verify) {
      ASSERT_EQ(shell("head -c 100 /dev/zero > " + failing), 0);
    }
    write_file("/tmp/tar-fail", c.fails && c.op != verify ? failing + "\n" : "");
    const auto got = c.op(4);
    const auto left = children();
    EXPECT_EQ(got.first != 0, c.fails) << got.second;
    EXPECT_TRUE(left.empty()) << left.size() << " children left, the first: " << left[0];
  }
}

// A load flushes every extraction before the VDC is labelled and before it
// returns, one sync() for all that ended since the last (the switch traces
// sync() and the label's utime in /sim/calls.log, the tar wrapper each
// extraction's end): with one job, one sync() a VDC.
TEST_F(Parallel, ExtractionsAreFlushedInBatchesBeforeTheLabel) {
  ASSERT_EQ(save(1).first, 0u);
  write_file("/tmp/tar-trace", "");
  for (uint32_t jobs : {1u, 4u, 8u}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    write_file("/sim/calls.log", "");
    ASSERT_EQ(load(jobs).first, 0u);
    std::vector<std::string> lines;
    std::istringstream in(read_file("/sim/calls.log"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // For each VDC, the last extraction's end, then a sync(), then the label.
    std::size_t syncs = 0, first_end = lines.size();
    std::map<std::string, std::size_t> last_end;  // by VDC root
    std::size_t last_sync = 0;
    bool synced_since_end = true;
    int labels = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      if (l.rfind("tar-end ", 0) == 0) {
        first_end = std::min(first_end, i);
        last_end[l.find("/vdc_2/") != std::string::npos ? "vdc_2" : "."] = i;
        synced_since_end = false;
      } else if (l == "sync") {
        last_sync = i;
        synced_since_end = true;
        if (first_end < i) ++syncs;
      } else if (l.rfind("utime /var/sysmgr/startup-cfg/", 0) == 0 && contains(l, "cfglabel.sysmgr")) {
        const std::string vdc = contains(l, "/vdc_2/") ? "vdc_2" : ".";
        ASSERT_TRUE(last_end.count(vdc)) << l;
        EXPECT_LT(last_end[vdc], last_sync) << l << "\n" << read_file("/sim/calls.log");
        ++labels;
      }
    }
    EXPECT_EQ(labels, 2);
    EXPECT_TRUE(synced_since_end) << "an extraction not flushed before the load returned";
    if (jobs == 1) {
      EXPECT_EQ(syncs, 2u);
    }
  }
}

// The archive steps run at nice 10, with one job and with several.
TEST_F(Parallel, StepsRunAtALowerPriority) {
  write_file("/tmp/tar-nice", "");
  for (uint32_t jobs : {1u, 4u}) {
    ASSERT_EQ(save(jobs).first, 0u);
    ASSERT_EQ(load(jobs).first, 0u);
  }
  const std::string seen = read_file("/tmp/tar-nice");
  std::string want;
  for (int i = 0; i < 2 * 2 * 16; ++i) want += "10\n";
  EXPECT_EQ(seen, want);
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
    const std::string text = item.tar ? capture("/sim/real/tar xzOf " + f + " --wildcards '*f1' 2>&1") : read_file(f);
    return text.find("new") != std::string::npos ? "new" : text.find("old") != std::string::npos ? "old" : "?";
  };
  const auto generation = [](const char* gen) {
    ASSERT_EQ(shell(std::string("cd ") + kStaging + " && for v in . vdc_2; do for c in log bin linux boot ascii " +
                    "debug licenses no-erase dme; do echo \"$v $c " + gen + "\" > $v/$c/f1; done; echo " + gen +
                    " > $v/ascii/srg.sro; done"),
              0);
  };
  // The k-th archive in that order is the one whose tar fails: with
  // several jobs the larger trees start first, so it need not be the k-th
  // tar run.
  std::vector<std::string> tar_items;
  for (const Item& item : items)
    if (item.tar) tar_items.push_back("/mnt/cfg/1/" + item.what);
  ASSERT_EQ(tar_items.size(), 16u);
  for (uint32_t jobs : {1u, 4u}) {
    for (int k = 1; k <= 16; ++k) {
      SCOPED_TRACE(std::to_string(jobs) + " jobs, failing " + tar_items[k - 1]);
      generation("old");
      ASSERT_EQ(save(1).first, 0u);
      ASSERT_EQ(startcfg_stamp(0, 1), 0u);
      generation("new");
      write_file("/tmp/tar-fail", tar_items[k - 1] + "\n");
      EXPECT_EQ(save(jobs).first, STARTCFG_ERR_CMD);
      write_file("/tmp/tar-fail", "");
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
