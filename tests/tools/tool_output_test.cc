// SPDX-License-Identifier: LGPL-2.1-or-later
// Output the tool could not write: each command of a table run once with
// its output (standard output, or the --log file) on /dev/null and once on
// /dev/full.  The full run must say so in one line on standard error, after
// what the other run said there, and never exit 0.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "switch_settings.h"
#include "test_support.h"
#include "tool_run.h"

namespace {

using testing_support::read_file;
using testing_support::tool;

const std::string kTool = STARTCFG_TOOL;
const std::string kLostStdout = "startcfg: standard output: write error: No space left on device\n";

struct Case {
  // Shell words after the tool; @ is where the output goes.
  const char* args;
  int code;       // its exit status with the output on /dev/null
  int full_code;  // and on /dev/full
  // The line that says the output was lost; null when nothing was.
  const char* lost;
};

struct Outcome {
  int code;
  std::string err;
};

Outcome run(const std::string& args, const std::string& output) {
  std::string line = kTool + " " + args;
  line.replace(line.find('@'), 1, output);
  const int st = std::system((line + " 2> /tmp/err").c_str());
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, read_file("/tmp/err")};
}

void check(const Case& c) {
  SCOPED_TRACE(c.args);
  const Outcome null = run(c.args, "/dev/null");
  EXPECT_EQ(null.code, c.code) << null.err;
  const Outcome full = run(c.args, "/dev/full");
  EXPECT_EQ(full.code, c.full_code) << full.err;
  EXPECT_EQ(full.err, null.err + (c.lost != nullptr ? c.lost : ""));
}

STARTCFG_SWITCH(ToolOutput);

TEST(ToolOutput, BeforeAnySave) {
  ASSERT_EQ(tool("init").code, 0);
  const Case cases[] = {
      {"--version > @", 0, 1, kLostStdout.c_str()},
      {"--help > @", 0, 1, kLostStdout.c_str()},
      // The error document of --json; a failure keeps its status.
      {"verify --json > @", 1, 1, kLostStdout.c_str()},
      {"verify --json --bogus > @", 2, 2, kLostStdout.c_str()},
      // status's own document, with the failure in it.
      {"status --json > @", 4, 4, kLostStdout.c_str()},
      // Nothing written to standard output.
      {"verify --bogus > @", 2, 2, nullptr},
  };
  for (const auto& c : cases) check(c);
}

TEST(ToolOutput, AfterASave) {
  ASSERT_EQ(tool("init").code, 0);
  ASSERT_EQ(tool("save -y").code, 0);
  const Case cases[] = {
      {"verify > @", 0, 1, kLostStdout.c_str()},
      {"status --json > @", 0, 1, kLostStdout.c_str()},
      {"diff > @", 0, 1, kLostStdout.c_str()},
      // The library flushes its log itself, so the reason is not known.
      {"--log @ save -y > /dev/null", 0, 1, "startcfg: --log /dev/full: write error\n"},
      // -q writes nothing to standard output: nothing is lost.
      {"-q verify > @", 0, 0, nullptr},
  };
  for (const auto& c : cases) check(c);
}

}  // namespace
