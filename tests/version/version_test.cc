// SPDX-License-Identifier: LGPL-2.1-or-later
// Version ordering, its debug log, and the compatibility check.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"
#include "version/debug_log.h"

namespace {

using testing_support::exists;
using testing_support::read_file;
using testing_support::shell;
using testing_support::write_file;

// The name is built from the ID of the calling process. The library calls under test run inside
// the test process, so their entries are found under its own ID; a forked child's file has to be
// named by the child's ID.
std::string debug_log_path() { return "/logflash/debug_logs/srg." + std::to_string(getpid()) + ".log"; }

// "[Www Mmm dd hh:mm:ss.<microseconds> yyyy]": asctime's text around the
// microseconds, written in plain decimal.
bool is_header(const std::string& h) {
  const auto dot = h.find('.');
  const auto blank = h.rfind(' ');
  // The fixed part "[Www Mmm dd hh:mm:ss" fills indexes 0 to 19, so the dot must stand at 20. With
  // at least one digit, a blank, four year digits and the bracket, the shortest header has 28
  // characters. This check also comes first so that the fixed indexes below stay within the
  // string.
  if (h.size() < 28 || h.front() != '[' || h.back() != ']' || dot != 20 || blank == std::string::npos) return false;
  // Should the last blank lie before the dot, the unsigned length wraps and micro runs to the end
  // of the string; the closing bracket in it then fails the digit test.
  const std::string micro = h.substr(dot + 1, blank - dot - 1), year = h.substr(blank + 1, h.size() - blank - 2);
  auto digits = [](const std::string& t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
  };
  // The microseconds carry no padding: 5 of them read ".5", and ".000005" is refused.
  return h[4] == ' ' && h[8] == ' ' && h[11] == ' ' && h[14] == ':' && h[17] == ':' && digits(micro) &&
         micro.size() <= 6 && (micro == "0" || micro[0] != '0') && digits(year) && year.size() == 4;
}

// The messages of the debug log, each header checked on the way.
std::vector<std::string> debug_messages() {
  std::vector<std::string> lines, messages;
  const std::string text = read_file(debug_log_path());
  for (std::size_t p = 0; p < text.size();) {
    const auto lf = text.find('\n', p);
    lines.push_back(text.substr(p, lf - p));
    p = lf + 1;
  }
  // An entry is two lines, a header and its message, so an odd count means that one of them is
  // missing or that a message spans lines.
  EXPECT_EQ(lines.size() % 2, 0u);
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
    EXPECT_TRUE(is_header(lines[i])) << lines[i];
    messages.push_back(lines[i + 1]);
  }
  return messages;
}

// One comparison and what it must leave behind. A result of 0 stands both for equal and for
// unusable input; invalid tells the two apart. The entries are the log messages in order, without
// their headers.
struct CompareCase {
  const char* a;
  const char* b;
  int32_t result;
  uint32_t invalid;
  std::vector<std::string> entries;
};

STARTCFG_SWITCH(CompareVersions);

TEST(CompareVersions, Cases) {
  // The cmp of the tok line covers the first two fields only; the third decides when they tie. It
  // is not ordered as a number: 10 against 9 gives -1. "3a" and "3b" differ, while "3ab" and "3ac"
  // tie. If either version lacks a third field, the result is 0 and no return line is logged.
  const CompareCase cases[] = {
      {"7.0(3)", "7.0(4)", -1, 0, {"tok1=3 tok2=4 cmp=0", "return cmp=-1"}},
      {"7.0(4)", "7.0(3)", 1, 0, {"tok1=4 tok2=3 cmp=0", "return cmp=1"}},
      {"6.0(2)", "5.2(1)", 1, 0, {"tok1=6 tok2=5 cmp=1", "return cmp=1"}},
      {"7.1(0)", "7.0(9)", 1, 0, {"tok1=1 tok2=0 cmp=1", "return cmp=1"}},
      {"7.0(3)I7(1)", "7.0(3)I7(2)", 0, 0, {"tok1=3 tok2=3 cmp=0", "return cmp=0"}},
      {"7.0(3)", "7.0(3)", 0, 0, {"tok1=3 tok2=3 cmp=0", "return cmp=0"}},
      {"7.0(10)", "7.0(9)", -1, 0, {"tok1=10 tok2=9 cmp=0", "return cmp=-1"}},
      {"7.0(3a)", "7.0(3)", 1, 0, {"tok1=3a tok2=3 cmp=0", "return cmp=1"}},
      {"7.0(3)", "7.0(3a)", -1, 0, {"tok1=3 tok2=3a cmp=0", "return cmp=-1"}},
      {"7.0(3a)", "7.0(3b)", -1, 0, {"tok1=3a tok2=3b cmp=0", "return cmp=-1"}},
      {"7.0(3ab)", "7.0(3ac)", 0, 0, {"tok1=3ab tok2=3ac cmp=0", "return cmp=0"}},
      {"7.0", "7.0(1)", 0, 0, {"tok1=(none) tok2=1 cmp=0"}},
      {"7", "7", 0, 0, {"tok1=(none) tok2=(none) cmp=0"}},
      {"U6.1(2)", "5.1(2)", -1, 0, {"tok1=U6 tok2=5 cmp=-1", "return cmp=-1"}},
      {"..7.0((3", "7.0(2)", 1, 0, {"tok1=3 tok2=2 cmp=0", "return cmp=1"}},
      // Only the first 15 characters count.
      {"7.0(3)I7(1)abcd9", "7.0(3)I7(1)abcd1", 0, 0, {"tok1=3 tok2=3 cmp=0", "return cmp=0"}},
      {"1.2.345678901234567", "1.2.345678901239", 0, 0, {"tok1=34567890123 tok2=34567890123 cmp=0", "return cmp=0"}},
      {"", "7.0(3)", 0, 1, {}},
      {"().I", "7.0(3)", 0, 1, {}},
      {"7.0(3)", "", 0, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    // Entries of the previous case would otherwise be counted with this one's.
    unlink(debug_log_path().c_str());
    // Neither 0 nor 1, so the check below also proves that the call stores a 0 for valid input.
    uint32_t invalid = 7;
    EXPECT_EQ(srg_compare_versions(c.a, c.b, &invalid), c.result);
    EXPECT_EQ(invalid, c.invalid);
    EXPECT_EQ(debug_messages(), c.entries);
  }
}

// Numeric tokens beyond the int range count as INT_MAX or INT_MIN, on
// either word size: atoi alone would saturate on i386 but keep the low 32
// bits on x86_64.
TEST(CompareVersions, BigTokensClampToTheIntRange) {
  // The low 32 bits of 4294967297 are 1, which would tie with "1.0(1)"; clamped, it is INT_MAX and
  // wins. 2147483648 clamps to the same value as 2147483647, so that row goes on to the third
  // field. Some rows omit the closing parenthesis to stay within the 15 characters that count.
  const CompareCase cases[] = {
      {"4294967297.0(1)", "1.0(1)", 1, 0, {"tok1=4294967297 tok2=1 cmp=1", "return cmp=1"}},
      {"4294967296.0(1)", "0.0(1)", 1, 0, {"tok1=4294967296 tok2=0 cmp=1", "return cmp=1"}},
      {"2147483648.0(1)", "2147483647.0(1)", 0, 0, {"tok1=1 tok2=1 cmp=0", "return cmp=0"}},
      {"+2147483648.0(2", "2147483647.0(1)", 1, 0, {"tok1=2 tok2=1 cmp=0", "return cmp=1"}},
      {"2147483647.0(1)", "2147483646.0(1)", 1, 0, {"tok1=2147483647 tok2=2147483646 cmp=1", "return cmp=1"}},
      {"-2147483649.0(1", "-2147483648.0(1", 0, 0, {"tok1=1 tok2=1 cmp=0", "return cmp=0"}},
      {"-4294967295.0(1", "1.0(1)", -1, 0, {"tok1=-4294967295 tok2=1 cmp=-1", "return cmp=-1"}},
      {"7.4294967296(1)", "7.0(1)", 1, 0, {"tok1=4294967296 tok2=0 cmp=1", "return cmp=1"}},
      {"7.999999999999(", "7.2147483647(1)", 0, 0, {"tok1=(none) tok2=1 cmp=0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    unlink(debug_log_path().c_str());
    uint32_t invalid = 7;
    EXPECT_EQ(srg_compare_versions(c.a, c.b, &invalid), c.result);
    EXPECT_EQ(invalid, c.invalid);
    EXPECT_EQ(debug_messages(), c.entries);
    // Swapping the arguments must flip the sign. This runs after the log was checked, since it may
    // add entries of its own; the next case removes them.
    EXPECT_EQ(srg_compare_versions(c.b, c.a, &invalid), -c.result);
  }
}

// A null on either side is reported as invalid, with result 0, before anything is logged: not even
// the file appears.
TEST(CompareVersions, NullArguments) {
  uint32_t invalid = 0;
  EXPECT_EQ(srg_compare_versions(nullptr, "7.0(3)", &invalid), 0);
  EXPECT_EQ(invalid, 1u);
  invalid = 0;
  EXPECT_EQ(srg_compare_versions("7.0(3)", nullptr, &invalid), 0);
  EXPECT_EQ(invalid, 1u);
  EXPECT_FALSE(exists(debug_log_path()));
}

STARTCFG_SWITCH(DebugLog);

// The year of the local time `t`.
std::string year_of(time_t t) {
  // tm_year counts from 1900, so 124 becomes "2024".
  tm local{};
  localtime_r(&t, &local);
  return std::to_string(local.tm_year + 1900);
}

TEST(DebugLog, HeaderThenTheFormattedMessage) {
  const time_t before = time(nullptr);
  startcfg::srg_debug_log("value %d and %s", 42, "text");
  const time_t after = time(nullptr);
  const std::string text = read_file(debug_log_path());
  const auto lf = text.find('\n');
  ASSERT_NE(lf, std::string::npos);
  const std::string header = text.substr(0, lf);
  EXPECT_TRUE(is_header(header)) << header;
  // Comparing the whole rest of the file shows that the logger adds the newline itself and writes
  // one entry per call.
  EXPECT_EQ(text.substr(lf + 1), "value 42 and text\n");
  // The date part is asctime's: the current year closes the header (the
  // year before or after the call, should the year turn meanwhile).
  const std::string year = header.substr(header.size() - 5, 4);
  EXPECT_TRUE(year == year_of(before) || year == year_of(after)) << header;
}

TEST(DebugLog, EachProcessHasItsOwnFile) {
  const pid_t child = fork();
  if (child == 0) {
    startcfg::srg_debug_log("from the child");
    // Leaves without running the exit handlers and buffered output the child inherited from the
    // test program.
    _exit(0);
  }
  int st;
  // The child's file is complete only once the child has ended.
  waitpid(child, &st, 0);
  const std::string text = read_file("/logflash/debug_logs/srg." + std::to_string(child) + ".log");
  EXPECT_EQ(text.substr(text.find('\n') + 1), "from the child\n");
  EXPECT_FALSE(exists(debug_log_path()));
}

class Compatibility : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(startcfg_init_all_slots(), 0u);
    // Makes slot 1 the current one, so the tests can use slot 0 as the slot that must not be read.
    ASSERT_EQ(startcfg_stamp(1, 1), 0u);
    unlink(debug_log_path().c_str());
  }
};

STARTCFG_SWITCH(Compatibility);

TEST_F(Compatibility, CurrentSlotsSrgFile) {
  write_file("/mnt/cfg/1/ascii/srg.sro", "6.2(1)\nmore\n");
  // A decoy: reading the wrong slot would yield 9.9(9).
  write_file("/mnt/cfg/0/ascii/srg.sro", "9.9(9)\n");
  char stored[32] = "x", running[32] = "y";
  // Only the first line of the stored file counts as the version. The check returns 0 although
  // 6.2(1) is older than 7.0(3)I7(1): the order is logged but does not fail this call.
  EXPECT_EQ(startup_config_mdp_is_compatible(stored, running), 0u);
  EXPECT_STREQ(stored, "6.2(1)");
  EXPECT_STREQ(running, "7.0(3)I7(1)");
  EXPECT_EQ(debug_messages(), (std::vector<std::string>{"/mnt/cfg/1/ascii/srg.sro", "6.2(1)", "7.0(3)I7(1)",
                                                        "tok1=6 tok2=7 cmp=-1", "return cmp=-1"}));
  unlink(debug_log_path().c_str());
  // Null buffers merely drop the copies; the same five messages are logged.
  EXPECT_EQ(startup_config_mdp_is_compatible(nullptr, nullptr), 0u);
  EXPECT_EQ(debug_messages().size(), 5u);
}

TEST_F(Compatibility, MissingSrgFileTouchesNoBuffer) {
  write_file("/mnt/cfg/0/ascii/srg.sro", "9.9(9)\n");  // slot 0 is not current
  char stored[32] = "keep", running[32] = "keep";
  EXPECT_EQ(startup_config_mdp_is_compatible(stored, running), 1u);
  EXPECT_STREQ(stored, "keep");
  EXPECT_STREQ(running, "keep");
  // The path is logged even though the file is missing, and nothing follows it because there is no
  // version to compare.
  EXPECT_EQ(debug_messages(), std::vector<std::string>{"/mnt/cfg/1/ascii/srg.sro"});
}

TEST_F(Compatibility, NoCurrentSlot) {
  // Without a label in either slot none is current, and the log gets a fixed text in place of a
  // path.
  ASSERT_EQ(shell("rm /mnt/cfg/*/cfglabel.sysmgr"), 0);
  EXPECT_EQ(startup_config_mdp_is_compatible(nullptr, nullptr), 1u);
  EXPECT_EQ(debug_messages(), std::vector<std::string>{"(no current slot)"});
}

TEST_F(Compatibility, LongAndPercentVersionsAreText) {
  // Forty characters for a buffer of 32: 31 are kept, plus the terminator.
  write_file("/mnt/cfg/1/ascii/srg.sro", std::string(40, '7') + "\n");
  // The percent signs must reach the log as an argument; used as a format, %s and %n would access
  // arguments that do not exist.
  write_file("/velt/etc/srg.sro", "7.0(%s%n%d)\n");
  char stored[32], running[32];
  EXPECT_EQ(startup_config_mdp_is_compatible(stored, running), 0u);
  EXPECT_EQ(std::string(stored), std::string(31, '7'));
  EXPECT_STREQ(running, "7.0(%s%n%d)");
  const auto messages = debug_messages();
  // Guards the indexing below. The comparison's own entries after the third are left unchecked.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[1], std::string(31, '7'));
  EXPECT_EQ(messages[2], "7.0(%s%n%d)");
}

}  // namespace
