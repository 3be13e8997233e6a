// Steps: the logged text, what runs, and how a line fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundation/step.h"
#include "startup_config.h"
#include "test_support.h"

namespace {

using startcfg::path;
using startcfg::Rule;
using startcfg::Step;
using startcfg::word;
using testing_support::exists;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::shell;
using testing_support::write_file;

// Each argument the program got, one per line in `out`, as a program sees
// them: newlines and quotes included.
const char* const kArgs = "/tmp/args";
void make_printer() {
  write_file("/tmp/printargs", "#!/bin/bash\nfor a; do printf '[%s]\\n' \"$a\"; done > /tmp/args\n");
  chmod("/tmp/printargs", 0755);
}

TEST(Step, TextIsTheLineAndPiecesAreWholeArguments) {
  make_printer();
  struct Case {
    const char* what;
    std::string text;
    std::string args;
  };
  Step a("/tmp/printargs % %", "/mnt/cfg/0/bin", word("a b"));
  Step b("/tmp/printargs %{--hidden} %", path("-rf"), word("it's"));
  Step c("/tmp/printargs %", word("--checkpoint-action=exec=sh x.sh"));
  Step d("/tmp/printargs vdc_% %", 3, word("line\nfeed"));
  const Case cases[] = {
      {"fixed and quoted", "/tmp/printargs /mnt/cfg/0/bin 'a b'", "[/mnt/cfg/0/bin]\n[a b]\n"},
      {"hidden, guarded", "/tmp/printargs ./-rf 'it'\\''s'", "[./-rf]\n[--hidden]\n[it's]\n"},
      {"option-like", "/tmp/printargs '--checkpoint-action=exec=sh x.sh'", "[--checkpoint-action=exec=sh x.sh]\n"},
      {"number, newline", "/tmp/printargs vdc_3 'line\nfeed'", "[vdc_3]\n[line\nfeed]\n"},
  };
  Step* steps[] = {&a, &b, &c, &d};
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(steps[i]->execute(Rule::Strict, "op"), 0u) << cases[i].what;
    EXPECT_EQ(steps[i]->text(), cases[i].text) << cases[i].what;
    EXPECT_EQ(read_file(kArgs), cases[i].args) << cases[i].what;
  }
}

TEST(Step, CdAndUmaskApplyToTheCommandsAfterThem) {
  ::mkdir("/tmp/w", 0755);
  LogCapture log;
  Step s("(umask 077; cd %; touch made; pwd > where)", "/tmp/w");
  EXPECT_EQ(s.execute(Rule::Strict, "op"), 0u);
  EXPECT_EQ(log.text(), "Executing \"(umask 077; cd /tmp/w; touch made; pwd > where)\".\n");
  // The redirection made it a shell line; the same without one runs directly.
  EXPECT_EQ(read_file("/tmp/w/where"), "/tmp/w\n");
  Step direct("umask 077; cd %; touch direct", "/tmp/w");
  EXPECT_EQ(direct.execute(Rule::Strict, "op"), 0u);
  struct stat st;
  ASSERT_EQ(stat("/tmp/w/direct", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(exists("/direct"));
}

TEST(Step, ADirectoryThatCannotBeEnteredFailsTheLine) {
  LogCapture log;
  ::mkdir("/tmp/cwd", 0755);
  Step s("cd %; touch marker", "/tmp/missing");
  EXPECT_EQ(s.execute(Rule::Strict, "op"), STARTCFG_ERR_CMD);
  EXPECT_FALSE(exists("marker"));
  EXPECT_FALSE(exists("/marker"));
  EXPECT_EQ(log.text(),
            "Executing \"cd /tmp/missing; touch marker\".\n"
            "cd: /tmp/missing: No such file or directory\n"
            "command:cd /tmp/missing; touch marker failed with return code:1\n");
}

TEST(Step, TheFirstFailingCommandEndsTheLine) {
  Step s("false; touch /tmp/after");
  EXPECT_EQ(s.run(), 1);
  EXPECT_FALSE(exists("/tmp/after"));
}

TEST(Step, StarsExpandToEveryEntrySortedDotNamesIncluded) {
  make_printer();
  ASSERT_EQ(shell("mkdir -p /tmp/g/sub && cd /tmp/g && touch b a .dot -- -rf && mkdir .hdir"), 0);
  Step rel("cd %; /tmp/printargs{ --} *", "/tmp/g");
  EXPECT_EQ(rel.execute(Rule::Strict, "op"), 0u);
  EXPECT_STREQ(rel.text(), "cd /tmp/g; /tmp/printargs *");
  EXPECT_EQ(read_file(kArgs), "[--]\n[-rf]\n[.dot]\n[.hdir]\n[a]\n[b]\n[sub]\n");
  Step abs("/tmp/printargs %/*/ %/.d*", "/tmp/g", "/tmp/g");
  EXPECT_EQ(abs.execute(Rule::Strict, "op"), 0u);
  EXPECT_EQ(read_file(kArgs), "[/tmp/g/.hdir/]\n[/tmp/g/sub/]\n[/tmp/g/.dot]\n");
  // No match: the pattern stays as written, as the shell leaves it.
  Step none("/tmp/printargs %/x*", "/tmp/g");
  EXPECT_EQ(none.execute(Rule::Strict, "op"), 0u);
  EXPECT_EQ(read_file(kArgs), "[/tmp/g/x*]\n");
  // A star inside a piece is a name, not a pattern.
  Step star("/tmp/printargs %", word("/tmp/g/*"));
  EXPECT_EQ(star.execute(Rule::Strict, "op"), 0u);
  EXPECT_EQ(read_file(kArgs), "[/tmp/g/*]\n");
}

// With skip_unmatched(), a command whose pattern matches nothing is left
// out and the line goes on; without it, or where the directory cannot be
// read, the command runs on the pattern as written.
TEST(Step, UnmatchedPatternsSkipTheirCommandWhenAsked) {
  make_printer();
  ASSERT_EQ(shell("mkdir -p /tmp/empty /tmp/full && touch /tmp/full/a /tmp/notdir"), 0);
  struct Case {
    const char* what;
    const char* dir;
    bool skip;
    std::string args;  // what the printer got; empty: it did not run
    std::string log;   // the line between "Executing" and the end
  } cases[] = {
      {"empty, skipped", "/tmp/empty", true, "", "/tmp/printargs: nothing matches '/tmp/empty/*', not run\n"},
      {"missing, skipped", "/tmp/missing", true, "", "/tmp/printargs: nothing matches '/tmp/missing/*', not run\n"},
      {"matches, runs", "/tmp/full", true, "[/tmp/full/a]\n", ""},
      {"empty, not asked", "/tmp/empty", false, "[/tmp/empty/*]\n", ""},
      {"not a directory", "/tmp/notdir", true, "[/tmp/notdir/*]\n", ""},
  };
  for (const auto& c : cases) {
    ::unlink(kArgs);
    ::unlink("/tmp/after");
    Step s("/tmp/printargs %/*; touch /tmp/after", c.dir);
    if (c.skip) s.skip_unmatched();
    LogCapture log;
    EXPECT_EQ(s.execute(Rule::Strict, "op"), 0u) << c.what;
    EXPECT_EQ(exists(kArgs) ? read_file(kArgs) : "", c.args) << c.what;
    EXPECT_TRUE(exists("/tmp/after")) << c.what << ": the line goes on";
    EXPECT_EQ(log.text(), "Executing \"" + std::string(s.text()) + "\".\n" + c.log) << c.what;
  }
  // A shell line globs by itself: the request cannot hold there.
  LogCapture log;
  Step sh("/tmp/printargs /tmp/empty/* > /dev/null");
  EXPECT_EQ(sh.skip_unmatched().execute(Rule::Strict, "op"), STARTCFG_ERR_CMD);
  EXPECT_EQ(log.text(), "op: command line could not be composed, not run\n");
}

TEST(Step, ArgumentListsHaveNoLengthLimitShellLinesDo) {
  make_printer();
  Step big("/tmp/printargs");
  std::string name(4000, 'n');
  for (int i = 0; i < 100; ++i) big.add(" %", word(name.c_str()));
  EXPECT_EQ(big.execute(Rule::Strict, "op"), 0u);
  EXPECT_GT(std::string(big.text()).size(), 400000u);
  EXPECT_EQ(read_file(kArgs).size(), 100 * (name.size() + 3));

  LogCapture log;
  Step sh("touch /tmp/ran; echo % > /dev/null", word(name.c_str()));
  EXPECT_EQ(sh.execute(Rule::Strict, "some_op"), STARTCFG_ERR_CMD);
  EXPECT_FALSE(exists("/tmp/ran"));
  EXPECT_EQ(log.text(), "some_op: command line does not fit its 1024-byte buffer, not run\n");
}

TEST(Step, ShellLinesQuoteOutsideWords) {
  Step s(Step::Via::Shell, "cd /tmp; touch %", word("x;touch injected $(touch sub)"));
  EXPECT_EQ(s.execute(Rule::Strict, "op"), 0u);
  EXPECT_TRUE(exists("/tmp/x;touch injected $(touch sub)"));
  EXPECT_FALSE(exists("/tmp/injected"));
  EXPECT_FALSE(exists("/tmp/sub"));
}

TEST(Step, OutsideStringsAreQuotedOnlyWhenNeeded) {
  struct Case {
    const char* in;
    const char* word;
    const char* path;
  } cases[] = {
      {"/mnt/cfg/0/bin/a_b-1.2+x,y:z=w@v%", "/mnt/cfg/0/bin/a_b-1.2+x,y:z=w@v%", "/mnt/cfg/0/bin/a_b-1.2+x,y:z=w@v%"},
      {"a b", "'a b'", "'a b'"},
      {"x;rm -rf /", "'x;rm -rf /'", "'x;rm -rf /'"},
      {"$(reboot)", "'$(reboot)'", "'$(reboot)'"},
      {"`id`", "'`id`'", "'`id`'"},
      {"it's", "'it'\\''s'", "'it'\\''s'"},
      {"-rf", "-rf", "./-rf"},
      {"-x y", "'-x y'", "./'-x y'"},
      {"", "''", "''"},
      {"a\nb", "'a\nb'", "'a\nb'"},
      {"a\\b", "'a\\b'", "'a\\b'"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(Step("%", word(c.in)).text(), c.word) << c.in;
    EXPECT_STREQ(Step("%", path(c.in)).text(), c.path) << c.in;
  }
}

TEST(Step, QuotedWordsReachTheShellUnchanged) {
  // What the shell sees as the one argument is the original string.
  const char* hostile[] = {"a b", "x;touch /tmp/pwned", "$(touch /tmp/pwned)", "`touch /tmp/pwned`", "it's",
                           "tab\there", "*", "~root", "a\\b"};
  for (const char* s : hostile) {
    Step step(Step::Via::Shell, "printf %%s % > /tmp/word", word(s));
    ASSERT_EQ(step.execute(Rule::Strict, "op"), 0u) << s;
    EXPECT_EQ(read_file("/tmp/word"), s);
  }
  EXPECT_EQ(testing_support::paths_named("pwned*"), "");
}

TEST(Step, AWrongTemplateIsRefused) {
  LogCapture log;
  EXPECT_EQ(Step("touch % %", "/tmp/one").execute(Rule::Strict, "op"), STARTCFG_ERR_CMD);
  EXPECT_EQ(Step("touch /tmp/two", "extra").execute(Rule::Strict, "op"), STARTCFG_ERR_CMD);
  EXPECT_FALSE(exists("/tmp/one"));
  EXPECT_FALSE(exists("/tmp/two"));
  EXPECT_EQ(log.text(), "op: command line could not be composed, not run\nop: command line could not be composed, not run\n");
}

}  // namespace
