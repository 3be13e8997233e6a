// Bounded composition and quoting of command lines.
#include <gtest/gtest.h>

#include <string>

#include "foundation/command.h"
#include "foundation/runner.h"
#include "startup_config.h"
#include "test_support.h"

namespace {

using startcfg::Command;

TEST(Command, PiecesThatFitAreKept) {
  char buf[32];
  Command c(buf, sizeof buf);
  EXPECT_TRUE(c.append("mkdir -p -m 755"));
  // Pieces are printf formats with their arguments, each added after the previous one.
  EXPECT_TRUE(c.append(" %s/%s", "/a", "log"));
  EXPECT_TRUE(c.fits());
  EXPECT_STREQ(c.c_str(), "mkdir -p -m 755 /a/log");
}

// The 16-byte buffer has room for 15 characters. "rm -rf " takes 7 and the path 16, so the path is
// refused whole: a shortened path could name something else to delete.
TEST(Command, APieceThatDoesNotFitSpoilsTheLine) {
  char buf[16];
  Command c(buf, sizeof buf);
  EXPECT_TRUE(c.append("rm -rf "));
  EXPECT_FALSE(c.append("%s", "/mnt/cfg/0/bin/x"));  // would be cut to /mnt/cfg/
  EXPECT_FALSE(c.fits());
  EXPECT_STREQ(c.c_str(), "rm -rf ") << "the partial piece is dropped";
  // One more character would fit in the space left, but the overflow is remembered, so a line with
  // a piece missing cannot be continued.
  EXPECT_FALSE(c.append("y")) << "nothing is added after an overflow";
  // Exactly filling the buffer (15 characters and the terminator) fits.
  Command d(buf, sizeof buf);
  EXPECT_TRUE(d.append("%s", "123456789012345"));
  EXPECT_FALSE(d.append("6"));
}

TEST(Command, RefusedLinesAreNeverRun) {
  testing_support::LogCapture log;
  char buf[24];
  Command c(buf, sizeof buf);
  // This first piece is a complete command by itself. If execute() ran what the buffer holds
  // without asking fits(), the file would appear.
  c.append("touch /tmp/ran");
  c.append(" %s", "/a/very/long/path/that/does/not/fit");
  EXPECT_EQ(startcfg::execute(c, startcfg::Rule::Errno, "some_op"), STARTCFG_ERR_CMD);
  EXPECT_FALSE(testing_support::exists("/tmp/ran"));
  EXPECT_EQ(log.text(), "some_op: command line does not fit its 24-byte buffer, not run\n");
}

TEST(Command, OutsideStringsAreQuotedOnlyWhenNeeded) {
  // `word` and `path` differ only for input that starts with a dash: a path gets "./" in front so
  // that a command does not take it for an option. A single quote inside is written by closing the
  // quotes, adding an escaped quote and opening them again.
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
  };
  for (const auto& c : cases) {
    char b1[128], b2[128];
    Command w(b1, sizeof b1), p(b2, sizeof b2);
    EXPECT_TRUE(w.append_word(c.in));
    EXPECT_TRUE(p.append_path(c.in));
    EXPECT_STREQ(w.c_str(), c.word) << c.in;
    EXPECT_STREQ(p.c_str(), c.path) << c.in;
  }
}

TEST(Command, QuotedWordsReachTheShellUnchanged) {
  // What the shell sees as the one argument is the original string.
  const char* hostile[] = {"a b", "x;touch /tmp/pwned", "$(touch /tmp/pwned)", "`touch /tmp/pwned`", "it's",
                           "tab\there", "*", "~root"};
  for (const char* s : hostile) {
    char buf[256];
    Command c(buf, sizeof buf);
    // append() takes a format, so the doubled percent sign leaves %s for the shell's own printf.
    c.append("printf %%s ");
    c.append_word(s);
    c.append(" > /tmp/word");
    ASSERT_TRUE(c.fits());
    ASSERT_EQ(sysmgr_system_cmd(c.c_str(), nullptr, nullptr, nullptr), 0) << s;
    EXPECT_EQ(testing_support::read_file("/tmp/word"), s);
  }
  // No file of that name means that the shell ran none of the embedded touch commands.
  EXPECT_EQ(testing_support::paths_named("pwned*"), "");
}

TEST(Command, QuotingThatDoesNotFitSpoilsTheLine) {
  char buf[8];
  Command c(buf, sizeof buf);
  // Nine characters and two quotes need 11 places where 7 are free.
  EXPECT_FALSE(c.append_word("a b c d e"));
  EXPECT_FALSE(c.fits());
}

TEST(Command, SharedAndHeapBuffers) {
  Command s = Command::shared();
  EXPECT_STREQ(s.c_str(), "");
  // 1023 characters and the NUL fill the shared buffer's 1024 bytes; the heap buffer below takes
  // 3999 and the NUL.
  s.append("%s", std::string(1023, 'x').c_str());
  EXPECT_TRUE(s.fits());
  EXPECT_FALSE(s.append("y"));

  startcfg::HeapCommand h;
  ASSERT_TRUE(static_cast<bool>(h));
  EXPECT_TRUE(h->append("%s", std::string(3999, 'x').c_str()));
  EXPECT_FALSE(h->append("y"));
}

TEST(Command, TarMembersKeepTheirBackslashes) {
  char buf[64];
  startcfg::Command c(buf, sizeof buf);
  c.append_tar_member("plain");
  c.append(" ");
  // The literal holds one backslash, the result two. Single quotes keep the shell from changing
  // them, so tar receives the doubled form and undoes the doubling itself.
  c.append_tar_member("a\\4b");
  EXPECT_STREQ(c.c_str(), "plain 'a\\\\4b'");
}

}  // namespace
