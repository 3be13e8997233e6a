// SPDX-License-Identifier: LGPL-2.1-or-later
// Write erases in the staging area (highest VDC 3).
#include <gtest/gtest.h>

#include <string>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::exists;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::shell;
using testing_support::write_file;

// Checks what each write erase removes from staging and what it must leave, and when a full erase
// also starts the platform's CMOS tool. Cases fill the categories of VDCs 1 to 3 with one file
// each, or set the simulated card and page count under /sim, then erase and look at the files, the
// log and the recorded tool calls. A last suite covers the queries that tell whether binary or
// ascii configuration is present.
const std::string kStaging = "/var/sysmgr/startup-cfg";
const char* const kCategories[] = {"log", "bin", "linux", "boot", "ascii", "debug", "licenses", "no-erase", "dme"};

void fill() {
  ASSERT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
  // VDC 1's root comes first, then the two trees nested in it, so an erase that strays into
  // another VDC is noticed.
  for (const std::string& root : {kStaging, kStaging + "/vdc_2", kStaging + "/vdc_3"}) {
    for (const char* c : kCategories) write_file(root + "/" + c + "/f", c);
    write_file(root + "/cfglabel.sysmgr", "");
  }
}

STARTCFG_SWITCH(StagingErase, "--max-vdc 3 --wrap rm");

TEST(StagingErase, FullEraseKeepsBootLicensesNoEraseAndLabels) {
  fill();
  LogCapture log;
  ASSERT_EQ(startcfg_ramfs_write_erase(2), 0u);
  EXPECT_NE(log.text().find("Executing \"/bin/rm -rf /var/sysmgr/startup-cfg/vdc_2/log/* "
                            "/var/sysmgr/startup-cfg/vdc_2/bin/* /var/sysmgr/startup-cfg/vdc_2/linux/* "
                            "/var/sysmgr/startup-cfg/vdc_2/ascii/* /var/sysmgr/startup-cfg/vdc_2/debug/* "
                            "/var/sysmgr/startup-cfg/vdc_2/dme/*\".\n"),
            std::string::npos);
  for (const char* c : {"log", "bin", "linux", "ascii", "debug", "dme"}) {
    EXPECT_FALSE(exists(kStaging + "/vdc_2/" + c + "/f")) << c;
    // The patterns name the contents, so the category directory itself stays and can be written to
    // again.
    EXPECT_TRUE(exists(kStaging + "/vdc_2/" + c)) << c;
  }
  for (const char* c : {"boot", "licenses", "no-erase"}) EXPECT_TRUE(exists(kStaging + "/vdc_2/" + c + "/f")) << c;
  // The label is not among the erased paths, so an erased VDC still counts as valid.
  EXPECT_EQ(is_startup_cfg_ramfs_valid(2), 1u);

  // The '*' takes dot names: a dot file in an emptied category goes too.
  write_file(kStaging + "/bin/.x", "x");
  ASSERT_EQ(startcfg_ramfs_write_erase(1), 0u);
  EXPECT_FALSE(exists(kStaging + "/bin/f"));
  EXPECT_FALSE(exists(kStaging + "/bin/.x"));
  // VDC 1's patterns reach into its own category directories only, although the other trees lie
  // below the same root.
  EXPECT_TRUE(exists(kStaging + "/vdc_3/bin/f")) << "VDC 1 keeps the vdc_<n> trees";
  EXPECT_TRUE(exists(kStaging + "/cfglabel.sysmgr"));
}

TEST(StagingErase, SingleCategories) {
  fill();
  // Suspension makes a restore skip a VDC, but the boot erase of the whole range below still
  // includes it.
  startup_config_set_suspended_vdc(2, 1);
  ASSERT_EQ(startcfg_ramfs_write_erase_boot(0), 0u);
  for (const std::string& root : {kStaging, kStaging + "/vdc_2", kStaging + "/vdc_3"}) {
    EXPECT_FALSE(exists(root + "/boot/f")) << root << ", suspended or not";
    EXPECT_TRUE(exists(root + "/boot"));
    EXPECT_TRUE(exists(root + "/bin/f"));
  }
  ASSERT_EQ(startcfg_ramfs_write_erase_binary(3), 0u);
  EXPECT_FALSE(exists(kStaging + "/vdc_3/bin/f"));
  EXPECT_TRUE(exists(kStaging + "/bin/f"));
  // A missing category directory makes no difference.
  ASSERT_EQ(shell("rm -rf " + kStaging + "/debug"), 0);
  EXPECT_EQ(startcfg_ramfs_write_erase_debug(1), 0u);
  EXPECT_FALSE(exists(kStaging + "/debug"));
}

// The platform CMOS tool runs after a full erase only on a zorv card with
// less than 5,000,000,000 bytes (4096-byte pages).
TEST(StagingErase, ZorvMemoryThreshold) {
  // The limit falls between two page counts: 1220703 pages are 4,999,999,488 bytes and 1220704 are
  // 5,000,003,584. The third case has little memory but the wrong card.
  const struct {
    bool zorv;
    long pages;
    bool runs;
  } cases[] = {{true, 1220703, true}, {true, 1220704, false}, {false, 1220703, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.zorv) + " " + std::to_string(c.pages));
    // The cases share one simulated switch, so the card marker, page count and call log are set
    // anew each time.
    ASSERT_EQ(shell(std::string(c.zorv ? "touch" : "rm -f") + " /sim/card-zorv && echo " + std::to_string(c.pages) +
                    " > /sim/phys-pages && : > /sim/calls.log"),
              0);
    ASSERT_EQ(startcfg_ramfs_write_erase(1), 0u);
    EXPECT_EQ(read_file("/sim/calls.log"), c.runs ? "/veltboot/bin/cmosio -w dme 0\n" : "");
  }
}

// The tool's result is not looked at: one that fails, or is not there at
// all, changes neither the result nor the log.
TEST(StagingErase, ZorvToolResultIsNotLookedAt) {
  ASSERT_EQ(shell("touch /sim/card-zorv && echo 1000 > /sim/phys-pages"), 0);
  std::string clean;
  // The untouched tool goes first to supply the reference log, and deleting it goes last because
  // nothing puts it back.
  for (const char* arrange : {"true", "echo 3 > /sim/tool-exit/cmosio", "rm /veltboot/bin/cmosio"}) {
    SCOPED_TRACE(arrange);
    ASSERT_EQ(shell(arrange), 0);
    LogCapture log;
    EXPECT_EQ(startcfg_ramfs_write_erase(1), 0u);
    if (clean.empty()) clean = log.text();
    EXPECT_EQ(log.text(), clean);
  }
  EXPECT_EQ(clean.find("system() call failed"), std::string::npos);
  // Three erases leave two records, since the deleted tool can no longer write one.
  EXPECT_EQ(read_file("/sim/calls.log"), "/veltboot/bin/cmosio -w dme 0\n/veltboot/bin/cmosio -w dme 0\n");
}

TEST(StagingErase, FailedEraseNeverRunsTheTool) {
  ASSERT_EQ(shell("touch /sim/card-zorv && echo 1000 > /sim/phys-pages"), 0);
  // Makes the wrapped rm fail. The card and page count would otherwise start the tool, so an empty
  // call log shows that the failed erase held it back.
  write_file("/sim/fail/rm", "1\n");
  LogCapture log;
  EXPECT_EQ(startcfg_ramfs_write_erase(0), STARTCFG_ERR_CMD);
  EXPECT_NE(log.text().find("failed with return code:1\n"), std::string::npos);
  EXPECT_EQ(read_file("/sim/calls.log"), "");
  // A single-category erase reports the failing rm with the same code.
  EXPECT_EQ(startcfg_ramfs_write_erase_boot(1), STARTCFG_ERR_CMD);
}

}  // namespace

namespace {

STARTCFG_SWITCH(Presence, "--max-vdc 3 --wrap rm");

TEST(Presence, BinaryAndAscii) {
  ASSERT_EQ(startcfg_clear_ramfs_cfg(1), 0u);
  // A named pipe is not a regular file and does not count as configuration.
  ASSERT_EQ(shell("mkfifo " + kStaging + "/bin/fifo"), 0);
  EXPECT_EQ(startcfg_is_binary_config_present(1), 0u) << "special entries only";
  write_file(kStaging + "/bin/empty", "");
  // One regular file is enough, even an empty one.
  EXPECT_EQ(startcfg_is_binary_config_present(1), 1u);

  write_file(kStaging + "/ascii/other.cfg", "x");
  // The ascii query goes by the name system.cfg, so another file there does not count.
  EXPECT_EQ(startcfg_is_ascii_config_present(1), 0u);
  write_file(kStaging + "/ascii/system.cfg", "");
  EXPECT_EQ(startcfg_is_ascii_config_present(1), 1u);
  // A directory of that name counts as well: the query asks whether the name exists, not what it
  // is.
  ASSERT_EQ(shell("rm " + kStaging + "/ascii/system.cfg && mkdir " + kStaging + "/ascii/system.cfg"), 0);
  EXPECT_EQ(startcfg_is_ascii_config_present(1), 1u);

  // VDC 1 has both kinds at this point, yet 0 answers no, so for these queries 0 does not stand
  // for all VDCs.
  for (uint16_t vdc : {0, 3}) {
    EXPECT_EQ(startcfg_is_ascii_config_present(vdc), 0u) << vdc;
    EXPECT_EQ(startcfg_is_binary_config_present(vdc), 0u) << vdc;
  }
}

}  // namespace
