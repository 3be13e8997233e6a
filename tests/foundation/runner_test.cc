// SPDX-License-Identifier: LGPL-2.1-or-later
// The command runner and the judging rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundation/runner.h"
#include "foundation/step.h"
#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using startcfg::judge;
using startcfg::Rule;
using startcfg::Step;
using testing_support::LogCapture;
using testing_support::read_file;

// Runs real shell commands and checks the result handed back, the text logged and what the command
// inherits from its caller. sysmgr_system_cmd reduces the end of a command to its exit code or -1,
// and judge turns that number into an error code and log lines according to a Rule. A Step joins
// the two, except that execute_system judges the raw wait status instead. Tests that change
// handlers, the signal mask or the standard descriptors put them back before they check results.
STARTCFG_SWITCH(Runner, "--max-vdc 4");

// A shell exits with 127 when it cannot find a command, so 127 becomes -1 even if the command
// chose it itself. 126 and 255 pass through unchanged.
TEST(Runner, ExitStatuses) {
  struct Case {
    const char* line;
    int32_t want;
  } cases[] = {
      {"exit 3", 3},     {"true", 0}, {"exit 255", 255}, {"exit 127", -1}, {"no-such-command-anywhere", -1},
      {"exit 126", 126},
  };
  for (const auto& c : cases) EXPECT_EQ(sysmgr_system_cmd(c.line, nullptr, nullptr, nullptr), c.want) << c.line;
}

TEST(Runner, ExecutingLineThenTheCommandsOwnOutput) {
  LogCapture log;
  EXPECT_EQ(sysmgr_system_cmd("echo out; echo err >&2", nullptr, log.stream(), log.stream()), 0);
  EXPECT_EQ(log.text(), "Executing \"echo out; echo err >&2\".\nout\nerr\n");
}

TEST(Runner, GivenInputStreamIsTheCommandsInput) {
  std::FILE* in = std::tmpfile();
  std::fputs("hello\n", in);
  // The command reads the descriptor, not this stream's buffer: the text must be flushed to the
  // file and the shared offset moved back to the start, or `read x` would find nothing.
  std::fflush(in);
  std::rewind(in);
  LogCapture log;
  EXPECT_EQ(sysmgr_system_cmd("read x; echo \"got $x\"", in, log.stream(), nullptr), 0);
  std::fclose(in);
  EXPECT_EQ(log.text(), "Executing \"read x; echo \"got $x\"\".\ngot hello\n");
}

TEST(Runner, ShellKilledBySignalIsAbnormal) {
  LogCapture log;
  // Only an error stream is given, so the "Executing" line, which goes to the output stream, is
  // absent here. The quiet case below is the reverse.
  EXPECT_EQ(sysmgr_system_cmd("kill -9 $$", nullptr, nullptr, log.stream()), -1);
  EXPECT_EQ(log.text(), "sysmgr_system_cmd: process abnormally terminated (signal 9) (no core).\n");
  // Without an error stream nothing is said.
  LogCapture quiet;
  EXPECT_EQ(sysmgr_system_cmd("kill -9 $$", nullptr, quiet.stream(), nullptr), -1);
  EXPECT_EQ(quiet.text(), "Executing \"kill -9 $$\".\n");
}

// Points one of the process's standard descriptors elsewhere for a while.
class Redirect {
 public:
  // The initializer list duplicates the target before dup2 replaces it; afterwards there would be
  // nothing left to restore.
  Redirect(int target, int fd) : target_(target), saved_(dup(target)) { dup2(fd, target); }
  ~Redirect() {
    dup2(saved_, target_);
    close(saved_);
  }

 private:
  int target_, saved_;
};

TEST(Runner, NoStreamsMeansEndOfFileAndDiscardedOutput) {
  // The caller's own descriptors hold data and would catch output: the
  // command must see neither.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "data\n", 5), 5);
  close(p[1]);
  const testing_support::TempDir tmp;
  const std::string caller_out = tmp / "caller-out";
  const int sink = open(caller_out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  int32_t r;
  {
    // The result is checked only after this block, because a failure message printed inside it
    // would land in the sink file.
    Redirect in(0, p[0]), out(1, sink), err(2, sink);
    r = sysmgr_system_cmd("if read x; then exit 1; fi; echo leaked; echo leaked >&2", nullptr, nullptr, nullptr);
  }
  close(p[0]);
  close(sink);
  EXPECT_EQ(r, 0) << "the command read end-of-file";
  EXPECT_EQ(read_file(caller_out), "");
}

volatile sig_atomic_t g_alarms = 0;
void on_alarm(int) { g_alarms = g_alarms + 1; }

TEST(Runner, WaitInterruptedByTheCallersHandlerIsRetried) {
  struct sigaction sa {};
  sa.sa_handler = on_alarm;  // no SA_RESTART: the wait sees EINTR
  sigemptyset(&sa.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  itimerval t{};
  t.it_value.tv_usec = 50000;
  // The repeating interval matters: with an alarm every 50 ms, a 0.4 s sleep is interrupted about
  // eight times, so retrying the wait just once would not do. A forked child does not inherit the
  // timer.
  t.it_interval.tv_usec = 50000;
  setitimer(ITIMER_REAL, &t, nullptr);
  const int32_t r = sysmgr_system_cmd("sleep 0.4; exit 4", nullptr, nullptr, nullptr);
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_GT(g_alarms, 0);
  EXPECT_EQ(r, 4);
}

TEST(Runner, ShellGetsDefaultSignalsAndAnEmptyMask) {
  // A caller that ignores SIGINT and blocks SIGTERM must not pass that on.
  struct sigaction ign {
  }, old{};
  // Ignored signals and the blocked mask both survive exec, so the runner has to reset them
  // itself. If SIGINT stayed ignored, the kill below would do nothing and the shell would exit
  // with 0.
  ign.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ign, &old);
  sigset_t block, oldmask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigprocmask(SIG_BLOCK, &block, &oldmask);
  const int32_t r = sysmgr_system_cmd("kill -INT $$; exit 0", nullptr, nullptr, nullptr);
  // Here /proc/self is grep, which has the mask its shell passed on. A blocked SIGTERM, signal 15,
  // would show as 4000 and fail the all-zero match.
  const int32_t m = sysmgr_system_cmd("grep -q '^SigBlk:[[:space:]]*0*$' /proc/self/status", nullptr, nullptr, nullptr);
  sigprocmask(SIG_SETMASK, &oldmask, nullptr);
  sigaction(SIGINT, &old, nullptr);
  EXPECT_EQ(r, -1) << "SIGINT ends the shell";
  EXPECT_EQ(m, 0) << "no signal blocked in the command";
}

TEST(Runner, JudgingRules) {
  // Errno and ErrnoQuiet turn -1 into the current errno and differ only in logging. Strict fails
  // on any nonzero result, RunOnly on -1 alone, and LoggedOnly answers 0 whatever happens, with
  // two log lines for -1.
  struct Case {
    Rule rule;
    int32_t result;
    uint32_t want;
    const char* log;
  } cases[] = {
      {Rule::Errno, 0, 0, ""},
      {Rule::Errno, -1, STARTCFG_ERR_SYS | ENOENT, ""},
      {Rule::Errno, 2, STARTCFG_ERR_CMD, "command:L failed with return code:2\n"},
      {Rule::Strict, 0, 0, ""},
      {Rule::Strict, -1, STARTCFG_ERR_CMD, "system() call failed\n"},
      {Rule::Strict, 1, STARTCFG_ERR_CMD, "command:L failed with return code:1\n"},
      {Rule::LoggedOnly, 0, 0, ""},
      {Rule::LoggedOnly, -1, 0, "system() call failed\ncommand:L failed with return code:-1\n"},
      {Rule::LoggedOnly, 5, 0, "command:L failed with return code:5\n"},
      {Rule::RunOnly, 0, 0, ""},
      {Rule::RunOnly, -1, STARTCFG_ERR_CMD, "system() call failed\n"},
      {Rule::RunOnly, 5, 0, ""},
      {Rule::ErrnoQuiet, -1, STARTCFG_ERR_SYS | ENOENT, ""},
      {Rule::ErrnoQuiet, 2, STARTCFG_ERR_CMD, ""},
  };
  for (const auto& c : cases) {
    LogCapture log;
    // Set after LogCapture is built, whose own calls could change errno, and set anew for each
    // case.
    errno = ENOENT;
    EXPECT_EQ(judge(c.rule, c.result, "L"), c.want) << static_cast<int>(c.rule) << " " << c.result;
    EXPECT_EQ(log.text(), c.log) << static_cast<int>(c.rule) << " " << c.result;
  }
}

TEST(Runner, AShellStepRunsWithTheLogStreamAndJudges) {
  LogCapture log;
  Step s(Step::Via::Shell, "echo hi; exit 2");
  EXPECT_EQ(s.execute(Rule::Strict, "op"), STARTCFG_ERR_CMD);
  EXPECT_EQ(log.text(), "Executing \"echo hi; exit 2\".\nhi\ncommand:echo hi; exit 2 failed with return code:2\n");
}

// As system() does, the raw wait status is left and quoted.
TEST(Runner, SystemStepsJudgeTheRawStatus) {
  LogCapture log;
  int status = 0;
  EXPECT_EQ(Step(Step::Via::Shell, "exit 3").execute_system(Rule::LoggedOnly, "op", &status), 0u);
  // A raw wait status keeps the exit code in its second byte: 3 times 256 is 768, and the 1 from
  // `false` gives 256.
  EXPECT_EQ(status, 768);
  EXPECT_EQ(Step("false").execute_system(Rule::Strict, "op", &status), STARTCFG_ERR_CMD);
  EXPECT_EQ(status, 256);
  EXPECT_EQ(log.text(), "command:exit 3 failed with return code:768\ncommand:false failed with return code:256\n");
}

}  // namespace
