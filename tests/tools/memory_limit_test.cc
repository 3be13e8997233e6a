// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool on crafted slot archives under a small address-space limit:
// verify, status, diff and load each judge the archive and end with their
// own verdict, never an abort or a crash, and load falls back to the sound
// slot, in a slot with a record and in one without.  A reader that kept what it reads (a gibibyte of pax header, a
// member's whole data) runs out of memory here.
#include <gtest/gtest.h>

#include <string>

#include "crafted_archives.h"
#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"
#include "tool_run.h"

namespace {

using testing_support::contains;
using testing_support::read_file;
using testing_support::shell;
using testing_support::tool;
using testing_support::ToolRun;
using testing_support::write_file;

const std::string kStaging = "/var/sysmgr/startup-cfg";
const std::string kArchive = "/mnt/cfg/1/ascii/ascii_cfg.tar.gz";  // of the current slot

// The tool's budget is 16 MiB; the limit leaves room for the program, its
// libraries and what load runs, and none for an archive's worth of data.
constexpr int kLimitKiB = 64 * 1024;
// Data behind each bomb's header: four times the limit.
constexpr uint64_t kBulk = uint64_t{256} << 20;

// Under AddressSanitizer a limit on the address space stops the program at
// its start (its shadow memory is reserved up front): there the verdicts
// are checked without one.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimited = false;
#else
constexpr bool kLimited = true;
#endif

ToolRun limited(const std::string& args) {
  const std::string limit = kLimited ? "ulimit -v " + std::to_string(kLimitKiB) + " && " : "";
  const std::string line = "(" + limit + "exec " + STARTCFG_TOOL + " " + args + ") > /tmp/out 2> /tmp/err";
  return {shell(line), read_file("/tmp/out"), read_file("/tmp/err")};
}

// Ended by the tool itself with a verdict: not by a signal, not out of
// memory.
void expect_clean(const ToolRun& r, const std::string& what) {
  EXPECT_NE(r.code, -1) << what;
  EXPECT_NE(r.code, 134) << what;
  EXPECT_NE(r.code, 139) << what;
  EXPECT_FALSE(contains(r.err, "out of memory")) << what << ": " << r.err;
  EXPECT_FALSE(contains(r.err, "terminate called")) << what << ": " << r.err;
}

STARTCFG_SWITCH(MemoryLimit);

// Slot 1 current again, sound, with staging saved into it: after a load
// that fell back, a save writes it anew.
void slot_1_current() {
  if (startcfg_currcfg_get(1) == 1) return;
  ASSERT_EQ(shell("rm -rf " + kStaging + "/ascii/* && echo 'hostname sw1' > " + kStaging + "/ascii/system.cfg"), 0);
  ASSERT_EQ(tool("save --no-cmos --force").code, 0);
  ASSERT_EQ(startcfg_currcfg_get(1), 1);
}

// Each crafted archive as the current slot's ascii archive, in a slot with
// the record of its save (the record tells it from what the save wrote,
// without reading it) and in one without (the library reads it through
// tar, bounded; the tool's own reader too).
TEST(MemoryLimit, CraftedArchivesJudgedInTheBudget) {
  ASSERT_EQ(tool("init").code, 0);
  ASSERT_EQ(shell("echo 'hostname sw1' > " + kStaging + "/ascii/system.cfg"), 0);
  ASSERT_EQ(tool("save --no-cmos").code, 0);  // slot 0
  ASSERT_EQ(tool("save --no-cmos").code, 0);  // slot 1, current
  std::size_t cases = 0;
  for (const bool recorded : {true, false}) {
    for (const auto& c : crafted::archives(kBulk)) {
      const std::string name = c.name + (recorded ? " (recorded)" : " (no record)");
      ASSERT_NO_FATAL_FAILURE(slot_1_current()) << name;
      if (!recorded) {
        ASSERT_EQ(shell("rm -f /mnt/cfg/1/cfgrecord.sysmgr"), 0);
      }
      write_file(kArchive, c.bytes);
      ++cases;
      // verify, status and load take the library's check: against the
      // record, or reading the archive as tar does; diff reads it with the
      // tool's bounded reader.
      const bool sound = !recorded && (c.sound || c.tar_reads);

      const ToolRun verify = limited("verify");
      expect_clean(verify, name + ": verify");
      EXPECT_EQ(verify.code, sound ? 0 : 1) << name << "\n" << verify.out << verify.err;
      EXPECT_TRUE(contains(verify.out, recorded ? "  holds: the record of its save"
                                                : "  holds: no record: judged by reading its archives"))
          << name << "\n"
          << verify.out;
      if (!sound) {
        EXPECT_TRUE(contains(verify.err,
                             "verify: slot 1 failed verification: " + kArchive + ": " +
                                 (recorded ? "its size differs from its record's" : "the archive does not read whole")))
            << name << ": " << verify.err;
      }

      const ToolRun status = limited("status -q");
      expect_clean(status, name + ": status -q");
      EXPECT_EQ(status.code, sound ? 0 : 5) << name << "\n" << status.err;

      const ToolRun diff = limited("diff");
      expect_clean(diff, name + ": diff");
      if (c.sound) {
        EXPECT_EQ(diff.code, 1) << name << "\n" << diff.err;  // staging holds system.cfg; the crafted archive not
      } else {
        EXPECT_EQ(diff.code, 3) << name << "\n" << diff.err;
        EXPECT_TRUE(contains(diff.err, "diff failed: " + kArchive + " is damaged: " + c.error))
            << name << ": " << diff.err;
      }

      const ToolRun load = limited("load --no-cmos");
      expect_clean(load, name + ": load");
      if (!sound) {
        EXPECT_EQ(load.code, 0) << name << "\n" << load.err;
        EXPECT_TRUE(contains(load.err, "; loaded slot 0 instead and made it current; ")) << name << ": " << load.err;
        EXPECT_TRUE(contains(load.out, "loaded slot 0 into staging")) << name << ": " << load.out;
      } else {
        // tar extracts some of these sound archives and refuses others
        // (names with "..", a link to itself), and the load then falls
        // back: a verdict either way.
        EXPECT_EQ(load.code, 0) << name << ": " << load.err;
      }
    }
  }
  EXPECT_GT(cases, 0u) << "no crafted archive";
}

}  // namespace
