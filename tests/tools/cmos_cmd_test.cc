// SPDX-License-Identifier: LGPL-2.1-or-later
// cmos get/set/restore with their read-back, and the question and dry run
// of the commands that remove or overwrite configuration (highest VDC 2).
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "json.h"
#include "switch_settings.h"
#include "test_support.h"
#include "tool_run.h"

namespace {

using testing_support::capture;
using testing_support::cmos_bytes;
using testing_support::contains;
using testing_support::exists;
using testing_support::parse_json;
using testing_support::read_file;
using testing_support::set_cmos_bytes;
using testing_support::shell;
using testing_support::tool;
using testing_support::ToolRun;
using testing_support::write_file;

// Runs the command-line tool as a separate process and checks its exit code, its text and the
// bytes left in the simulated CMOS. sample_cmos() stores known values, which kSampleGet spells
// out, and saved_configuration() builds slots and staging around them; world() texts taken before
// and after a command show whether it changed anything. Fault makes the device misbehave for a
// scope. The first suite covers reading, writing and restoring values, the second the dry runs and
// the confirmation question, for which at_terminal() supplies a pseudo-terminal.
const std::string kStaging = "/var/sysmgr/startup-cfg";
const char* const kSnapshot = "/var/sysmgr/startup-cfg/bin/cmos-snapshot";

// Keeps a fault rule in /sim/cmos-fault for the life of the object. The destructor empties the
// file instead of putting an earlier rule back, so the end of an inner Fault also ends the outer
// one's effect.
struct Fault {
  explicit Fault(const char* kind) { write_file("/sim/cmos-fault", kind); }
  ~Fault() { write_file("/sim/cmos-fault", ""); }
};

void sample_cmos() {
  set_cmos_bytes(5, std::string("\x09\xFF", 2));
  set_cmos_bytes(1, "\x0A\x01\x02\x03");
  // The explicit length keeps the final zero byte; built from the bare literal, the string would
  // stop after three bytes and the mask's last byte would not be written.
  set_cmos_bytes(2, std::string("\xFF\xFF\xFF\x00", 4));
  set_cmos_bytes(3, "\x0A\x01\x02\x01");
  // One signed byte: 0xC8 is 200, and 200 - 256 = -56, the MODEM_TAG value in kSampleGet.
  set_cmos_bytes(228, "\xC8");
  set_cmos_bytes(10, "\x03");
}

// What "cmos get" must print after sample_cmos(), which stores its values in this same order. The
// two must be changed together; 0x09 0xFF, for example, reads as "9 -1".
const char* const kSampleGet =
    "CONSOLE_TAG=9 -1\nMGMT_IP_TAG=10.1.2.3\nMGMT_MASK_TAG=255.255.255.0\nMGMT_GW_TAG=10.1.2.1\n"
    "MODEM_TAG=-56\nBOOTMODE_TAG=3\n";

// Slots, staging and CMOS, each file by content: equal texts mean nothing
// was changed.
std::string world() {
  // The first listing carries type, mode, size and modification time, so a file rewritten with the
  // same bytes shows up as well, and so does an empty directory that comes or goes. Sorting
  // removes the dependence on the order in which find meets the entries.
  return capture(
             "cd / && find mnt/cfg var/sysmgr/startup-cfg mnt/pss -printf '%p %y %m %s %T@\\n' | LC_ALL=C sort && "
             "find mnt/cfg var/sysmgr/startup-cfg mnt/pss -type f -exec md5sum {} + | LC_ALL=C sort") +
         capture("md5sum /sim/cmos");
}

// A configuration saved into slot 0 (current), staging holding it, a
// boot-variable file and the management directory.
void saved_configuration() {
  // A failed ASSERT_ returns from this helper alone: the failure is recorded, but the calling case
  // goes on.
  ASSERT_EQ(tool("init").code, 0);
  // Puts something into each of ascii, bin, boot and debug, and into VDC 2's ascii, while VDC 2's
  // bin gets nothing here. The dry-run case relies on both: it expects these names to be listed
  // and "binary --vdc 2" to be empty.
  ASSERT_EQ(shell("cd " + kStaging +
                  " && echo 'hostname sw1' > ascii/system.cfg && echo '7.0(3)I7(1)' > ascii/srg.sro && "
                  "echo state > bin/state.bin && echo image > boot/kickstart && mkdir debug/cores && "
                  "echo core > debug/cores/1 && echo 'hostname v2' > vdc_2/ascii/system.cfg"),
            0);
  sample_cmos();
  ASSERT_EQ(tool("save").code, 0);  // slot 0
  // The boot-variable file goes into slot 1, not the slot just saved: the dry run of "erase boot"
  // must name it there too.
  ASSERT_EQ(shell("touch /mnt/cfg/1/bin/bootvar_cfg_sav.1 && mkdir -p /mnt/pss/mgmt_config"), 0);
}

// Every suite needs exactly one such statement; switches_stated() in test_main.cc ends the program
// with 1 when a suite has none or has two.
STARTCFG_SWITCH(CmosCmd, "--max-vdc 2");

TEST(CmosCmd, GetEveryTagOneTagOrTheValueAlone) {
  sample_cmos();
  ToolRun r = tool("cmos get");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kSampleGet);
  EXPECT_EQ(tool("cmos get MGMT_GW_TAG").out, "MGMT_GW_TAG=10.1.2.1\n");
  EXPECT_EQ(tool("cmos get -n CONSOLE_TAG").out, "9 -1\n");
  const auto j = parse_json(tool("cmos get --json").out);
  EXPECT_EQ(j["MODEM_TAG"].string, "-56");
  EXPECT_EQ(j.object.size(), 6u);

  const struct {
    const char* args;
    const char* err;
  } usage[] = {
      {"cmos get NO_TAG",
       "unknown CMOS tag 'NO_TAG' (known tags: CONSOLE_TAG, MGMT_IP_TAG, MGMT_MASK_TAG, MGMT_GW_TAG, MODEM_TAG, "
       "BOOTMODE_TAG)"},
      {"cmos get mgmt_ip_tag", "unknown CMOS tag 'mgmt_ip_tag'"},
      {"cmos get -n", "-n needs a TAG"},
      {"cmos get MODEM_TAG BOOTMODE_TAG", "unexpected argument 'BOOTMODE_TAG'"},
  };
  // Usage errors must end with 2, unlike failed reads, which end with 1, and must leave standard
  // output empty. The tag in lower case shows that names are matched with regard to case.
  for (const auto& u : usage) {
    r = tool(u.args);
    EXPECT_EQ(r.code, 2) << u.args;
    EXPECT_TRUE(contains(r.err, u.err)) << u.args << ": " << r.err;
    EXPECT_EQ(r.out, "") << u.args;
  }
}

// One unreadable value must not hide the others: the readable ones are still printed, the failed
// one is named on standard error, and the exit code is 1.
TEST(CmosCmd, AnUnreadableValueIsNamedAndFails) {
  sample_cmos();
  // A short read of two bytes: the one-byte and two-byte values come whole,
  // the addresses do not.
  Fault short_read("short-read 2");
  ToolRun r = tool("cmos get");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "CONSOLE_TAG=9 -1\nMODEM_TAG=-56\nBOOTMODE_TAG=3\n");
  EXPECT_TRUE(contains(r.err, "cmos get: MGMT_IP_TAG: unable to read the CMOS value: STARTCFG_ERR_CMOS (0x401E000F)"))
      << r.err;
  r = tool("cmos get -n MGMT_MASK_TAG");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  r = tool("cmos get --json");
  EXPECT_EQ(r.code, 1);
  const auto j = parse_json(r.out);
  // JSON keeps the key of an unreadable tag with a null value, where the text form leaves its line
  // out.
  EXPECT_EQ(j["MGMT_IP_TAG"].kind, testing_support::Json::Null);
  EXPECT_EQ(j["CONSOLE_TAG"].string, "9 -1");
  // The other commands that show the values say so too, never "0.0.0.0".
  r = tool("cmos show");
  EXPECT_TRUE(contains(r.out, "MGMT_IP_TAG    unreadable\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "MODEM_TAG      -56\n")) << r.out;
  r = tool("status");
  EXPECT_TRUE(contains(r.out, "  MGMT_GW_TAG    unreadable\n")) << r.out;
  {
    // This rule overwrites "short-read 2" in the fault file. A read that fails outright is
    // reported as STARTCFG_ERR_SYS, a short one as STARTCFG_ERR_CMOS. After the block no fault is
    // set at all.
    Fault failed("read");
    r = tool("cmos get -n BOOTMODE_TAG");
  }
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "BOOTMODE_TAG: unable to read the CMOS value: STARTCFG_ERR_SYS (0x801E0005)")) << r.err;
}

TEST(CmosCmd, SetWritesAValueOfEachTagAndReadsItBack) {
  // Each row pairs the arguments with the CMOS type and the exact bytes expected there. Negative
  // numbers are stored in two's complement: -5 becomes 256 - 5 = 251, which is 0xFB. CONSOLE_TAG
  // takes its two numbers as one quoted word or as two words.
  const struct {
    const char* args;
    int type;
    std::string stored;
  } cases[] = {
      {"CONSOLE_TAG '5 -2'", 5, std::string("\x05\xFE", 2)},
      {"CONSOLE_TAG -128 127", 5, std::string("\x80\x7F", 2)},  // two words
      {"MGMT_IP_TAG 192.168.0.10", 1, std::string("\xC0\xA8\x00\x0A", 4)},
      {"MGMT_MASK_TAG 255.255.240.0", 2, std::string("\xFF\xFF\xF0\x00", 4)},
      {"MGMT_GW_TAG 0.0.0.0", 3, std::string(4, '\0')},
      {"MODEM_TAG -5", 228, "\xFB"},
      {"BOOTMODE_TAG 255", 10, "\xFF"},
  };
  for (const auto& c : cases) {
    // Fills the place with 0x55, a byte that none of the expected values contains, so that a
    // command that wrote nothing cannot pass, not even for 0.0.0.0.
    set_cmos_bytes(c.type, std::string(c.stored.size(), '\x55'));
    const ToolRun r = tool(std::string("cmos set ") + c.args);
    EXPECT_EQ(r.code, 0) << c.args << ": " << r.err;
    EXPECT_TRUE(contains(r.out, "written into CMOS and read back")) << c.args;
    EXPECT_EQ(cmos_bytes(c.type, c.stored.size()), c.stored) << c.args;
  }
}

TEST(CmosCmd, SetRefusesAValueNotInItsTagsForm) {
  // Besides values out of range, the table holds spellings that a lenient parser would take:
  // leading zeros, hexadecimal, "-0", "+1", a doubled space, and masks whose one bits are not
  // contiguous from the left.
  const struct {
    const char* tag;
    std::vector<const char*> values;
    const char* form;
  } cases[] = {
      {"MGMT_IP_TAG", {"300.1.1.1", "10.1.2", "010.1.2.3", "0x0a.1.2.3", "10.1.2.3.4", "host"}, "an IPv4 address"},
      {"MGMT_GW_TAG", {"1.2.3.4/24", "''"}, "an IPv4 address"},
      {"MGMT_MASK_TAG", {"255.0.255.0", "255.255.255.1", "0.0.0.255"}, "a network mask"},
      {"CONSOLE_TAG", {"5", "128 0", "'5  6'", "'05 6'"}, "two numbers from -128 to 127"},
      {"MODEM_TAG", {"128", "-129", "-0", "+1", "1.5"}, "a number from -128 to 127"},
      {"BOOTMODE_TAG", {"256", "-1", "007", "x"}, "a number from 0 to 255"},
  };
  sample_cmos();
  const std::string before = read_file("/sim/cmos");
  // Emptied after sample_cmos(), so that whatever the log holds at the end comes from the refused
  // commands.
  write_file("/sim/cmos.log", "");
  int ran = 0;
  for (const auto& c : cases) {
    for (const char* v : c.values) {
      const std::string args = std::string("cmos set --yes ") + c.tag + " " + v;
      const ToolRun r = tool(args);
      EXPECT_EQ(r.code, 2) << args;
      std::string shown = v;
      // The single quotes are meant for the shell and are gone when the tool sees the value, so
      // the message shows it without them: "'05 6'" is reported as 05 6, and "''" as an empty
      // text.
      if (shown.front() == '\'') shown = shown.substr(1, shown.size() - 2);
      EXPECT_TRUE(contains(r.err, std::string(c.tag) + ": '" + shown + "' is not a valid value; expected " + c.form))
          << args << ": " << r.err;
      ++ran;
    }
  }
  // The table's values add up: 6 + 2 + 3 + 4 + 5 + 4 = 24. A value added or removed there needs
  // this number changed as well.
  EXPECT_EQ(ran, 24);
  EXPECT_EQ(read_file("/sim/cmos"), before);
  EXPECT_EQ(read_file("/sim/cmos.log"), "") << "a refused value must not reach the device";
  EXPECT_EQ(tool("cmos set NO_TAG 1").code, 2);
  EXPECT_EQ(tool("cmos set MODEM_TAG").code, 2);
}

// Three ways to fail, each with its own message: the write is refused, the read-back is refused,
// or both succeed and the values differ.
TEST(CmosCmd, SetFailsWhenTheWriteFailsOrReadsBackOtherwise) {
  sample_cmos();
  ToolRun r;
  {
    Fault failed("write");
    r = tool("cmos set BOOTMODE_TAG 7");
  }
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "cmos set failed: writing BOOTMODE_TAG=7: STARTCFG_ERR_CMOS (0x401E000F)")) << r.err;
  // Still the 3 from sample_cmos(): the failed write has left the old value in place.
  EXPECT_EQ(cmos_bytes(10, 1), "\x03");
  {
    // A read of zero bytes disturbs only the read-back, so the message must say that the value was
    // written.
    Fault failed("short-read 0");
    r = tool("cmos set BOOTMODE_TAG 7");
  }
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "BOOTMODE_TAG=7 was written, but reading it back failed")) << r.err;
  // Where writes reach no device the library answers success: only the
  // read-back tells.
  write_file("/vmachine", "");
  r = tool("cmos set MGMT_IP_TAG 10.9.9.9");
  // Removed before the results are checked, so that later commands reach the device again.
  ASSERT_EQ(shell("rm /vmachine"), 0);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "cmos set failed: MGMT_IP_TAG reads back as 10.1.2.3 after writing 10.9.9.9")) << r.err;
}

TEST(CmosCmd, RestoreReadsEveryValueBack) {
  ASSERT_EQ(tool("init").code, 0);
  // MGMT_GW_TAG and BOOTMODE_TAG are absent from this snapshot, and the restore must succeed all
  // the same.
  write_file(kSnapshot, "CONSOLE_TAG:1 2\nMGMT_IP_TAG:10.9.8.7\nMGMT_MASK_TAG:255.255.0.0\nMODEM_TAG:4\n");
  ToolRun r = tool("cmos restore");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(cmos_bytes(1, 4), "\x0A\x09\x08\x07");

  // The restore writes what inet_aton makes of the text; the read-back
  // shows it is not what the snapshot says.
  write_file(kSnapshot, "MGMT_IP_TAG:300.1.1.1\nMODEM_TAG:4\n");
  r = tool("cmos restore");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "cmos restore: MGMT_IP_TAG: the snapshot holds '300.1.1.1', CMOS now holds '0.0.0.0'"))
      << r.err;
  // MODEM_TAG was restored as written, so only the differing tag may be named.
  EXPECT_FALSE(contains(r.err, "MODEM_TAG")) << r.err;

  // The later line of a tag decides, as in the restore.
  write_file(kSnapshot, "BOOTMODE_TAG:9\nBOOTMODE_TAG:5\n");
  EXPECT_EQ(tool("cmos restore").code, 0);

  // The steps build on each other: the restore above left BOOTMODE_TAG at 5, so with writes
  // failing the report must set the snapshot's 6 against that 5.
  write_file(kSnapshot, "MGMT_IP_TAG:10.1.1.1\nBOOTMODE_TAG:6\n");
  {
    Fault failed("write");
    r = tool("cmos restore");
  }
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "CMOS restore failed: STARTCFG_ERR_CMOS")) << r.err;
  EXPECT_TRUE(contains(r.err, "BOOTMODE_TAG: the snapshot holds '6', CMOS now holds '5'")) << r.err;

  write_file("/vmachine", "");
  r = tool("cmos restore");
  ASSERT_EQ(shell("rm /vmachine"), 0);
  EXPECT_EQ(r.code, 1) << "writes that reach no device";
  EXPECT_TRUE(contains(r.err, "MGMT_IP_TAG: the snapshot holds '10.1.1.1', CMOS now holds '0.0.0.0' (/vmachine exists"))
      << r.err;
}

// A load restores the slot's snapshot and reads it back the same way.
TEST(CmosCmd, LoadReadsTheRestoredValuesBack) {
  ASSERT_EQ(tool("init").code, 0);
  write_file(kSnapshot, "MGMT_IP_TAG:300.1.1.1\nMODEM_TAG:4\n");
  // With --no-cmos the hand-written snapshot goes into the slot as it is, which is how the
  // impossible address reaches the load.
  ASSERT_EQ(tool("save --no-cmos").code, 0);
  ToolRun r = tool("load");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "load: MGMT_IP_TAG: the snapshot holds '300.1.1.1', CMOS now holds '0.0.0.0'")) << r.err;
  EXPECT_TRUE(contains(r.err, "load failed: CMOS differs from /var/sysmgr/startup-cfg/bin/cmos-snapshot")) << r.err;

  write_file(kSnapshot, "MGMT_IP_TAG:10.4.4.4\nMODEM_TAG:4\n");
  ASSERT_EQ(tool("save --no-cmos").code, 0);
  r = tool("load");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "CMOS boot parameters restored from the snapshot and read back\n")) << r.out;
  EXPECT_EQ(cmos_bytes(1, 4), "\x0A\x04\x04\x04");
}

STARTCFG_SWITCH(ConfirmCmd, "--max-vdc 2");

TEST(ConfirmCmd, DryRunNamesWhatWouldGoAndChangesNothing) {
  saved_configuration();
  const struct {
    const char* args;
    std::vector<std::string> named;
  } cases[] = {
      {"erase --both --dry-run all",
       {"erase all on flash and in staging (vdc all) would remove:\n", "  /mnt/cfg/0/ascii/ascii_cfg.tar.gz\n",
        "  /mnt/cfg/0/vdc_2/ascii/ascii_cfg.tar.gz\n", "  /var/sysmgr/startup-cfg/ascii/system.cfg\n",
        "  /var/sysmgr/startup-cfg/debug/cores/\n", "  /var/sysmgr/startup-cfg/vdc_2/ascii/system.cfg\n"}},
      {"erase --dry-run boot --vdc 1",
       {"  /mnt/cfg/0/boot/kickstart\n", "  /mnt/cfg/1/bin/bootvar_cfg_sav.1\n", "  /mnt/pss/mgmt_config/\n",
        "now MGMT_IP_TAG=10.1.2.3, MGMT_MASK_TAG=255.255.255.0, MGMT_GW_TAG=10.1.2.1, BOOTMODE_TAG=3 "
        "(to 0.0.0.0, 255.255.255.0, 0.0.0.0, 0)\n"}},
      {"erase --staging --dry-run binary --vdc 2", {"  nothing: those categories are empty\n"}},
      {"mirror --dry-run 1",
       {"slot 0 (/mnt/cfg/0) would be emptied and replaced by a copy of slot 1", "  /mnt/cfg/0/cfglabel.sysmgr\n",
        "  /mnt/cfg/0/vdc_2/ascii/ascii_cfg.tar.gz\n"}},
      {"save --force --dry-run",
       {"would be written into slot 1 (/mnt/cfg/1)", "(vdc 1, 2)", "--force: also when staging was not loaded"}},
      {"save --dry-run", {"would be written into slot 1 (/mnt/cfg/1)", "a refused save changes nothing"}},
      {"cmos set --dry-run MGMT_IP_TAG 10.9.9.9", {"cmos set: MGMT_IP_TAG would change from 10.1.2.3 to 10.9.9.9\n"}},
  };
  // Taken once for all rows: since each must leave the world equal to it, every row starts from
  // the same state, and a row's expected names do not depend on those before it.
  const std::string before = world();
  for (const auto& c : cases) {
    const ToolRun r = tool(c.args);
    EXPECT_EQ(r.code, 0) << c.args << ": " << r.err;
    for (const auto& n : c.named) EXPECT_TRUE(contains(r.out, n)) << c.args << " does not name " << n << ":\n" << r.out;
    EXPECT_TRUE(contains(r.out, "dry run: nothing was changed\n")) << c.args;
    EXPECT_EQ(world(), before) << c.args << " changed something";
  }
  EXPECT_FALSE(contains(tool("erase --dry-run all").out, "/var/sysmgr")) << "flash alone: staging is not erased";
}

// The tool with a pseudo-terminal as standard input, output and error, the
// answer typed once the question is on the terminal (so that its echo
// follows the question, whatever the machine's speed); what it wrote, echo
// included.
ToolRun at_terminal(const std::string& args, const std::string& answer) {
  int master = -1;
  // forkpty makes the new terminal the child's standard input, output and error. Both output
  // streams therefore arrive mixed in one text, and the result's err stays empty unless this
  // helper itself fails.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    alarm(60);  // a question nobody answers ends the tool, not the suite
    // The shell splits the arguments and handles quotes in them. execl returns only on failure,
    // which then shows as exit code 127.
    execl("/bin/sh", "sh", "-c", (std::string(STARTCFG_TOOL) + " " + args).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return {-1, "", "forkpty failed"};
  // An empty answer means that no question is expected and nothing will be typed.
  bool typed = answer.empty();
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      // Searches all the text so far, not just the last piece, because the question can arrive
      // split over two reads. The flag makes sure the answer is typed once.
      if (!typed && contains(out, "[y/N] ")) {
        typed = true;
        if (write(master, answer.data(), answer.size()) < 0) return {-1, "", "write failed"};
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO once the tool has ended
  }
  close(master);
  int st = 0;
  // Collects the child after its output has been drained; an end by a signal, such as the alarm's,
  // is answered as -1.
  waitpid(pid, &st, 0);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out, ""};
}

TEST(ConfirmCmd, AtATerminalEachAsksAndOnlyYesGoesAhead) {
  saved_configuration();
  const struct {
    const char* args;
    const char* question;
  } cases[] = {
      {"erase --both all", "Erase all configuration on flash and in staging? [y/N] "},
      {"mirror 0", "Mirror slot 0 onto slot 1? [y/N] "},
      {"save --force", "Save with --force? [y/N] "},
      {"cmos set BOOTMODE_TAG 9", "Write BOOTMODE_TAG=9 into CMOS? [y/N] "},
  };
  const std::string before = world();
  for (const auto& c : cases) {
    // A bare newline leaves the default, which is no; "yess" shows that starting with "yes" is not
    // enough; \x04 is the terminal's end-of-file character, so the tool reads the end of input in
    // place of an answer.
    for (const char* answer : {"n\n", "\n", "yess\n", "\x04"}) {
      const ToolRun r = at_terminal(c.args, answer);
      EXPECT_EQ(r.code, 1) << c.args << " answered '" << answer << "': " << r.out;
      EXPECT_TRUE(contains(r.out, c.question)) << c.args << ": " << r.out;
      EXPECT_TRUE(contains(r.out, ": not confirmed; nothing was changed")) << c.args << ": " << r.out;
      EXPECT_EQ(world(), before) << c.args << " answered '" << answer << "' changed something";
    }
  }
  // The plan comes before the question.
  EXPECT_TRUE(contains(at_terminal("erase --staging binary", "n\n").out,
                       "  /var/sysmgr/startup-cfg/bin/state.bin\r\nErase binary"));

  // From here on commands really change things, and later steps depend on earlier ones: with the
  // debug category erased here, the last erase of this case finds nothing.
  ToolRun r = at_terminal("erase --staging debug", "y\n");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(exists(kStaging + "/debug/cores"));
  r = at_terminal("cmos set BOOTMODE_TAG 9", "yes\n");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(cmos_bytes(10, 1), "\x09");

  // -y: no question.
  r = at_terminal("cmos set -y BOOTMODE_TAG 8", "");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "[y/N]")) << r.out;
  EXPECT_EQ(cmos_bytes(10, 1), "\x08");
  r = at_terminal("mirror --yes 0", "");
  EXPECT_EQ(r.code, 0) << r.out;
  // Slot 0 was the only slot saved so far, so the archive can be in slot 1 only if the mirror has
  // copied it.
  EXPECT_TRUE(exists("/mnt/cfg/1/ascii/ascii_cfg.tar.gz"));
  // A plain save does not ask.
  r = at_terminal("save", "");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "[y/N]")) << r.out;
  // Nothing to erase: no question, nothing changed.
  const std::string unchanged = world();
  r = at_terminal("erase --staging debug", "");
  EXPECT_EQ(r.code, 0) << r.out;
  // The terminal turns each newline the tool writes into a carriage return and a newline, hence
  // the \r\n in the expected text.
  EXPECT_EQ(r.out, "erase debug in staging (vdc all): nothing to erase; nothing was changed\r\n");
  EXPECT_EQ(world(), unchanged);
}

// With /dev/null as standard input the commands go ahead without -y, as scripts need. The empty
// error output of the first one shows that no question was printed there either.
TEST(ConfirmCmd, WithoutATerminalNothingIsAsked) {
  saved_configuration();
  ToolRun r = tool("cmos set BOOTMODE_TAG 9 < /dev/null");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(cmos_bytes(10, 1), "\x09");
  r = tool("erase --staging all < /dev/null");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(contains(r.err, "[y/N]"));
  EXPECT_FALSE(exists(kStaging + "/ascii/system.cfg"));
  EXPECT_EQ(tool("mirror 0 < /dev/null").code, 0);
  EXPECT_EQ(tool("save --force < /dev/null").code, 0);
}

}  // namespace
