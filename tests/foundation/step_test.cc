// SPDX-License-Identifier: LGPL-2.1-or-later
// Steps: the logged text, what runs, how a line fails, and the templates
// the reader refuses.  Every case works in a directory of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "foundation/step.h"
#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using startcfg::fixed;
using startcfg::path;
using startcfg::Rule;
using startcfg::word;
using testing_support::exists;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::shell;
using testing_support::TempDir;
using testing_support::write_file;

// The suite's fixture bears the suite's name; the class under test is
// called Line here.
using Line = startcfg::Step;

// Follows a step from its template and pieces to the programs it runs. A typical test composes a
// Line, executes it under a LogCapture, and compares the status, the logged text and the arguments
// that a small printer script wrote to args_file. The printer replaces that file at each run, so
// it tells of the last run alone; loops over cases unlink it first, and its absence then means
// that the printer did not run. Files made by touch serve the same purpose for the other commands
// of a line.
class Step : public ::testing::Test {
 protected:
  void SetUp() override {
    // The brackets make an empty argument visible as "[]" and show where one with a newline ends.
    // The redirection stands after the loop, so the file is created even when there are no
    // arguments.
    write_file(printer, "#!/bin/bash\nfor a; do printf '[%s]\\n' \"$a\"; done > " + args_file + "\n");
    ASSERT_EQ(chmod(printer.c_str(), 0755), 0);
  }
  // Each argument the printer got, one per line, as a program sees them:
  // newlines and quotes included; empty when it did not run.
  std::string args() const { return exists(args_file) ? read_file(args_file) : ""; }

  // Must stay the first member: the two paths below are built from it, and members are initialized
  // in the order of their declaration.
  TempDir tmp;
  const std::string printer = tmp / "printargs";
  const std::string args_file = tmp / "args";
  // Points into printer, which is const, so the pointer holds for as long as the fixture lives.
  const char* const P = printer.c_str();
};

using Make = std::function<std::unique_ptr<Line>()>;

STARTCFG_SWITCH(Step, "--max-vdc 4");

// Forms the reader takes: the logged line and what the program got, run
// directly or through the shell.
TEST_F(Step, TextIsTheLineAndPiecesAreWholeArguments) {
  // Given through fixed(), this is split at its spaces like the template around it, and its
  // percent sign is neither a hole nor in need of doubling.
  const std::string two_words = printer + " one 50%";
  struct Case {
    const char* what;
    Make make;
    // Left empty for the parenthesized case alone, where the printer's path occurs twice and the
    // expected text is put together in the loop.
    std::string text;  // after the printer's path
    std::string args;
  } cases[] = {
      {"plain strings", [&] { return std::make_unique<Line>("% % %", P, "/mnt/cfg/0/bin", "a b"); },
       " /mnt/cfg/0/bin 'a b'", "[/mnt/cfg/0/bin]\n[a b]\n"},
      {"a std::string", [&] { return std::make_unique<Line>("% %", P, std::string("x y")); }, " 'x y'", "[x y]\n"},
      {"hidden, guarded", [&] { return std::make_unique<Line>("% %{--hidden} %", P, path("-rf"), word("it's")); },
       " ./-rf 'it'\\''s'", "[./-rf]\n[--hidden]\n[it's]\n"},
      {"option-like", [&] { return std::make_unique<Line>("% %", P, "--checkpoint-action=exec=sh x.sh"); },
       " '--checkpoint-action=exec=sh x.sh'", "[--checkpoint-action=exec=sh x.sh]\n"},
      {"number, newline", [&] { return std::make_unique<Line>("% vdc_% %", P, 3, "line\nfeed"); },
       " vdc_3 'line\nfeed'", "[vdc_3]\n[line\nfeed]\n"},
      {"empty string", [&] { return std::make_unique<Line>("% %", P, ""); }, " ''", "[]\n"},
      {"percent sign", [&] { return std::make_unique<Line>("% 100%%", P); }, " 100%", "[100%]\n"},
      {"fixed text is template text", [&] { return std::make_unique<Line>("%", fixed(two_words.c_str())); }, " one 50%",
       "[one]\n[50%]\n"},
      {"one pair around the line", [&] { return std::make_unique<Line>("(% a; % b c)", P, P); }, "", "[b]\n[c]\n"},
      {"a string through the shell", [&] { return std::make_unique<Line>(Line::Via::Shell, "% %", P, "a b"); },
       " 'a b'", "[a b]\n"},
      {"a redirection", [&] { return std::make_unique<Line>("% % > /dev/null", P, "a;b"); }, " 'a;b' > /dev/null",
       "[a;b]\n"},
  };
  for (const auto& c : cases) {
    ::unlink(args_file.c_str());
    // Composed inside the loop, after the unlink, so that each case starts without a file from the
    // case before.
    const std::unique_ptr<Line> s = c.make();
    LogCapture log;
    EXPECT_EQ(s->execute(Rule::Strict, "op"), 0u) << c.what << "\n" << log.text();
    const std::string text = c.text.empty() ? "(" + printer + " a; " + printer + " b c)" : printer + c.text;
    // Words in braces are missing here but present in the arguments: "% %{--hidden} %" logs the
    // printer, ./-rf and the quoted it's, while the printer also gets --hidden between the two.
    EXPECT_EQ(s->text(), text) << c.what;
    // In "(% a; % b c)" the printer runs twice and the second run replaces the file, hence [b] and
    // [c] without [a].
    EXPECT_EQ(args(), c.args) << c.what;
  }
}

// Every form the reader does not model is refused with its reason, and
// nothing of the line runs.
TEST_F(Step, AWrongTemplateIsRefused) {
  // A directory that exists, so the cases with a pattern are refused for their form and not for
  // want of a place to look in.
  const std::string t = tmp.path();
  struct Case {
    const char* what;
    Make make;
    // The reason as it stands between the parentheses of the log line; the loop builds the rest
    // around it.
    const char* why;
  } cases[] = {
      {"a subshell inside the line", [&] { return std::make_unique<Line>("(cd /; true); % x", P); },
       "parentheses only around the whole line"},
      {"parentheses inside", [&] { return std::make_unique<Line>("% a (b)", P); },
       "parentheses only around the whole line"},
      {"a word after the pair", [&] { return std::make_unique<Line>("(% a) b", P); },
       "parentheses only around the whole line"},
      {"a ')' alone", [&] { return std::make_unique<Line>("% a)", P); }, "parentheses only around the whole line"},
      {"a '(' alone", [&] { return std::make_unique<Line>("(% a", P); }, "a '(' without its ')'"},
      {"braces on a redirected line", [&] { return std::make_unique<Line>("% a{ HIDDEN} > /dev/null", P); },
       "a shell line would run its hidden words as shown"},
      {"braces on a shell line", [&] { return std::make_unique<Line>(Line::Via::Shell, "% a{ b}", P); },
       "a shell line would run its hidden words as shown"},
      {"single quotes", [&] { return std::make_unique<Line>("% 'a b'", P); }, "quotes are not read"},
      {"double quotes", [&] { return std::make_unique<Line>("% \"a b\"", P); }, "quotes are not read"},
      {"quotes in fixed text", [&] { return std::make_unique<Line>("% %", P, fixed("'a b'")); }, "quotes are not read"},
      {"a backslash", [&] { return std::make_unique<Line>("% a\\ b", P); }, "backslashes are not read"},
      {"a newline", [&] { return std::make_unique<Line>("% a\n% b", P, P); }, "a newline is not read"},
      {"'?'", [&] { return std::make_unique<Line>("% %/?", P, t); }, "the only pattern is '*'"},
      {"'['", [&] { return std::make_unique<Line>("% %/[ab]", P, t); }, "the only pattern is '*'"},
      {"'~'", [&] { return std::make_unique<Line>("% ~/x", P); }, "'~', '#' and '!' are not read"},
      {"'#'", [&] { return std::make_unique<Line>("% a #b", P); }, "'~', '#' and '!' are not read"},
      {"'!'", [&] { return std::make_unique<Line>("! % a", P); }, "'~', '#' and '!' are not read"},
      {"two '*' in a word", [&] { return std::make_unique<Line>("% %/*.*", P, t); }, "one '*' a word"},
      {"a '*' before a component", [&] { return std::make_unique<Line>("% %/*/x", P, t); },
       "a '*' only in a word's last component"},
      {"a '/' from a piece after the '*'", [&] { return std::make_unique<Line>("% %/*%", P, t, "/x"); },
       "a '*' only in a word's last component"},
      {"a '*' on a shell line", [&] { return std::make_unique<Line>("% %/* > /dev/null", P, t); },
       "a shell line would expand its '*' without dot names"},
      {"nested braces", [&] { return std::make_unique<Line>("% a{{b}}", P); }, "braces do not nest"},
      {"a '}' alone", [&] { return std::make_unique<Line>("% a}", P); }, "a '}' without its '{'"},
      {"a '{' alone", [&] { return std::make_unique<Line>("% a{b", P); }, "a '{' without its '}'"},
      {"a separator in braces", [&] { return std::make_unique<Line>("% a{; % b}", P, P); },
       "braces hold arguments only"},
      {"a hidden program", [&] { return std::make_unique<Line>("{%} a", P); }, "a hidden word cannot start a command"},
      {"cd to a relative directory", [&] { return std::make_unique<Line>("cd tmp; % a", P); },
       "cd takes one absolute directory"},
      {"cd -", [&] { return std::make_unique<Line>("cd %; % a", "-", P); }, "cd takes one absolute directory"},
      {"cd to a pattern", [&] { return std::make_unique<Line>("cd %/*; % a", t, P); },
       "cd takes one absolute directory"},
      {"cd with two operands", [&] { return std::make_unique<Line>("cd / %; % a", t, P); },
       "cd and umask take one operand"},
      {"cd without one", [&] { return std::make_unique<Line>("cd; % a", P); }, "cd and umask take one operand"},
      {"umask not octal", [&] { return std::make_unique<Line>("umask u=rwx; % a", P); }, "umask takes one octal mask"},
      {"umask of 8", [&] { return std::make_unique<Line>("umask 028; % a", P); }, "umask takes one octal mask"},
      {"an empty command", [&] { return std::make_unique<Line>("% a;; % b", P, P); }, "an empty command"},
      {"a leading ';'", [&] { return std::make_unique<Line>("; % a", P); }, "an empty command"},
      {"a shell builtin", [&] { return std::make_unique<Line>("export A=1; % a", P); },
       "a first word that only a shell runs"},
      {"an assignment", [&] { return std::make_unique<Line>("A=1 % a", P); }, "a first word that only a shell runs"},
      {"a shell keyword", [&] { return std::make_unique<Line>("if % a; then true; fi", P); },
       "a first word that only a shell runs"},
      {"more holes than pieces", [&] { return std::make_unique<Line>("% % %", P); }, "more holes than pieces"},
      {"more pieces than holes", [&] { return std::make_unique<Line>("% a", P, "extra"); }, "more pieces than holes"},
  };
  for (const auto& c : cases) {
    ::unlink(args_file.c_str());
    // Composing a wrong template still yields a Line. The refusal comes out of execute, as a
    // status and a log line.
    const std::unique_ptr<Line> s = c.make();
    LogCapture log;
    EXPECT_EQ(s->execute(Rule::Strict, "op"), STARTCFG_ERR_CMD) << c.what;
    // The whole log is compared, so a refused line must not be announced with "Executing" either.
    EXPECT_EQ(log.text(), std::string("op: command line could not be composed (") + c.why + "), not run\n") << c.what;
    // Matters most where a sound command comes first: in "% a;; % b" the printer could have run
    // with a before the empty command was met.
    EXPECT_EQ(args(), "") << c.what << ": nothing runs";
  }
  // The same, for a line sent to the background: only a single command
  // can be, since " &" would send away the last one alone.
  LogCapture log;
  EXPECT_FALSE(Line("% a; % b", P, P).detach("op"));
  // A single command this time, yet refused for its braces: a line for the background is a shell
  // line, with the limits of one.
  EXPECT_FALSE(Line("% a{ b}", P).detach("op"));
  // One capture spans both calls, so the two refusals stand in the order in which they were made.
  EXPECT_EQ(log.text(),
            "op: command line could not be composed (only a line of one command goes to the background), not run\n"
            "op: command line could not be composed (a shell line would run its hidden words as shown), not run\n");
  // Has to precede the detach, so that the wait below covers the touch; without that wait the
  // check could look before the file is there.
  testing_support::adopt_orphans();  // the command sent away, to wait for
  EXPECT_TRUE(Line("touch %", tmp / "away").detach("op"));
  testing_support::wait_for_children();
  EXPECT_TRUE(exists(tmp / "away"));
}

TEST_F(Step, CdAndUmaskApplyToTheCommandsAfterThem) {
  const std::string w = tmp / "w";
  ::mkdir(w.c_str(), 0755);
  LogCapture log;
  // Both files are named without a directory, so finding them under w shows that the cd held for
  // the commands after it and for the redirection too.
  Line s("(umask 077; cd %; touch made; pwd > where)", w);
  EXPECT_EQ(s.execute(Rule::Strict, "op"), 0u);
  // The output of pwd went to its file, so the log holds nothing beyond the line itself.
  EXPECT_EQ(log.text(), "Executing \"(umask 077; cd " + w + "; touch made; pwd > where)\".\n");
  // The redirection made it a shell line; the same without one runs directly.
  EXPECT_EQ(read_file(w + "/where"), w + "\n");
  Line direct("umask 077; cd %; touch direct", w);
  EXPECT_EQ(direct.execute(Rule::Strict, "op"), 0u);
  struct stat st;
  ASSERT_EQ(stat((w + "/direct").c_str(), &st), 0);
  // touch asks for mode 0666, and the mask 077 takes away the bits of group and others: 0666 &
  // ~077 is 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Had the cd been lost, the file would be in the directory the test runs in; the next check
  // covers the root directory.
  EXPECT_FALSE(exists("direct"));
  EXPECT_FALSE(exists("/direct"));
}

// The bound holds from the program's first instruction: the program reads
// it as its own, runs in the line's directory, and fails to take more.
TEST_F(Step, AMemoryLimitBoundsTheProgramFromItsStart) {
  const std::string w = tmp / "bounded";
  ::mkdir(w.c_str(), 0755);
  LogCapture log;
  // The shell started here is the bounded program: ulimit -v prints the limit it finds on itself,
  // and pwd the directory it was started in.
  Line limit("cd %; % % %", w, "sh", "-c", "ulimit -v; pwd");
  // The limit is counted in KiB, as ulimit -v prints it: 16384 KiB are 16 MiB. Lower priority is
  // asked for as well, so the two settings are seen to work together.
  EXPECT_EQ(limit.memory_limit(16384).lower_priority().execute(Rule::Strict, "op"), 0u) << log.text();
  // What the program prints lands in the log. The leading newline makes 16384 a line of its own
  // and not the tail of a longer number.
  EXPECT_NE(log.text().find("\n16384\n" + w + "\n"), std::string::npos) << log.text();
  // dd takes a buffer of one block, so bs=64M asks for 64 MiB at once. The exec puts dd in the
  // place of the shell, under the limit set for it.
  Line take("% % %", "sh", "-c", "exec dd if=/dev/zero of=/dev/null bs=64M count=1 status=none");
  EXPECT_NE(take.memory_limit(16384).execute(Rule::Strict, "op"), 0u) << "a 64 MiB buffer under 16 MiB";
  // The counterpart: the same command without a limit succeeds, so the failure above comes from
  // the limit and not from dd or its options.
  Line unbounded("% % %", "sh", "-c", "exec dd if=/dev/zero of=/dev/null bs=64M count=1 status=none");
  EXPECT_EQ(unbounded.execute(Rule::Strict, "op"), 0u) << log.text();
}

// The case's working directory is a fresh one (the suites' main), so a
// marker there is this run's.
TEST_F(Step, ADirectoryThatCannotBeEnteredFailsTheLine) {
  // Never created, so entering it must fail.
  const std::string missing = tmp / "missing";
  LogCapture log;
  Line s("cd %; touch marker", missing);
  EXPECT_EQ(s.execute(Rule::Strict, "op"), STARTCFG_ERR_CMD);
  // The touch must not run anywhere: not in the directory the line started from, nor in the root
  // or the temporary directory, which the next two checks cover.
  EXPECT_FALSE(exists("marker"));
  EXPECT_FALSE(exists("/marker"));
  EXPECT_FALSE(exists(tmp / "marker"));
  // The whole log in order: the line, the reason the directory could not be entered, and the
  // closing report with return code 1, which execute turns into STARTCFG_ERR_CMD.
  EXPECT_EQ(log.text(), "Executing \"cd " + missing +
                            "; touch marker\".\n"
                            "cd: " +
                            missing +
                            ": No such file or directory\n"
                            "command:cd " +
                            missing + "; touch marker failed with return code:1\n");
}

TEST_F(Step, TheFirstFailingCommandEndsTheLine) {
  Line s("false; touch %", tmp / "after");
  // run gives back the exit code of the failing command itself, 1 for false. Though written with
  // ';', the commands go on only while each succeeds, unlike in a shell.
  EXPECT_EQ(s.run(), 1);
  EXPECT_FALSE(exists(tmp / "after"));
}

TEST_F(Step, StarsExpandToEveryEntrySortedDotNamesIncluded) {
  const std::string g = tmp / "g";
  // Covers plain names, dot names, directories and a file called -rf; the "--" lets touch take
  // that last one as a name.
  ASSERT_EQ(shell("mkdir -p " + g + "/sub && cd " + g + " && touch b a .dot -- -rf && mkdir .hdir"), 0);
  // The bare star yields -rf with no directory before it, which a program could take for an
  // option. The hidden "--" goes ahead of the matches and stays out of the logged text.
  Line rel("cd %; %{ --} *", g, P);
  EXPECT_EQ(rel.execute(Rule::Strict, "op"), 0u);
  EXPECT_EQ(rel.text(), "cd " + g + "; " + printer + " *");
  // The order is that of the bytes: '-' (0x2D) comes before '.' (0x2E), and both before the
  // letters. The entries "." and ".." are not among the matches.
  EXPECT_EQ(args(), "[--]\n[-rf]\n[.dot]\n[.hdir]\n[a]\n[b]\n[sub]\n");
  // A slash after the star keeps directories only, so .hdir and sub remain, each with its slash.
  // The second pattern asks for names starting with .d and finds .dot but not .hdir.
  Line abs("% %/*/ %/.d*", P, g, g);
  EXPECT_EQ(abs.execute(Rule::Strict, "op"), 0u);
  EXPECT_EQ(args(), "[" + g + "/.hdir/]\n[" + g + "/sub/]\n[" + g + "/.dot]\n");
  // No match: the pattern stays as written, as the shell leaves it.
  Line none("% %/x*", P, g);
  // A pattern without a match is no error by itself: the command runs and the status is 0.
  EXPECT_EQ(none.execute(Rule::Strict, "op"), 0u);
  EXPECT_EQ(args(), "[" + g + "/x*]\n");
  // A star inside a piece is a name, not a pattern.
  Line star("% %", P, g + "/*");
  EXPECT_EQ(star.execute(Rule::Strict, "op"), 0u);
  // The directory has entries the star could match, so getting the star back shows that the piece
  // was left alone.
  EXPECT_EQ(args(), "[" + g + "/*]\n");
}

// A pattern is expanded when its command is about to run, wherever it
// stands in the line: entries made after the step was composed, or by an
// earlier command of the line, are among its matches.
TEST_F(Step, PatternsExpandWhenTheirCommandRuns) {
  const std::string a = tmp / "a", b = tmp / "b";
  ASSERT_EQ(shell("mkdir " + a + " " + b), 0);
  // The first command adds an entry to a, which the second one's pattern has to find.
  Line s("touch %/made; % %/* %/* last", a, P, a, b);
  // Run after the step was composed and before it executes: matches taken at composition would
  // lack early and late.
  ASSERT_EQ(shell("touch " + a + "/early " + b + "/late"), 0);
  EXPECT_EQ(s.execute(Rule::Strict, "op"), 0u);
  // Matches are sorted within each pattern, while the patterns and the word after them keep their
  // places in the line.
  EXPECT_EQ(args(), "[" + a + "/early]\n[" + a + "/made]\n[" + b + "/late]\n[last]\n");
}

// With skip_unmatched(), a command whose pattern matches nothing is left
// out and the line goes on; without it, or where the directory cannot be
// read, the command runs on the pattern as written.
TEST_F(Step, UnmatchedPatternsSkipTheirCommandWhenAsked) {
  const std::string empty = tmp / "empty", full = tmp / "full", notdir = tmp / "notdir", missing = tmp / "missing";
  const std::string after = tmp / "after";
  ASSERT_EQ(shell("mkdir -p " + empty + " " + full + " && touch " + full + "/a " + notdir), 0);
  struct Case {
    const char* what;
    std::string dir;
    bool skip;
    std::string args;  // what the printer got; empty: it did not run
    std::string log;   // the line between "Executing" and the end
  } cases[] = {
      {"empty, skipped", empty, true, "", printer + ": nothing matches '" + empty + "/*', not run\n"},
      {"missing, skipped", missing, true, "", printer + ": nothing matches '" + missing + "/*', not run\n"},
      {"matches, runs", full, true, "[" + full + "/a]\n", ""},
      {"empty, not asked", empty, false, "[" + empty + "/*]\n", ""},
      {"not a directory", notdir, true, "[" + notdir + "/*]\n", ""},
  };
  for (const auto& c : cases) {
    ::unlink(args_file.c_str());
    ::unlink(after.c_str());
    // The touch shows whether the line went on after the printer's command, run or skipped.
    Line s("% %/*; touch %", P, c.dir, after);
    if (c.skip) s.skip_unmatched();
    LogCapture log;
    // Leaving a command out counts as success, so the status is 0 in the skipped cases too.
    EXPECT_EQ(s.execute(Rule::Strict, "op"), 0u) << c.what;
    EXPECT_EQ(args(), c.args) << c.what;
    EXPECT_TRUE(exists(after)) << c.what << ": the line goes on";
    // The printer writes to its file and not to the log, so a case that runs adds nothing after
    // the first line, while a skipped one adds its reason.
    EXPECT_EQ(log.text(), "Executing \"" + std::string(s.text()) + "\".\n" + c.log) << c.what;
  }
  // A shell line globs by itself: the request cannot hold there.
  LogCapture log;
  Line sh(Line::Via::Shell, "% %", P, empty);
  // The line holds no pattern at all; asking for skip_unmatched on a shell line is enough to have
  // it refused.
  EXPECT_EQ(sh.skip_unmatched().execute(Rule::Strict, "op"), STARTCFG_ERR_CMD);
  EXPECT_EQ(log.text(),
            "op: command line could not be composed (a shell line cannot skip unmatched patterns), not run\n");
}

TEST_F(Step, ArgumentListsHaveNoLengthLimitShellLinesDo) {
  Line big("%", P);
  std::string name(4000, 'n');
  // add extends both the template and the pieces. The text begins with a space, so each name
  // becomes an argument of its own.
  for (int i = 0; i < 100; ++i) big.add(" %", name);
  EXPECT_EQ(big.execute(Rule::Strict, "op"), 0u);
  // Each name takes 4000 characters and a space, so a hundred make 400100, and the printer's path
  // comes on top.
  EXPECT_GT(std::string(big.text()).size(), 400000u);
  // The printer adds two brackets and a newline to each name: 100 * 4003 is 400300.
  EXPECT_EQ(args().size(), 100 * (name.size() + 3));

  LogCapture log;
  // The redirection makes this a shell line, and the 4000-character name alone is longer than its
  // buffer. The touch comes first, so a line cut short and run anyway would leave a file behind.
  Line sh("touch %; echo % > /dev/null", tmp / "ran", name);
  EXPECT_EQ(sh.execute(Rule::Strict, "some_op"), STARTCFG_ERR_CMD);
  EXPECT_FALSE(exists(tmp / "ran"));
  EXPECT_EQ(log.text(), "some_op: command line does not fit its 1024-byte buffer, not run\n");
}

TEST_F(Step, ShellLinesQuoteOutsideWords) {
  // The semicolon and the $(...) would each start a touch if the shell read them. The cd ahead of
  // them decides where those files would appear.
  Line s(Line::Via::Shell, "cd %; touch %", tmp.path(), "x;touch injected $(touch sub)");
  EXPECT_EQ(s.execute(Rule::Strict, "op"), 0u);
  // The whole string, spaces and semicolon included, became the name of one file.
  EXPECT_TRUE(exists(tmp / "x;touch injected $(touch sub)"));
  EXPECT_FALSE(exists(tmp / "injected"));
  EXPECT_FALSE(exists(tmp / "sub"));
}

TEST_F(Step, OutsideStringsAreQuotedOnlyWhenNeeded) {
  struct Case {
    const char* in;
    const char* word;
    // path() differs from word() only for a leading dash: "./" is put before it, outside the
    // quotes, so "-x y" becomes ./'-x y'. An empty string stays ''.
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
    // Nothing runs here. The text is read from a temporary Line, which lives until the comparison
    // is done.
    EXPECT_STREQ(Line("%", word(c.in)).text(), c.word) << c.in;
    EXPECT_STREQ(Line("%", c.in).text(), c.word) << c.in << ": a plain string is quoted as a word";
    EXPECT_STREQ(Line("%", std::string(c.in)).text(), c.word) << c.in;
    EXPECT_STREQ(Line("%", path(c.in)).text(), c.path) << c.in;
  }
}

TEST_F(Step, QuotedWordsReachTheShellUnchanged) {
  // What the shell sees as the one argument is the original string.
  const char* hostile[] = {"a b",   "x;touch pwned", "$(touch pwned)", "`touch pwned`", "it's", "tab\there", "*",
                           "~root", "a\\b"};
  const std::string out = tmp / "word";
  for (const char* s : hostile) {
    // "%%" is a literal percent sign, so printf gets the format %s and writes the string without a
    // newline. The file can then be compared with the string as it is.
    Line step(Line::Via::Shell, "cd %; printf %%s % > %", tmp.path(), s, out);
    ASSERT_EQ(step.execute(Rule::Strict, "op"), 0u) << s;
    EXPECT_EQ(read_file(out), s);
  }
  // A string that broke out of its quotes would have left a file called pwned, while its own case
  // might still have passed.
  EXPECT_EQ(testing_support::paths_named("pwned*"), "");
}

}  // namespace
