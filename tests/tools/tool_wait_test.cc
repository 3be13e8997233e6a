// SPDX-License-Identifier: LGPL-2.1-or-later
// The slot commands of the tool while another process holds the flash
// lock: they say once that they wait, or give up at once (--nowait) or
// after a bound (--timeout), with the exit codes of `lock`.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "switch_settings.h"
#include "test_support.h"
#include "tool_run.h"

namespace {

using testing_support::appears;
using testing_support::eventually;
using testing_support::exists;
using testing_support::in_background;
using testing_support::read_file;
using testing_support::shell;
using testing_support::tool;
using testing_support::ToolRun;

const std::string kTool = STARTCFG_TOOL;
const std::string kWaiting = "waiting for the flash lock, held by another process\n";

// Another process holds the flash lock until /tmp/release exists.
void hold_flash_lock() {
  ASSERT_EQ(shell(kTool + " lock --flash -- sh -c 'touch /tmp/flash-held; "
                          "until test -e /tmp/release; do sleep 0.02; done' &"),
            0);
  ASSERT_TRUE(appears("/tmp/flash-held", 60000));
}

STARTCFG_SWITCH(ToolWait, "--max-vdc 2");

TEST(ToolWait, BoundedWaitsGiveUpWithTheLocksExitCode) {
  ASSERT_EQ(tool("init").code, 0);
  // Something for erase to erase: with nothing, it takes no lock.
  ASSERT_EQ(shell("for s in 0 1; do echo x > /mnt/cfg/$s/log/f; done"), 0);
  hold_flash_lock();
  const std::string held = "the flash lock is held by another process";
  struct Case {
    const char* args;
    int code;
    std::string err;
  } cases[] = {
      {"save --nowait", 1, "startcfg save: " + held + "\n"},
      {"save --timeout 0", 1, "startcfg save: " + held + "\n"},
      {"save --timeout 0.2", 1, "startcfg save: " + held + " (waited 0.2 s)\n"},
      {"save --timeout 1.3", 1, "startcfg save: " + kWaiting + "startcfg save: " + held + " (waited 1.3 s)\n"},
      {"load --nowait", 1, "startcfg load: " + held + "\n"},
      {"load --slot 0 --force --timeout 0.1", 1, "startcfg load: " + held + " (waited 0.1 s)\n"},
      {"mirror -y --nowait 0", 1, "startcfg mirror: " + held + "\n"},
      {"erase -y --nowait all", 1, "startcfg erase: " + held + "\n"},
      {"erase -y all --timeout 0.1", 1, "startcfg erase: " + held + " (waited 0.1 s)\n"},
      // Staging alone needs no flash lock.
      {"erase -y --staging --nowait all", 0, ""},
      {"save --nowait --timeout 1", 2, "startcfg save: --nowait and --timeout exclude each other\n"},
      {"mirror --timeout 1s 0", 2, "startcfg mirror: --timeout must be a number of seconds: '1s'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = tool(c.args);
    EXPECT_EQ(r.code, c.code);
    if (c.code == 2) {
      EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
  // Nothing was written: no slot became current.
  EXPECT_FALSE(exists("/mnt/cfg/0/cfglabel.sysmgr"));
  EXPECT_FALSE(exists("/mnt/cfg/1/cfglabel.sysmgr"));
  shell("touch /tmp/release");
}

// Without a bound the command says once that it waits, and goes on once
// the lock is free.
TEST(ToolWait, AnUnboundedWaitSaysSoOnceAndGoesOn) {
  ASSERT_EQ(tool("init").code, 0);
  hold_flash_lock();
  ASSERT_EQ(in_background(kTool + " save > /tmp/save.out 2> /tmp/save.err", "/tmp/save.rc"), 0);
  // The line comes after a second of waiting.
  eventually([] { return !read_file("/tmp/save.err").empty(); }, 60000);
  EXPECT_EQ(read_file("/tmp/save.err"), "startcfg save: " + kWaiting);
  EXPECT_FALSE(exists("/tmp/save.rc")) << "the save went on while the lock was held";
  shell("touch /tmp/release");
  ASSERT_TRUE(appears("/tmp/save.rc", 60000));
  EXPECT_EQ(read_file("/tmp/save.rc"), "0\n");
  EXPECT_EQ(read_file("/tmp/save.err"), "startcfg save: " + kWaiting);
  EXPECT_EQ(read_file("/tmp/save.out"), "saved staging (vdc all) into slot 0, now current\n");
  // A lock that is free: not a word of waiting.
  const ToolRun r = tool("save");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
