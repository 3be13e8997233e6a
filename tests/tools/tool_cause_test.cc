// A save into slots of 300 kB that the configuration does not fit, as the
// operator sees it: the failure line, then the step that failed and the
// program's own error, without --log.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
