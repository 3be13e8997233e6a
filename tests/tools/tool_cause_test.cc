// SPDX-License-Identifier: LGPL-2.1-or-later
// A save into slots of 300 kB that the configuration does not fit, as the
// operator sees it: the failure line, then the step that failed and the
// program's own error, without --log.
#include <gtest/gtest.h>

#include <string>

#include "library_log.h"
#include "switch_settings.h"
#include "test_support.h"
#include "tool_run.h"

namespace {

using testing_support::shell;
using testing_support::tool;

const std::string kStaging = "/var/sysmgr/startup-cfg";

STARTCFG_SWITCH(ToolCause, "--slot-size 300000");

TEST(ToolCause, AFullSlotNamesTheStepAndTheProgramsError) {
  ASSERT_EQ(tool("init").code, 0);
  ASSERT_EQ(tool("save").code, 0);  // slot 0 current
  const std::string failed =
      "save failed: writing staging (vdc all) into slot 1: STARTCFG_ERR_CMD (0x401E0004): a command failed, or its "
      "command line did not fit its buffer; slot 0 stays current; 'startcfg --log - save' shows the failing command\n";
  struct Case {
    const char* what;
    std::string change;
    std::string cause;
  } cases[] = {
      {"an archive", testing_support::seeded_bytes(1000000, 1) + " > " + kStaging + "/bin/big.bin",
       "save: the step that failed: umask 022; cd /var/sysmgr/startup-cfg/bin; tar cvzf "
       "/mnt/cfg/1/bin/bin_cfg.tar.gz . (exit 2)\n"
       "save: its last error: gzip: stdout: No space left on device\n"},
      {"the boot copy",
       "rm " + kStaging + "/bin/big.bin && " + testing_support::seeded_bytes(1000000, 2) + " > " + kStaging +
           "/boot/big.img",
       "save: the step that failed: cd /mnt/cfg/1/boot; cp -af /var/sysmgr/startup-cfg/boot/* /mnt/cfg/1/boot/; "
       "chmod -R go-w /mnt/cfg/1/boot/ (exit 1)\n"
       "save: its last error: cp: error writing '/mnt/cfg/1/boot/big.img': No space left on device\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(shell(c.change), 0);
    // One job: side by side, which step meets the full slot first is a
    // matter of timing.
    const auto r = tool("save --jobs 1");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, failed + c.cause);
    // With --log the library's own lines say it, as before.
    const auto logged = tool("--log /tmp/lib.log save --jobs 1");
    EXPECT_EQ(logged.err, failed);
  }
}

// Which line of a failed step's output the tool names as its error.  In
// tar's pipe into gzip, gzip meets the full slot and tar then writes into
// a pipe nobody reads: which of the two lines comes last is timing, and
// the broken pipe is only the consequence.
TEST(FailedStep, TheProgramsOwnErrorIsNamed) {
  const std::string tar = "tar cvzf /mnt/cfg/1/bin/bin_cfg.tar.gz .";
  const std::string started = "Executing \"" + tar + "\".\n",
                    failed = "command:" + tar + " failed with return code:2\n";
  const std::string enospc = "gzip: stdout: No space left on device",
                    epipe = "tar: /mnt/cfg/1/bin/bin_cfg.tar.gz: Cannot write: Broken pipe";
  const struct {
    const char* what;
    std::string output, error;
  } cases[] = {
      {"the full slot, then the broken pipe", "./big.bin\n" + enospc + "\n" + epipe + "\n", enospc},
      {"the broken pipe, then the full slot", epipe + "\n" + enospc + "\n", enospc},
      {"a broken pipe alone", epipe + "\ntar: Error is not recoverable: exiting now\n", epipe},
      {"the last error of two", "cp: cannot stat 'a': No such file or directory\n" + enospc + "\n", enospc},
      {"no system error: the last program line", "tar: one\ntar: Exiting with failure status\n",
       "tar: Exiting with failure status"},
      {"no program line", "./big.bin\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto step = startcfg_tool::last_failed_step("earlier line\n" + started + c.output + failed + "later line\n");
    ASSERT_TRUE(step.has_value());
    EXPECT_EQ(step->command, tar);
    EXPECT_EQ(step->code, "2");
    EXPECT_EQ(step->error, c.error);
  }
  EXPECT_FALSE(startcfg_tool::last_failed_step(started + "./big.bin\n").has_value()) << "a step that did not fail";
}

STARTCFG_SWITCH(FailedStep);

}  // namespace
