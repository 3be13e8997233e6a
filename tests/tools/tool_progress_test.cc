// SPDX-License-Identifier: LGPL-2.1-or-later
// The progress line of save on a terminal (a pseudo-terminal of
// script(1)), and its absence without one or with -q.  tar is held until
// the test lets it go, so the line is there to be seen whatever the speed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "switch_settings.h"
#include "test_support.h"
#include "tool_run.h"

namespace {

using testing_support::appears;
using testing_support::contains;
using testing_support::eventually;
using testing_support::in_background;
using testing_support::read_file;
using testing_support::shell;
using testing_support::tool;

const std::string kTool = STARTCFG_TOOL;
// tar waits for /tmp/go, found first on the PATH of the tool.
const std::string kHeldTar = "PATH=/tmp/held:$PATH ";

// `args` of the tool on a pseudo-terminal, in the background: the
// terminal's bytes in /tmp/ts, the exit status in /tmp/rc.
void on_terminal(const std::string& args) {
  ASSERT_EQ(in_background(kHeldTar + "script -qefc '" + kTool + " " + args + "' /tmp/ts > /dev/null", "/tmp/rc"), 0);
}

class ToolProgress : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tool("init").code, 0);
    ASSERT_EQ(shell("mkdir -p /tmp/held && printf '#!/bin/sh\\nuntil test -e /tmp/go; do sleep 0.02; done\\n"
                    "exec /usr/bin/tar \"$@\"\\n' > /tmp/held/tar && chmod +x /tmp/held/tar"),
              0);
  }
};

STARTCFG_SWITCH(ToolProgress, "--max-vdc 2");

TEST_F(ToolProgress, ATerminalSeesOneRewrittenLine) {
  // One job: the one step started, and held, is VDC 1's first.
  on_terminal("save --jobs 1");
  const std::string line = "\rsave: vdc 1 of 2, log, ";
  EXPECT_TRUE(eventually([&] { return contains(read_file("/tmp/ts"), line); }, 60000)) << read_file("/tmp/ts");
  shell("touch /tmp/go");
  ASSERT_TRUE(appears("/tmp/rc", 60000));
  EXPECT_EQ(read_file("/tmp/rc"), "0\n");
  // The line is cleared before the summary; no newline of its own.
  const std::string ts = read_file("/tmp/ts");
  EXPECT_TRUE(contains(ts, "\r\033[Ksaved staging (vdc all) into slot 0, now current")) << ts;
  EXPECT_FALSE(contains(ts, " s\n")) << ts;
}

TEST_F(ToolProgress, NoLineWithoutATerminalOrWithQuiet) {
  shell("touch /tmp/go");
  const auto r = tool("save 2>&1");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "saved staging (vdc all) into slot 0, now current\n");
  on_terminal("-q save");
  ASSERT_TRUE(appears("/tmp/rc", 60000));
  EXPECT_EQ(read_file("/tmp/rc"), "0\n");
  EXPECT_FALSE(contains(read_file("/tmp/ts"), "vdc 1 of 2")) << read_file("/tmp/ts");
}

}  // namespace
