// SPDX-License-Identifier: LGPL-2.1-or-later
// The startcfg tool, run as an operator would (highest VDC 2).  The suite
// runs with a tar wrapper, so a case can make tar fail or damage what it
// writes through /sim/fail/tar.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <sstream>
#include <string>

#include "json.h"
#include "startup_config.h"
#include "startup_config_layout.h"
#include "switch_settings.h"
#include "test_support.h"
#include "tool_run.h"

namespace {

using testing_support::capture;
using testing_support::cmos_bytes;
using testing_support::contains;
using testing_support::exists;
using testing_support::read_file;
using testing_support::set_cmos_bytes;
using testing_support::set_tool_rule;
using testing_support::shell;
using testing_support::tool;
using testing_support::ToolRun;
using testing_support::tree_digest;
using testing_support::write_file;

// The staging tree. VDC 1's categories (ascii, bin, boot and so on) lie directly below it and VDC
// 2's lie below its vdc_2 directory, so ascii/system.cfg and vdc_2/ascii/system.cfg are the same
// file of two VDCs.
const std::string kStaging = "/var/sysmgr/startup-cfg";
// The library's fault for a recorded file whose bytes are not those its
// save wrote.
const std::string kNotAsSaved = "its content differs from its record's (SHA-256)";

// The fallback the tool words for a load that finds slot 1, the current
// slot, damaged by `fault` and loads slot 0, whose trees the damage left
// `intact`.
std::string fell_back(const std::string& fault, const std::string& intact) {
  // The slot numbers are fixed in the text, so it fits a case only while slot 1 is current and
  // slot 0 is the one to fall back to: two saves on a new switch, which write slot 0 and then slot
  // 1. Both arguments go in word for word, and callers compare the result with the whole of
  // standard error.
  return "load: slot 1, the current slot, failed verification: " + fault +
         "; loaded slot 0 instead and made it current; slot 1 still holds intact: " + intact +
         "; 'startcfg archive zip --slot 1 ARCHIVE' copies it out before the next save writes over it\n";
}
// What verify says comes next for slot 1, the current slot, damaged while
// slot 0 is sound.
const std::string kFallsBackToSlot0 =
    "'startcfg load' falls back to slot 0 and makes it current, and the next save then writes over slot 1 (a save "
    "before that load mirrors slot 0 onto it first); 'startcfg archive zip --slot 1 ARCHIVE' copies out what it "
    "holds before then\n";

// Runs the tool with the simulated switch damaging `file` at the next
// stamp of a slot's VDC-1 label: after a save has written its record, as
// flash that did not keep what it was given would show.
ToolRun tool_damaging_at_stamp(const std::string& args, const std::string& file) {
  // The tool inherits the variable from this process. It is taken out again as soon as the run
  // ends, because every later tool() of the same case would inherit it too and have its own save
  // damaged.
  setenv("SIM_DAMAGE_AT_STAMP", file.c_str(), 1);
  ToolRun r = tool(args);
  unsetenv("SIM_DAMAGE_AT_STAMP");
  return r;
}

// The option is passed as its bare name, since the tool's message leaves the value out: both
// "--slot 5" and "--slot 1 --dry-run" are answered with "--slot cannot be honoured", and "--vdc=2"
// with "--vdc cannot be honoured".
std::string save_writes_every_vdc(const std::string& option) {
  return option +
         " cannot be honoured: a save always saves every VDC into the next slot, so that the current slot "
         "stays whole until the new one is";
}

// True when another process holds a lockf lock on `path`.
bool locked_elsewhere(const std::string& path) {
  // lockf wants a descriptor open for writing, hence O_RDWR for a mere question. There is no
  // O_CREAT: a lock file that does not exist makes open fail and counts as not locked, and asking
  // leaves nothing behind.
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // F_TEST takes no lock. It answers 0 when the range is free or held by this very process and -1
  // when another one holds it, so the question only makes sense about locks held by other
  // processes. Length 0 reaches from the offset, here the start, to the end of the file and
  // beyond.
  const bool held = lockf(fd, F_TEST, 0) != 0;
  close(fd);
  return held;
}

// The member names of an archive, one a line, as the real tar lists them.
std::string members(const std::string& archive) { return capture("/sim/real/tar tf " + archive + " | LC_ALL=C sort"); }

// A sample configuration in staging for both VDCs, and CMOS values.
void sample_configuration() {
  // Most cases start here, and several lean on details of it: VDC 1 has files in ascii, bin and
  // boot, while VDC 2 has only ascii/system.cfg. That is why presence answers "binary
  // configuration absent" for VDC 2, and why a system.cfg in both VDCs can show which of them an
  // erase reached.
  ASSERT_EQ(tool("init").code, 0);
  ASSERT_EQ(
      shell("cd " + kStaging + " && echo 'hostname sw1' > ascii/system.cfg && echo '7.0(3)I7(1)' > ascii/srg.sro && " +
            testing_support::seeded_bytes(5000, 1) +
            " > bin/state.bin && echo image > boot/kickstart && "
            "echo 'hostname v2' > vdc_2/ascii/system.cfg"),
      0);
  testing_support::set_cmos_bytes(1, "\x0A\x01\x02\x03");
  testing_support::set_cmos_bytes(10, "\x02");
}

// The help case walks this list: each name must start a line of the general help, and must give
// the same text through "NAME --help" and "help NAME". A command added here needs a usage text
// with an "Exit status:" part that begins with 0.
const char* const kCommands[] = {"status", "load",  "save",    "confirm", "erase",   "mirror",   "init", "verify",
                                 "cmos",   "files", "archive", "version", "mounted", "presence", "lock", "help"};

// With 2 as the highest VDC, 3 is the lowest number that --vdc has to refuse, which the usage
// table below relies on. The tar wrapper is what lets set_tool_rule("tar", ...) make a save fail.
STARTCFG_SWITCH(Tool, "--max-vdc 2 --wrap tar");

TEST(Tool, HelpAndUsageErrors) {
  ToolRun r = tool("--help");
  EXPECT_EQ(r.code, 0);
  for (const char* c : kCommands) {
    // The newline and two spaces tie the name to the start of an indented line, so a command that
    // is merely mentioned in another one's description does not pass for listed.
    EXPECT_TRUE(contains(r.out, std::string("\n  ") + c)) << c << " missing from --help";
    const ToolRun h = tool(std::string(c) + " --help");
    EXPECT_EQ(h.code, 0) << c;
    // rfind with position 0 can match at the very start only, so comparing it with 0 asks "does it
    // begin with this". The same idiom is used for text prefixes further down.
    EXPECT_EQ(h.out.rfind(std::string("Usage: startcfg ") + c, 0), 0u) << c;
    EXPECT_TRUE(contains(h.out, "\nExit status:\n  0")) << c;
    const ToolRun via_help = tool(std::string("help ") + c);
    EXPECT_EQ(via_help.code, 0) << c;
    EXPECT_EQ(via_help.out, h.out) << "help " << c << " is " << c << " --help";
  }
  EXPECT_EQ(tool("cmos show --help").out, tool("cmos --help").out) << "a sub-command's --help is its command's";
  EXPECT_EQ(tool("erase --staging all --help").out, tool("erase --help").out);

  // One line that says what is wrong, then where to read more; nothing on
  // standard output.
  const struct {
    // The command column decides which help the error points to. A fault in a known command's own
    // arguments names that command, as in "startcfg status: unknown option '--bogus'". A fault
    // before a command is recognised, such as a misspelt name or a tool option, has "" and is
    // signed plain "startcfg".
    const char* args;
    const char* command;  // "" for the tool's own options
    std::string message;
  } bad[] = {
      {"bogus", "", "unknown command 'bogus'"},
      {"", "", "missing command"},
      {"--bogus status", "", "unknown option '--bogus'"},
      {"--bogus=1 status", "", "unknown option '--bogus'"},
      {"--log", "", "--log needs a file (or -)"},
      {"status --bogus", "status", "unknown option '--bogus'"},
      {"staus", "", "unknown command 'staus'; did you mean 'status'?"},
      {"virefy", "", "unknown command 'virefy'; did you mean 'verify'?"},
      {"xyzzy", "", "unknown command 'xyzzy'"},
      {"help statu", "help", "unknown command 'statu'; did you mean 'status'?"},
      {"help status lock", "help", "unexpected argument 'lock'"},
      {"status -x", "status", "unknown option '-x'"},
      {"status --json=yes", "status", "--json takes no value"},
      {"status extra", "status", "unexpected argument 'extra'"},
      {"save --slot 5", "save", save_writes_every_vdc("--slot")},
      {"save --slot 1 --dry-run", "save", save_writes_every_vdc("--slot")},
      {"save --vdc=2", "save", save_writes_every_vdc("--vdc")},
      {"load --vdc x", "load", "--vdc must be a number: 'x'"},
      {"load --vdc", "load", "--vdc needs a value"},
      {"erase everything", "erase", "unknown kind of erase 'everything'"},
      {"erase --staging", "erase", "missing what to erase (all, binary, debug or boot)"},
      {"erase all binary", "erase", "unexpected argument 'binary'"},
      {"mirror", "mirror", "missing SLOT"},
      {"mirror --bogus 0", "mirror", "unknown option '--bogus'"},
      {"load --json", "load", "unknown option '--json'"},
      {"cmos show extra", "cmos", "unexpected argument 'extra'"},
      {"archive zip --slot 0 --staging /tmp/a.tgz", "archive", "--slot and --staging exclude each other"},
      {"version compare 1", "version", "missing version B"},
      {"version compare 1 xx 2", "version", "unknown relation 'xx' (lt, le, eq, ne, ge or gt)"},
      {"version compare 1 lt 2 3", "version", "unexpected argument '3'"},
      {"presence --binary --ascii", "presence", "--binary and --ascii exclude each other"},
      {"lock --vdc 1", "lock", "missing COMMAND"},
      {"lock --flash --vdc 1 true", "lock", "--flash and --vdc exclude each other"},
      {"lock --nowait --timeout 1 -- true", "lock", "--nowait and --timeout exclude each other"},
      {"lock --timeout 1.5s true", "lock", "--timeout must be a number of seconds: '1.5s'"},
      {"lock --timeout -1 true", "lock", "--timeout must be a number of seconds: '-1'"},
      {"lock --conflict-exit-code 256 true", "lock", "--conflict-exit-code must be at most 255: '256'"},
      // One rule for a VDC the switch does not have, in every command.
      {"load --vdc 3", "load", "--vdc 3: no such VDC on this switch (the highest is 2; 0 means every VDC)"},
      {"lock --vdc 3 true", "lock", "--vdc 3: no such VDC on this switch (the highest is 2; 0 means every VDC)"},
      {"erase --vdc 3 --yes all", "erase", "--vdc 3: no such VDC on this switch (the highest is 2; 0 means every VDC)"},
      {"presence --vdc 3", "presence", "--vdc 3: no such VDC on this switch (the highest is 2; 0 means every VDC)"},
      {"diff --vdc 3", "diff", "--vdc 3: no such VDC on this switch (the highest is 2; 0 means every VDC)"},
      {"cmos restore --vdc 3", "cmos", "--vdc 3: no such VDC on this switch (the highest is 2; 0 means every VDC)"},
      {"files restore --vdc 3", "files", "--vdc 3: no such VDC on this switch (the highest is 2; 0 means every VDC)"},
      {"lock -w", "lock", "-w needs a value"},
      {"lock -E 256 true", "lock", "-E must be at most 255: '256'"},
      {"load --no-verify", "load", "--no-verify is no more: 'load --slot N --force' loads a slot as it is"},
      {"load --force", "load", "--force needs --slot N: the start-up load never loads a slot that fails verification"},
      {"load --vdc 2", "load", "--vdc needs --slot N: the start-up load loads every VDC"},
      {"load --slot 0 --strict", "load", "--strict excludes --slot: a slot named is never fallen back from"},
      {"load --slot 0 --force --verify", "load", "--force excludes --verify"},
      {"mirror --force", "mirror", "missing SLOT"},
      {"save --jobs 0", "save", "--jobs must be at least 1"},
  };
  // No case of this table prepares the switch: neither init nor a save has run. A usage error must
  // therefore be found from the words alone, before the tool looks at staging or the slots;
  // otherwise "save --jobs 0" would be refused with status 1 for its absent staging directories
  // instead of 2.
  for (const auto& b : bad) {
    // For "load --vdc x" this gives "startcfg load", and the expected text is "startcfg load:
    // --vdc must be a number: 'x'" followed by "Try 'startcfg load --help'.". For an unknown
    // command it stays "startcfg". The comparison is exact, so a second line of explanation would
    // fail it.
    const std::string who = std::string("startcfg") + (*b.command ? " " : "") + b.command;
    r = tool(b.args);
    EXPECT_EQ(r.code, 2) << b.args;
    EXPECT_EQ(r.err, who + ": " + b.message + "\nTry '" + who + " --help'.\n") << b.args;
    EXPECT_EQ(r.out, "") << b.args;
  }
}

// Options end at the first word that is not an option (or at "--"): what
// follows belongs to the command that `lock` runs, or is a path.
TEST(Tool, OptionsEndAtTheFirstOtherWord) {
  const std::string t = STARTCFG_TOOL;
  const std::string vdc1 = kStaging + "/ascii/system.cfg", vdc2 = kStaging + "/vdc_2/ascii/system.cfg";
  // sample_configuration gives both VDCs a system.cfg, so which of the two is gone afterwards
  // tells which --vdc the erase obeyed, or whether lock kept the option for itself. Both halves
  // are tested: an erase of every VDC would fail the "test -e" half.
  const std::string only_vdc2_erased = "test -e " + vdc1 + " && test ! -e " + vdc2;
  const std::string only_vdc1_erased = "test ! -e " + vdc1 + " && test -e " + vdc2;
  // The members come out sorted by byte value and joined by spaces, with one at the end. For the
  // three paths "etc/kept.conf", "--vdc" and "2" that is "--vdc 2 etc/kept.conf ", because '-'
  // sorts before '2' and '2' before 'e'.
  const std::string kept_files =
      "/sim/real/tar tf " + kStaging + "/linux/linux_files.tar | LC_ALL=C sort | tr '\\n' ' '";
  // The commands differ in where their options stop. erase takes options after its argument as
  // well, so "erase --staging all --vdc 2" spares VDC 1. "files add etc/kept.conf --vdc 2" stores
  // three paths, since after the first path everything is a path. In the presence case, exit
  // status 1 shows that "--vdc 2" went through lock to presence: VDC 1, which presence takes by
  // default, has a binary configuration and would give 0.
  const struct {
    std::string args;
    int code;
    std::string holds;  // a shell condition afterwards
  } cases[] = {
      {"lock " + t + " erase --staging all --vdc 2", 0, only_vdc2_erased},
      {"lock -- " + t + " erase --staging all --vdc 2", 0, only_vdc2_erased},
      {"lock --vdc 2 " + t + " erase --staging all --vdc 1", 0, only_vdc1_erased},
      {"lock --flash " + t + " erase --vdc 2 --staging all", 0, only_vdc2_erased},
      {"lock --nowait " + t + " presence --vdc 2 --binary", 1, "test -e " + vdc1},
      {"lock " + t + " status --help", 0, "grep -q '^Usage: startcfg status' /tmp/out"},
      {"erase --staging all --vdc 2", 0, only_vdc2_erased},
      {"erase --vdc 2 all --staging", 0, only_vdc2_erased},
      {"files add etc/kept.conf --vdc 2", 0, "test \"$(" + kept_files + ")\" = '--vdc 2 etc/kept.conf '"},
      {"files add -- --vdc", 0, "test \"$(" + kept_files + ")\" = '--vdc '"},
  };
  for (const auto& c : cases) {
    sample_configuration();
    // files add fails on a path that does not exist, so files really named "--vdc" and "2" must
    // stand in the root directory for the cases that take these words as paths. The old archive
    // goes first, so that the listing shows what this case stored and nothing from the one before.
    ASSERT_EQ(shell("rm -f " + kStaging +
                    "/linux/linux_files.tar && echo keep > /etc/kept.conf && echo x > /--vdc && "
                    "echo y > /2"),
              0);
    // tool() also leaves the run's standard output in /tmp/out, where the condition of the "status
    // --help" case looks for the usage line.
    const ToolRun r = tool(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << ": " << r.err;
    EXPECT_EQ(shell(c.holds), 0) << c.args << ": " << c.holds << "\n" << r.out << r.err;
  }
}

TEST(Tool, SaveStatusAndJson) {
  sample_configuration();
  ToolRun r = tool("save");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "saved staging (vdc all) into slot 0, now current\n");
  EXPECT_TRUE(contains(read_file(kStaging + "/bin/cmos-snapshot"), "MGMT_IP_TAG:10.1.2.3\n"));
  // The bin archive is made of "." and carries "./" names, while the ascii archive lists bare
  // ones; the expected texts follow each form. The snapshot is in the bin archive because the save
  // writes it into staging's bin directory before it packs that directory.
  EXPECT_TRUE(contains(members("/mnt/cfg/0/bin/bin_cfg.tar.gz"), "./cmos-snapshot\n./state.bin\n"));
  // The listing is compared whole, which shows that srg.sro is not in the ascii archive. It is
  // stored beside it as a plain file, which the next check reads directly.
  EXPECT_EQ(members("/mnt/cfg/0/ascii/ascii_cfg.tar.gz"), "system.cfg\n");
  EXPECT_EQ(read_file("/mnt/cfg/0/ascii/srg.sro"), read_file("/velt/etc/srg.sro")) << "the running version";
  EXPECT_EQ(read_file("/mnt/cfg/0/boot/kickstart"), "image\n");
  EXPECT_EQ(members("/mnt/cfg/0/vdc_2/ascii/ascii_cfg.tar.gz"), "system.cfg\n");
  r = tool("status --json");
  ASSERT_EQ(r.code, 0);
  const auto j = testing_support::parse_json(r.out);
  EXPECT_EQ(j["current_slot"].number, 0);
  EXPECT_EQ(j["next_slot"].number, 1);
  EXPECT_TRUE(j["partitions_mounted"].boolean);
  // The label files themselves are the reference here, so the loop need not know which labels one
  // save leaves behind. Where a label exists, the JSON must give its modification time in seconds
  // under the VDC's number; where none exists, the key must be absent and not zero. Slot 1 with
  // VDC 2, for example, is /mnt/cfg/1/vdc_2/cfglabel.sysmgr against slots[1].labels["2"].
  for (int s = 0; s < 2; ++s) {
    for (int v = 1; v <= 2; ++v) {
      struct stat st;
      const std::string label = "/mnt/cfg/" + std::to_string(s) + (v == 1 ? "" : "/vdc_2") + "/cfglabel.sysmgr";
      const auto& labels = j["slots"][static_cast<std::size_t>(s)]["labels"].object;
      if (stat(label.c_str(), &st) == 0) {
        ASSERT_TRUE(labels.count(std::to_string(v))) << label;
        EXPECT_EQ(labels.at(std::to_string(v)).number, static_cast<double>(st.st_mtime)) << label;
      } else {
        EXPECT_FALSE(labels.count(std::to_string(v))) << label;
      }
    }
  }
  // Staging counts as valid for a VDC when it carries that VDC's label, the same file name as in a
  // slot, so the JSON is held against the file.
  EXPECT_EQ(j["staging_valid"]["1"].boolean, exists(kStaging + "/cfglabel.sysmgr"));
  EXPECT_EQ(j["cmos"]["MGMT_IP_TAG"].string, "10.1.2.3");
  EXPECT_EQ(j["cmos"]["BOOTMODE_TAG"].string, "2");
  EXPECT_TRUE(j["cmos"]["partition_byte_matches_current"].boolean);

  r = tool("status");
  EXPECT_TRUE(contains(r.out, "current slot: 0\n"));
  EXPECT_TRUE(contains(r.out, "(the current slot's partition)"));
  testing_support::set_cmos_bytes(7, "\x3F");
  EXPECT_TRUE(contains(tool("status").out, "** does not name the current slot's partition"));
}

// --jobs: the same save and load with two jobs as with one; 0 is refused.
TEST(Tool, JobsGiveTheSameSaveAndLoad) {
  sample_configuration();
  // "--log -" sends the library's log to standard error, which makes the steps of a save
  // comparable as text. The snapshot is left out with --no-cmos in every save of this case, so the
  // saves have the same work to do.
  const ToolRun one = tool("--log - save --jobs 1 --no-cmos");
  ASSERT_EQ(one.code, 0) << one.err;
  // Saves into slot 0 from the same state, slot 1 current and both sound:
  // with two jobs and with one.
  ASSERT_EQ(tool("save --jobs 1 --no-cmos").code, 0);
  // Saves alternate between the slots, so the five of this case go to 0, 1, 0, 1, 0. This one and
  // the last both write slot 0 over an earlier save. The very first also wrote slot 0, but with no
  // other slot holding a configuration, so its log is not the one to compare with.
  const ToolRun two = tool("--log - save --jobs 2 --no-cmos");
  ASSERT_EQ(two.code, 0) << two.err;
  ASSERT_EQ(tool("save --jobs 2 --no-cmos").code, 0);
  const ToolRun again = tool("--log - save --jobs 1 --no-cmos");
  ASSERT_EQ(again.code, 0) << again.err;
  // Equal logs mean that two jobs must not change the order in which the library reports its
  // steps, and not only that the same files result.
  EXPECT_EQ(two.err, again.err) << "the same log";
  EXPECT_TRUE(contains(two.err, "startcfg_guarded_save: Invoked with flags 0x2\n")) << two.err;
  EXPECT_EQ(two.out, "") << "the library's log instead of the summaries";
  // The listing is complete: no cmos-snapshot appears, as --no-cmos asked. An archive made with
  // the snapshot would have "./cmos-snapshot" between the two names.
  EXPECT_EQ(members("/mnt/cfg/0/bin/bin_cfg.tar.gz"), "./\n./state.bin\n");
  ASSERT_EQ(shell("rm -rf " + kStaging + "/ascii/system.cfg"), 0);
  // The current slot is slot 0 after the fifth save. The file removed just before can only come
  // back from its ascii archive, so its content shows that the load with several jobs really
  // unpacked it.
  EXPECT_EQ(tool("load --jobs 3 --no-cmos").code, 0);
  EXPECT_EQ(read_file(kStaging + "/ascii/system.cfg"), "hostname sw1\n");
  const ToolRun zero = tool("save --jobs 0");
  EXPECT_EQ(zero.code, 2);
  EXPECT_TRUE(contains(zero.err, "--jobs must be at least 1")) << zero.err;
}

TEST(Tool, LoadBringsBackStagingAndCmos) {
  sample_configuration();
  ASSERT_EQ(tool("save").code, 0);
  // Taken after the save and not before it, because the save itself changes staging: it writes the
  // CMOS snapshot there.
  const std::string before = testing_support::tree_digest(kStaging);
  // Two kinds of change at once, a directory emptied and a file with other content. The digest
  // after the load equals the earlier one only if the load undoes both.
  ASSERT_EQ(shell("rm -rf " + kStaging + "/ascii/* && echo changed > " + kStaging + "/bin/state.bin"), 0);
  // The string is built by its length: a literal of zero bytes, turned into a std::string, would
  // end at the first of them and be empty.
  testing_support::set_cmos_bytes(1, std::string(4, '\0'));
  const ToolRun r = tool("load");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "loaded slot 0 into staging (vdc all)\nCMOS boot parameters restored from the snapshot and read back\n");
  EXPECT_EQ(testing_support::tree_digest(kStaging), before);
  EXPECT_EQ(testing_support::cmos_bytes(1, 4), "\x0A\x01\x02\x03");

  // Slot 1 holds only the labels the save's stamps gave it: no
  // configuration, so refused; forced, staging comes back empty and
  // valid, and CMOS stays as it is.
  set_cmos_bytes(1, "\x0B\x0C\x0D\x0E");
  const ToolRun refused = tool("load --slot 1");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err,
            "load refused: slot 1 failed verification: /mnt/cfg/1: the slot holds no configuration: it has a label "
            "but no record and no stored file; staging left as it was; --force loads it as it is\n");
  // A slot that is refused must be refused before staging is touched. The digest is still the one
  // taken after the save, as the good load in between brought exactly that state back.
  EXPECT_EQ(testing_support::tree_digest(kStaging), before) << "staging left as it was";
  const ToolRun empty = tool("load --slot 1 --force");
  ASSERT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, "loaded slot 1 into staging (vdc all)\nthe slot holds no CMOS snapshot: CMOS left as it is\n");
  EXPECT_EQ(capture("find " + kStaging + " -type f ! -name cfglabel.sysmgr"), "") << "an empty slot loads as empty";
  // Staging's validity after a forced load follows the label of the slot it came from, for each
  // VDC by itself. The expected value is therefore read from slot 1's labels and not written down
  // as 1.
  EXPECT_EQ(is_startup_cfg_ramfs_valid(1), exists("/mnt/cfg/1/cfglabel.sysmgr") ? 1u : 0u);
  EXPECT_EQ(is_startup_cfg_ramfs_valid(2), exists("/mnt/cfg/1/vdc_2/cfglabel.sysmgr") ? 1u : 0u);
  // The address was set to 0x0B 0C 0D 0E, which differs from the one in slot 0's snapshot. Had the
  // forced load restored the snapshot left in staging by the earlier load, 0x0A 01 02 03 would
  // stand here.
  EXPECT_EQ(cmos_bytes(1, 4), "\x0B\x0C\x0D\x0E");
}

TEST(Tool, FailuresNameTheStatus) {
  sample_configuration();
  // Two reference states. The slot's shows that a failed mirror wrote nothing into its target;
  // staging's shows at the end that the load did change it.
  const std::string slot1 = tree_digest("/mnt/cfg/1"), staging = tree_digest(kStaging);
  // A slot never saved into is refused as a source; forced, the library's
  // mirror fails on it before changing anything.
  ToolRun r = tool("mirror 0");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "mirror refused: slot 0 failed verification: /mnt/cfg/0/cfglabel.sysmgr: the slot holds no label: no "
            "configuration was saved in it whole; nothing was changed; --force mirrors it as it is\n");
  r = tool("mirror --force 0");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "mirror failed: STARTCFG_ERR_SYS (0x801E0002): a system call failed: ENOENT (No such file or directory)\n");
  EXPECT_EQ(tree_digest("/mnt/cfg/1"), slot1);
  EXPECT_FALSE(exists("/mnt/cfg/1/cfglabel.sysmgr"));
  // The wrapper makes tar end with status 2, which the expected text hands on as "(exit 2)" after
  // the command line that failed. The rule stays until it is set again, so it has to be put back
  // to 0 before the load.
  set_tool_rule("tar", "2");
  r = tool("save");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "save failed: writing staging (vdc all) into slot 0: STARTCFG_ERR_CMD (0x401E0004): a command failed, or "
            "its command line did not fit its buffer; no slot is current; 'startcfg --log - save' shows the failing "
            "command\n"
            "save: the step that failed: umask 022; cd /var/sysmgr/startup-cfg/log; tar cvzf "
            "/mnt/cfg/0/log/log_cfg.tar.gz . (exit 2)\n");
  // -1 is the library's answer for "no slot is current". A first save that breaks off must leave
  // it so, since a slot that became current half written would be loaded at the next start.
  EXPECT_EQ(startcfg_currcfg_get(1), -1);
  // With no slot current, the start-up load gives staging its empty trees.
  set_tool_rule("tar", "0");
  // Having no current slot is not an error for the start-up load, so the status is 0. Staging
  // still held the sample configuration, and the load drops it: what was never saved does not
  // outlive this load, as the empty file list below shows. Only the directories remain, VDC 2's
  // included.
  r = tool("load");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "no slot holds a configuration (a first boot): staging starts empty, in its empty trees\n");
  EXPECT_EQ(r.err, "");
  EXPECT_NE(tree_digest(kStaging), staging);
  EXPECT_EQ(capture("find " + kStaging + " -type f"), "") << "staging emptied";
  EXPECT_TRUE(exists(kStaging + "/vdc_2/dme"));
}

// A save that cannot go ahead says what stopped it and what to do; nothing
// becomes current.
TEST(Tool, SaveFailuresSayWhatToDo) {
  ToolRun r = tool("save");  // a new switch, before init
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "save refused: staging of vdc 1 has no log directory; nothing was changed; 'startcfg load' fills "
            "staging from a slot (or gives a new switch its empty trees), 'startcfg init' creates the staging "
            "directories\n");
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(tool("init").code, 0);
  // A directory by the snapshot's name cannot be opened for writing, so the CMOS step fails with
  // EISDIR. That step comes before any write to flash, which the absent ascii archive in slot 0
  // confirms below.
  ASSERT_EQ(shell("mkdir " + kStaging + "/bin/cmos-snapshot"), 0);
  r = tool("save");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "save failed: CMOS snapshot into /var/sysmgr/startup-cfg/bin/cmos-snapshot: STARTCFG_ERR_SYS (0x801E0015): "
            "a system call failed: EISDIR (Is a directory); nothing was written to flash; --no-cmos saves without "
            "the boot parameters\n");
  EXPECT_EQ(startcfg_currcfg_get(1), -1);
  EXPECT_FALSE(exists("/mnt/cfg/0/ascii/ascii_cfg.tar.gz"));
  ASSERT_EQ(shell("rmdir " + kStaging + "/bin/cmos-snapshot"), 0);
  // This is the first save to reach a slot, so when its verification fails there is no earlier
  // configuration to make current again. The tool says that slot 0 stays current in spite of the
  // damage, unlike SaveVerifyKeepsThePreviousSlotCurrent, where a sound slot 0 takes over.
  r = tool_damaging_at_stamp("save --verify", "/mnt/cfg/0/log/log_cfg.tar.gz");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "save failed: slot 0 failed verification after the save (/mnt/cfg/0/log/log_cfg.tar.gz: " +
                       kNotAsSaved + "); it is current, with no other slot to go back to; save again\n");
}

TEST(Tool, VerifyAndLoadFallsBackFromADamagedSlot) {
  sample_configuration();
  ASSERT_EQ(tool("save").code, 0);  // slot 0
  // The second configuration differs from the first in the host name, so after a load the name in
  // staging tells which slot was read: sw1 for slot 0, sw2 for slot 1.
  write_file(kStaging + "/ascii/system.cfg", "hostname sw2\n");
  ASSERT_EQ(tool("save").code, 0);  // slot 1, current
  EXPECT_EQ(tool("verify").code, 0);
  const std::string archive = "/mnt/cfg/1/bin/bin_cfg.tar.gz";
  // dd writes eight bytes at offset 100, that is bytes 100 to 107, and conv=notrunc keeps the rest
  // of the file. Without it the archive would be cut off at 108 bytes and the fault would be one
  // of size; as it is, only the SHA-256 can tell the difference, which is the fault kNotAsSaved
  // words.
  ASSERT_EQ(shell("printf 'XXXXXXXX' | dd of=" + archive + " bs=1 seek=100 conv=notrunc status=none"), 0);
  ToolRun r = tool("verify");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.out, "slot 1: DAMAGED\n  holds: the record of its save: every file checked against it\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "  vdc 1   bin/bin_cfg.tar.gz  ** changed: " + kNotAsSaved + "\n")) << r.out;
  // Slot 1 also holds a sound ascii archive. It may only be counted among the matching files,
  // never listed by name.
  EXPECT_FALSE(contains(r.out, "ascii_cfg.tar.gz")) << "only what differs from the record is listed: " << r.out;
  EXPECT_EQ(r.err, "verify: slot 1 failed verification: " + archive + ": " + kNotAsSaved + "; " + kFallsBackToSlot0);
  EXPECT_EQ(tool("verify 0").code, 0);
  r = tool("load --verify");  // the default, still accepted
  ASSERT_EQ(r.code, 0) << r.err;
  // The second argument is every category of VDC 1 but bin, the damaged one, and "all" for VDC 2,
  // which the damage did not touch.
  EXPECT_EQ(r.err, fell_back(archive + ": " + kNotAsSaved,
                             "vdc 1 log linux boot ascii debug licenses no-erase dme; vdc 2 all"));
  EXPECT_TRUE(contains(r.out, "loaded slot 0 into staging"));
  EXPECT_EQ(read_file(kStaging + "/ascii/system.cfg"), "hostname sw1\n") << "what slot 0 holds";
  // Falling back is more than reading another slot: slot 0 becomes the current one. The next save
  // therefore goes to the damaged slot 1 and leaves the sound copy alone.
  EXPECT_EQ(startcfg_currcfg_get(1), 0) << "the slot loaded is current";
  // Slot 1 is as damaged as before, but it is no longer current. The advice changes with that: a
  // load no longer depends on this slot, and a save replaces it.
  r = tool("verify 1");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "; it is not the current slot: the next save writes it anew\n")) << r.err;
}

TEST(Tool, SaveVerifyKeepsThePreviousSlotCurrent) {
  sample_configuration();
  ASSERT_EQ(tool("save").code, 0);  // slot 0
  // The damage is done while slot 1 is stamped, so the verification that --verify adds after the
  // save is what finds it. Slot 0 must then be current again, so the next start does not depend on
  // the broken slot.
  const ToolRun r = tool_damaging_at_stamp("save --verify", "/mnt/cfg/1/log/log_cfg.tar.gz");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "save failed: slot 1 failed verification after the save (/mnt/cfg/1/log/log_cfg.tar.gz: " +
                       kNotAsSaved + "); slot 0 is current again; save again\n");
  EXPECT_EQ(startcfg_currcfg_get(1), 0);
}

// A save on trial through the tool: what each step says, and where status
// (text and JSON) finds the trial afterwards.  A load is the start-up load
// of a reboot: the first after the save is the trial boot, the next one
// goes back unless confirm ran.
struct TrialStep {
  // Runs before the tool and must succeed, or the case ends there. It edits staging to give a save
  // something new, or plants a trial file in a given state.
  std::string before;  // a shell line first, "" for none
  const char* args;
  int code;
  std::string out, err;
  std::string trial;       // status's line after "trial:        "
  std::string json;        // status --json's trial: "null", or "SLOT STATE GOES_BACK_TO"
  std::string holds = "";  // a shell condition afterwards
  int status = 0;          // status's exit code: a trial is a normal state
};

// Folds the JSON object into one comparable string: slot, state, and the slot to go back to. "1
// saved 0" is slot 1 saved on trial with slot 0 behind it, "1 boot begun 0" the same after its
// trial boot, and "0 saved null" a forced trial with nothing to return to. No trial at all is
// plain "null".
std::string trial_json(const testing_support::Json& t) {
  if (t.kind == testing_support::Json::Null) return "null";
  const auto& back = t["goes_back_to"];
  return std::to_string(static_cast<int>(t["slot"].number)) + " " + t["state"].string + " " +
         (back.kind == testing_support::Json::Null ? "null" : std::to_string(static_cast<int>(back.number)));
}

// The steps run on one switch, and each starts from what the one before left. A step put in or
// taken out moves the slot numbers of every later save, since saves alternate between the slots,
// so the expected texts after it have to be worked out again.
TEST(Tool, SaveOnTrialConfirmAndGoingBack) {
  const std::string loaded = "CMOS boot parameters restored from the snapshot and read back\n";
  const std::string none = "none", saved1 =
                                       "slot 1, saved on trial: the next start is its trial boot, and the start after "
                                       "that goes back to slot 0 unless 'startcfg confirm' runs";
  const std::string begun1 =
      "slot 1, trial boot begun: the next start goes back to slot 0 unless 'startcfg confirm' "
      "runs";
  const std::string saved0 =
      "slot 0, saved on trial: the next start is its trial boot, and the start after that goes back to slot 1 unless "
      "'startcfg confirm' runs";
  // The trial file lives in the slot on trial, and slot 1's is replaced by two of the steps. The
  // name is a string macro of the library, which the compiler joins to the literal before it, so
  // it has to stay a literal.
  const std::string trial_file1 = "/mnt/cfg/1/" STARTCFG_TRIAL_FILE;
  // The slots in turn: a forced trial in slot 0 is confirmed; sw2 goes on trial in slot 1, boots
  // and is confirmed; sw3 goes on trial in slot 0, boots and is not confirmed, so the second load
  // returns to slot 1 and to sw2. Then a new trial in slot 0 is ended by a plain save into slot 1,
  // and the last save takes slot 0 again. The md5 list made before the dry run proves that going
  // back left the files of slot 0 as they were.
  const TrialStep steps[] = {
      {"", "save --trial", 1, "",
       "save refused: a save on trial needs a previous configuration to go back to, and no slot holds one; nothing was "
       "changed; save without --trial, or add --force to save on trial with nothing to go back to\n",
       none, "null", "", 4},
      {"", "save --trial --force", 0,
       "saved staging (vdc all) into slot 0, now current on trial, and slot 1 holds no configuration to go back to: an "
       "unconfirmed trial keeps slot 0\n",
       "",
       "slot 0, saved on trial: the next start is its trial boot; slot 1 holds no sound configuration to go back to, "
       "so the start after that keeps slot 0 and ends the trial",
       "0 saved null"},
      {"", "confirm", 0, "confirmed slot 0: it stays current, no longer on trial (before its trial boot)\n", "", none,
       "null"},
      {"", "confirm", 0, "no slot is on trial: nothing to confirm\n", "", none, "null"},
      {"echo 'hostname sw2' > " + kStaging + "/ascii/system.cfg", "save --trial", 0,
       "saved staging (vdc all) into slot 1, now current on trial: the next start loads it, and the start after that "
       "goes back to slot 0 unless 'startcfg confirm' runs\n",
       "", saved1, "1 saved 0"},
      {"", "save --trial", 1, "",
       "save refused: slot 1 is on trial still: confirm it ('startcfg confirm') before another save on trial; nothing "
       "was changed\n",
       saved1, "1 saved 0"},
      {"", "load", 0, "loaded slot 1 into staging (vdc all)\n" + loaded,
       "load: slot 1 is on trial: its trial boot has begun, and the next start goes back to slot 0 unless 'startcfg "
       "confirm' runs first\n",
       begun1, "1 boot begun 0"},
      // A directory by the trial file's name is no trial file: it goes.
      {"rm " + trial_file1 + " && mkdir -p " + trial_file1 + "/x", "confirm", 0,
       "confirmed slot 1: it stays current, no longer on trial\n", "", none, "null"},
      {"printf '" STARTCFG_TRIAL_FORMAT "\\nboot begun\\n' > " + trial_file1, "confirm", 0,
       "confirmed slot 1: it stays current, no longer on trial\n", "", none, "null"},
      {"echo 'hostname sw3' > " + kStaging + "/ascii/system.cfg", "save --trial", 0,
       "saved staging (vdc all) into slot 0, now current on trial: the next start loads it, and the start after that "
       "goes back to slot 1 unless 'startcfg confirm' runs\n",
       "", saved0, "0 saved 1"},
      {"md5sum /mnt/cfg/0/*/*.tar.gz > /tmp/trial0.md5", "save --trial --dry-run", 0,
       "save: staging (vdc 1, 2) would be written into slot 1 (/mnt/cfg/1), replacing what it holds, and the slot "
       "would become current\n"
       "save: --trial: slot 1 would be current on trial: the next start loads it, and the start after that goes back "
       "to slot 0 unless 'startcfg confirm' runs\n"
       "save: slot 0 is on trial now (saved); a save ends that trial\n"
       "save: whether it is refused is decided as it runs, by the library (a save on trial also needs a previous "
       "configuration to go back to, and no trial running); a refused save changes nothing\n"
       "dry run: nothing was changed\n",
       "", saved0, "0 saved 1"},
      {"", "load", 0, "loaded slot 0 into staging (vdc all)\n" + loaded,
       "load: slot 0 is on trial: its trial boot has begun, and the next start goes back to slot 1 unless 'startcfg "
       "confirm' runs first\n",
       "slot 0, trial boot begun: the next start goes back to slot 1 unless 'startcfg confirm' runs", "0 boot begun 1"},
      {"", "load", 0, "loaded slot 1 into staging (vdc all)\n" + loaded,
       "load: going back: slot 0 is on trial and its trial boot was never confirmed; slot 1, the configuration before "
       "it, is made current again and loaded; slot 0 is left as it is\n",
       none, "null",
       "md5sum --quiet -c /tmp/trial0.md5 && test \"$(cat " + kStaging + "/ascii/system.cfg)\" = 'hostname sw2'"},
      {"", "save --trial", 0,
       "saved staging (vdc all) into slot 0, now current on trial: the next start loads it, and the start after that "
       "goes back to slot 1 unless 'startcfg confirm' runs\n",
       "", saved0, "0 saved 1"},
      // A save while a trial runs ends it.
      {"", "save", 0,
       "saved staging (vdc all) into slot 1, now current; the trial of slot 0 is over: slot 1 holds the running "
       "configuration\n",
       "", none, "null"},
      // Nor does it keep a save from making its slot current.
      {"mkdir -p /mnt/cfg/0/" STARTCFG_TRIAL_FILE "/x", "save", 0, "saved staging (vdc all) into slot 0, now current\n",
       "", none, "null"},
  };
  sample_configuration();
  for (const auto& s : steps) {
    SCOPED_TRACE(s.before + " then " + s.args);
    if (!s.before.empty()) {
      // A fatal check, because the steps build on one another: if this line failed, everything
      // after it would be judged from the wrong state.
      ASSERT_EQ(shell(s.before), 0);
    }
    const ToolRun r = tool(s.args);
    EXPECT_EQ(r.code, s.code) << r.err;
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.err, s.err);
    // Both forms of status are asked after every step, refused ones included, so a refusal that
    // had quietly started or ended a trial would show here.
    const ToolRun text = tool("status"), json = tool("status --json");
    EXPECT_EQ(text.code, s.status) << text.out;
    EXPECT_EQ(json.code, s.status);
    // The two lines are matched as one piece, which also fixes their order: the trial comes
    // straight after the next slot. The slot number is asked of the library and not listed in the
    // steps.
    EXPECT_TRUE(contains(
        text.out, "\nnext slot:    " + std::to_string(startcfg_nextcfg_get(1)) + "\ntrial:        " + s.trial + "\n"))
        << text.out;
    EXPECT_EQ(trial_json(testing_support::parse_json(json.out)["trial"]), s.json);
    if (!s.holds.empty()) {
      EXPECT_EQ(shell(s.holds), 0) << s.holds;
    }
  }
}

// What the library decides, worded by the tool: a switch with sw1 saved
// in slot 0 and sw2 in slot 1 (current), changed as a case says, then one
// command, its exit status, what it writes and what holds afterwards.
struct GuardCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  std::string arrange;  // a shell line
  std::string args;
  int code;
  std::string err;
  std::string out;    // a line of the output, "" for none at all
  std::string holds;  // a shell condition afterwards
};

// 8 bytes overwritten in a slot's bin archive: it is no longer what the
// save recorded.
std::string damage_bin(int slot) {
  // Returns the command and does not run it, so that a case can join several with "&&" in its
  // arrange line. Calling it for both slots gives the cases in which nothing sound is left.
  return "printf 'XXXXXXXX' | dd of=/mnt/cfg/" + std::to_string(slot) +
         "/bin/bin_cfg.tar.gz bs=1 seek=100 conv=notrunc status=none";
}
// The fault the library words for the damage of damage_bin. The two name the same file and belong
// together: if one is pointed at another archive, the other has to follow.
std::string not_as_saved(int slot) {
  return "/mnt/cfg/" + std::to_string(slot) + "/bin/bin_cfg.tar.gz: " + kNotAsSaved;
}
const std::string kNoLabel0 =
    "/mnt/cfg/0/cfglabel.sysmgr: the slot holds no label: no configuration was saved in it whole";
// A command without its "$(...)", which each condition puts around it to compare the host name in
// staging with sw1, sw2 or "changed".
const std::string kStaged = "cat " + kStaging + "/ascii/system.cfg";
// Holds when the tool run left no trace in either slot. It reads the two listings that the test
// body writes just before and just after that run.
const std::string kSlotsAsSaved = "cmp -s /tmp/slots.before /tmp/slots.now";
// Slot 0's label must be newer than slot 1's. That is how the conditions see from the files alone
// that a load has made slot 0 current, as slot 1's label was the newer one after the second save.
const std::string kSlot0Current = "test /mnt/cfg/0/cfglabel.sysmgr -nt /mnt/cfg/1/cfglabel.sysmgr";

// The table is built from strings and helpers defined above it. Objects of one source file are
// initialised in the order they are written, so kNotAsSaved, kNoLabel0, kStaged and the others
// have to stay ahead of it; moved below, they would still be empty when the cases are made.
const GuardCase kGuardCases[] = {
    {"LoadFallsBack", damage_bin(1), "load", 0,
     fell_back(not_as_saved(1), "vdc 1 log linux boot ascii debug licenses no-erase dme; vdc 2 all"),
     "loaded slot 0 into staging (vdc all)\n", "test \"$(" + kStaged + ")\" = 'hostname sw1' && " + kSlot0Current},
    // Both trees damaged: the fault is the load's first, and what the
    // fallback line says is intact leaves out both damaged categories.
    {"LoadFallsBackFromTwoDamagedTrees", damage_bin(1) + " && echo new > /mnt/cfg/1/vdc_2/boot/new.img", "load", 0,
     fell_back(not_as_saved(1),
               "vdc 1 log linux boot ascii debug licenses no-erase dme; vdc 2 log bin linux ascii debug licenses "
               "no-erase dme"),
     "loaded slot 0 into staging (vdc all)\n", kSlot0Current},
    {"LoadStrictDoesNotFallBack", damage_bin(1), "load --strict", 1,
     "load failed: slot 1, the current slot, failed verification: " + not_as_saved(1) +
         ", and --strict loads no other slot; staging is not valid; 'startcfg load --slot 1 --force' loads slot 1 as "
         "it is\n",
     "", "test ! -e " + kStaging + "/cfglabel.sysmgr && " + kSlotsAsSaved},
    {"LoadOfBothDamaged", damage_bin(1) + " && " + damage_bin(0), "load", 1,
     "load failed: slot 1, the current slot, failed verification: " + not_as_saved(1) +
         ", and slot 0 holds no sound configuration either: " + not_as_saved(0) +
         "; both slots are left as they are; staging is not valid; 'startcfg load --slot 1 --force' loads slot 1 as "
         "it is\n",
     "", "test ! -e " + kStaging + "/cfglabel.sysmgr && " + kSlotsAsSaved},
    {"LoadSlotOfADamagedSlotRefused", damage_bin(0), "load --slot 0", 1,
     "load refused: slot 0 failed verification: " + not_as_saved(0) +
         "; staging left as it was; --force loads it as it is\n",
     "", "test \"$(" + kStaged + ")\" = 'hostname sw2' && test -e " + kStaging + "/cfglabel.sysmgr"},
    {"LoadSlotOfAnEmptySlotRefused", "rm -rf /mnt/cfg/0/* && echo changed > " + kStaging + "/ascii/system.cfg",
     "load --slot 0", 1,
     "load refused: slot 0 failed verification: " + kNoLabel0 + "; staging left as it was; --force loads it as it is\n",
     "", "test \"$(" + kStaged + ")\" = changed"},
    {"LoadSlotForced", "rm /mnt/cfg/0/cfglabel.sysmgr", "load --slot 0 --force --no-cmos", 0, "",
     "loaded slot 0 into staging (vdc all)\n", "test \"$(" + kStaged + ")\" = 'hostname sw1'"},
    {"SaveOfStagingNotLoadedRefused", "rm " + kStaging + "/cfglabel.sysmgr", "save", 1,
     "save refused: staging of vdc 1 is not valid (not loaded since the start, or its load failed) while slot 1 "
     "holds its configuration, which the save would replace; nothing was changed; run 'startcfg load' first, or add "
     "--force to save staging as it is\n",
     "", kSlotsAsSaved},
    {"SaveForced", "rm " + kStaging + "/cfglabel.sysmgr", "save --force", 0, "",
     "saved staging (vdc all) into slot 0, now current\n", "test -e " + kStaging + "/cfglabel.sysmgr"},
    {"SaveRepairsTheCurrentSlotFirst", damage_bin(1), "save", 0,
     "save: slot 1, the current slot, failed verification: " + not_as_saved(1) + "; mirrored slot 0 onto it first\n",
     "saved staging (vdc all) into slot 0, now current\n",
     std::string(STARTCFG_TOOL) + " -q verify 0 && " + STARTCFG_TOOL + " -q verify 1"},
    {"MirrorOfADamagedSourceRefused", damage_bin(0), "mirror 0", 1,
     "mirror refused: slot 0 failed verification: " + not_as_saved(0) +
         "; nothing was changed; --force mirrors it as it is\n",
     "", kSlotsAsSaved},
    {"MirrorOfADamagedSourceForced", damage_bin(0), "mirror --force 0", 0, "",
     "mirrored slot 0 onto slot 1, now current\n", "cmp /mnt/cfg/0/bin/bin_cfg.tar.gz /mnt/cfg/1/bin/bin_cfg.tar.gz"},
    {"VerifyNamesTheLibrarysFault", damage_bin(0), "verify 0", 1,
     "verify: slot 0 failed verification: " + not_as_saved(0) +
         "; it is not the current slot: the next save writes it anew\n",
     "  vdc 1   bin/bin_cfg.tar.gz  ** changed: " + kNotAsSaved + "\n", kSlotsAsSaved},
    {"VerifyWithNothingToFallBackOn", damage_bin(1) + " && " + damage_bin(0), "verify", 1,
     "verify: slot 1 failed verification: " + not_as_saved(1) +
         "; slot 0 holds no whole configuration to fall back on: 'startcfg load' answers damaged and leaves both "
         "slots as they are; 'startcfg archive zip --slot 1 ARCHIVE' copies out what it holds, and 'startcfg load "
         "--slot 1 --force' loads what it can\n",
     "slot 1: DAMAGED\n", kSlotsAsSaved},
    {"StatusTakesTheLibrarysVerdict", damage_bin(1), "status --json", 5, "", "\"health\": \"damaged\"",
     std::string(STARTCFG_TOOL) + " status --json | grep -qF \"\\\"fault\\\": \\\"" + not_as_saved(1) + "\\\"\""},
};

// GoogleTest finds this by the argument's type and prints the case's name with it in place of the
// bytes of the struct. It has to stand in the same namespace as GuardCase for that.
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

// A class of its own, as GoogleTest wants every test of a suite to share one fixture and Tool
// already holds the plain cases. It adds nothing but GetParam.
class ToolGuards : public testing::TestWithParam<GuardCase> {};

TEST_P(ToolGuards, TheLibraryDecidesTheToolSaysWhy) {
  const GuardCase& c = GetParam();
  sample_configuration();
  ASSERT_EQ(tool("save").code, 0);  // slot 0
  write_file(kStaging + "/ascii/system.cfg", "hostname sw2\n");
  ASSERT_EQ(tool("save").code, 0);  // slot 1, current
  // The damage comes after both saves, since a save would replace what it finds in its slot. From
  // here on slot 1 is current and slot 0 is the older copy, unless the case has changed that.
  ASSERT_EQ(shell(c.arrange), 0) << c.arrange;
  // One line for each entry with path, type, size and modification time, then a checksum of every
  // file. The time has its fraction, so even a file written again with the same bytes shows up.
  // The sorted order makes two listings comparable byte by byte.
  const std::string slots = "find /mnt/cfg -printf '%p %y %s %T@\\n' | LC_ALL=C sort; md5sum $(find /mnt/cfg -type f)";
  // Taken after the arrange line, so the damage done on purpose is part of the reference and only
  // the tool's own changes count.
  ASSERT_EQ(shell("{ " + slots + "; } > /tmp/slots.before"), 0);
  const ToolRun r = tool(c.args);
  // Has to be taken before the condition is evaluated: kSlotsAsSaved compares this file, and some
  // conditions run the tool again.
  ASSERT_EQ(shell("{ " + slots + "; } > /tmp/slots.now"), 0);
  EXPECT_EQ(r.code, c.code) << r.err;
  EXPECT_EQ(r.err, c.err);
  // An empty expectation means silence on standard output, not "do not care". Otherwise the text
  // need only be contained, since verify and status print more than the one line a case is about.
  if (c.out.empty()) {
    EXPECT_EQ(r.out, "");
  } else {
    EXPECT_TRUE(contains(r.out, c.out)) << r.out;
  }
  EXPECT_EQ(shell(c.holds), 0) << c.holds;
}

STARTCFG_SWITCH_P(Cases, ToolGuards, "--max-vdc 2 --wrap tar");

// The last argument turns the case's name into the test's, as in
// Cases/ToolGuards.TheLibraryDecidesTheToolSaysWhy/LoadFallsBack. Without it the cases would be
// numbered, and one put in the middle would rename those after it.
INSTANTIATE_TEST_SUITE_P(Cases, ToolGuards, testing::ValuesIn(kGuardCases),
                         [](const testing::TestParamInfo<GuardCase>& test) { return test.param.name; });

// Two other processes take the locks of VDC 2 and of the flash, and keep
// them until /tmp/release exists, however slow the machine.
void hold_vdc2_and_flash() {
  // Each holder polls for the release file every 0.02 s and then ends, and its lock ends with it.
  // The two notice the file at different moments, so one lock may be free a little before the
  // other.
  const std::string t = STARTCFG_TOOL, until_released = "until test -e /tmp/release; do sleep 0.02; done";
  // Both run in the background, so the shell returns at once while they go on. The marker file is
  // written by the command under the lock: once it exists, the lock is surely held.
  ASSERT_EQ(shell(t + " lock --vdc 2 -- sh -c 'touch /tmp/held; " + until_released + "' & " + t +
                  " lock --flash -- sh -c 'touch /tmp/flash-held; " + until_released + "' &"),
            0);
  // Without this wait a case could ask for a lock before the holder had it, and would then find it
  // free.
  ASSERT_TRUE(testing_support::eventually([] { return exists("/tmp/held") && exists("/tmp/flash-held"); }, 60000));
}

// The tool with `args` while the holders keep their locks: they are let go
// only once the tool waits for a lock (its request queued in /proc/locks)
// or has ended without waiting, whatever the machine's speed.
ToolRun run_then_release(const std::string& args) {
  // The tool has to run in the background because this function must act while it waits. Its exit
  // status lands in /tmp/rc when it ends, so that file doubles as the sign that it is done.
  EXPECT_EQ(
      testing_support::in_background(std::string(STARTCFG_TOOL) + " " + args + " > /tmp/out 2> /tmp/err", "/tmp/rc"),
      0);
  // In /proc/locks a request that is blocked appears as a line with "->" under the lock it waits
  // for. Its appearance proves that the tool really queued; a fixed pause could only hope so. The
  // other branch catches a tool that gave up at once, so the function does not wait in vain.
  const auto waits_or_ended = [] { return exists("/tmp/rc") || contains(read_file("/proc/locks"), "->"); };
  EXPECT_TRUE(testing_support::eventually(waits_or_ended, 60000)) << "the tool neither waited nor ended";
  EXPECT_EQ(shell("touch /tmp/release"), 0);
  EXPECT_TRUE(testing_support::appears("/tmp/rc", 60000));
  const std::string rc = read_file("/tmp/rc");
  // An empty status file gives -1, which no exit status equals, so the caller's comparison fails
  // in the ordinary way. std::stoi would throw on an empty string.
  return {rc.empty() ? -1 : std::stoi(rc), read_file("/tmp/out"), read_file("/tmp/err")};
}

TEST(Tool, LockExcludesAnotherLock) {
  // The flash has one lock for the whole switch, while each VDC has its own under its own root,
  // VDC 1's being /velt/etc/sysmgr.lock. Holding VDC 2's therefore leaves VDC 1's free, as the
  // check with --nowait shows.
  const std::string flash_lock = "/tmp/sysmgr_startcfg_flash.lock", vdc2_lock = "/vdc_2/velt/etc/sysmgr.lock";
  // A failed ASSERT in a helper returns from the helper only. The macro carries the failure over,
  // so the case stops here and does not go on without its holders.
  ASSERT_NO_FATAL_FAILURE(hold_vdc2_and_flash());
  EXPECT_TRUE(locked_elsewhere(vdc2_lock));
  EXPECT_TRUE(locked_elsewhere(flash_lock));
  EXPECT_EQ(tool("lock --vdc 1 --nowait -- true").code, 0) << "another VDC is free";
  // Waits for the other, then runs.
  const ToolRun r = run_then_release("lock --vdc 2 -- sh -c 'test -e /tmp/release && exit 7'");
  // The command exits with 7 only if the release file exists when it starts; run too early it
  // would end with 1, the status of the failed test. So 7 shows both that lock waited and that it
  // passes on its command's status.
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(tool("lock --flash -- true").code, 0);
  // Each lock goes with its command.
  EXPECT_FALSE(locked_elsewhere(vdc2_lock));
  EXPECT_FALSE(locked_elsewhere(flash_lock));
  EXPECT_EQ(tool("lock --vdc 2 --nowait -- true").code, 0);
}

// With SIGCHLD ignored the system reaps the command itself and the tool's
// wait fails with ECHILD once it has ended: the tool says so and exits 125
// (the lock's own failure) instead of spinning on the failed wait.
TEST(Tool, LockWithSigchldIgnored) {
  // The child sets up its signals and becomes the tool itself, with no shell between. So the wait
  // below is for the tool's own process, and the processor time it returns is the tool's.
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open("/tmp/err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Ends the child with _exit, here and after a failed execl. A plain exit would run the exit
    // handlers and flush the buffered output that the child inherited from the test program, a
    // second time.
    if (err < 0 || dup2(err, 2) < 0) _exit(126);
    // An ignored signal stays ignored across exec, whereas a handler would be reset to the
    // default. Setting it before execl is thus enough for the tool to start with SIGCHLD ignored.
    signal(SIGCHLD, SIG_IGN);
    execl(STARTCFG_TOOL, STARTCFG_TOOL, "lock", "--vdc", "2", "--", "sleep", "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // A generous bound, only so that a spinning tool fails the case instead
  // of hanging the suite.
  int st = 0;
  rusage ru{};
  pid_t got = 0;
  // Polls every 10 ms, at most 6000 times, which makes the 60 s of the message. wait4 with WNOHANG
  // gives 0 while the tool runs and its process id once it has ended, so the loop stops at the
  // first answer other than 0.
  for (int i = 0; i < 6000 && (got = wait4(pid, &st, WNOHANG, &ru)) == 0; ++i) usleep(10000);
  if (got == 0) {
    kill(pid, SIGKILL);
    // Collects the killed process, so that no zombie is left for the rest of the suite.
    wait4(pid, &st, 0, &ru);
    FAIL() << "the tool did not finish within 60 s";
  }
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 125);
  EXPECT_EQ(read_file("/tmp/err"), "startcfg lock: waiting for sleep failed: No child processes\n");
  // Waiting for a one-second command takes next to no processor time.
  const double cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  // A tool that kept polling without a pause during the one-second sleep could use up to a full
  // second, twice this bound.
  EXPECT_LT(cpu, 0.5);
}

// A lock another process holds, as flock(1) answers it: exit 1 (or the
// code asked for) and the command not run; waiting until the holder is
// done runs it.
TEST(Tool, LockConflictsAndTimeouts) {
  ASSERT_NO_FATAL_FAILURE(hold_vdc2_and_flash());
  const std::string vdc2 = "startcfg lock: the lock of vdc 2 is held by another process",
                    flash = "startcfg lock: the flash lock is held by another process";
  // The expected texts tell the options apart. --timeout 0 behaves as --nowait and mentions no
  // waiting; a real timeout adds the time exactly as typed, ".1" and not "0.1". --vdc 0 asks for
  // both VDCs and names the one that was in the way, VDC 2. A conflict code of 0 is allowed, so
  // the exit status alone does not always tell a conflict from success.
  const struct {
    const char* options;
    int code;
    std::string err;
  } busy[] = {
      {"--vdc 2 --nowait", 1, vdc2 + "\n"},
      {"--vdc 2 --nowait --conflict-exit-code 75", 75, vdc2 + "\n"},
      {"--vdc 2 --timeout 0", 1, vdc2 + "\n"},
      {"--vdc 2 --timeout 0.2", 1, vdc2 + " (waited 0.2 s)\n"},
      {"--vdc=2 --timeout=.1 --conflict-exit-code=0", 0, vdc2 + " (waited .1 s)\n"},
      {"--vdc 0 --nowait", 1, "startcfg lock: the lock of vdc 2 (taking every VDC's) is held by another process\n"},
      // flock(1)'s short forms.
      {"--vdc 2 -n", 1, vdc2 + "\n"},
      {"--vdc 2 -n -E 75", 75, vdc2 + "\n"},
      {"--vdc 2 -w 0.2", 1, vdc2 + " (waited 0.2 s)\n"},
      {"--flash -w 0.2 -E 9", 9, flash + " (waited 0.2 s)\n"},
      {"--flash --nowait", 1, flash + "\n"},
      {"--flash --timeout 0.2 --conflict-exit-code 9", 9, flash + " (waited 0.2 s)\n"},
  };
  for (const auto& b : busy) {
    // The command leaves a file as its trace. In the case with conflict code 0 that file is the
    // only way to see that the command did not run.
    const ToolRun r = tool(std::string("lock ") + b.options + " -- touch /tmp/ran");
    EXPECT_EQ(r.code, b.code) << b.options;
    EXPECT_EQ(r.err, b.err) << b.options;
    EXPECT_FALSE(exists("/tmp/ran")) << b.options << ": the command ran without the lock";
  }
  // "--vdc 0 --nowait" gets VDC 1's lock and fails on VDC 2's. VDC 1's must be given back then, or
  // a failed attempt would go on blocking others.
  EXPECT_FALSE(locked_elsewhere("/velt/etc/sysmgr.lock")) << "a range that failed holds nothing of it";
  EXPECT_EQ(tool("lock --vdc 1 --nowait -- true").code, 0);

  // The holders let go while the first waits; the second waits for the
  // flash lock's holder to end, if it has not yet.
  ToolRun r = run_then_release("lock --vdc 2 --timeout 60 -- sh -c 'test -e /tmp/release && exit 7'");
  // As above, 7 means that the command ran after the release. The 60 s timeout is far more than
  // the holder needs, so this wait ends by getting the lock and not by giving up.
  EXPECT_EQ(r.code, 7) << r.err;
  r = tool("lock --flash --timeout 60 -- sh -c 'test -e /tmp/release && exit 8'");
  EXPECT_EQ(r.code, 8) << r.err;
}

// What the lock itself answers, apart from a conflict and the command's
// status.
TEST(Tool, LockOwnFailures) {
  ASSERT_EQ(tool("init").code, 0);
  // A symbolic link in place of the lock file, pointing to a file that does not exist. The tool
  // must refuse it with ELOOP and not open what it points to; /tmp/elsewhere, still absent at the
  // end, shows that nothing was created through the link.
  ASSERT_EQ(shell("ln -s /tmp/elsewhere /vdc_2/velt/etc/sysmgr.lock"), 0);
  // The status tells who failed: 125 is lock itself, 127 a command that is not there, 126 one that
  // is there but cannot be run (a directory here), and 128 plus the number a command ended by a
  // signal, so 128 + 15 = 143 for SIGTERM. In the last case the single quotes leave $$ to the
  // inner sh, which kills itself.
  const struct {
    const char* args;
    int code;
    const char* err;
  } cases[] = {
      {"lock --vdc 2 --nowait true", 125,
       "taking the lock of vdc 2 failed: STARTCFG_ERR_SYS (0x801E0028): a system call failed: ELOOP (Too many levels of "
       "symbolic links)\n"},
      {"lock -- /no/such/program", 127, "startcfg lock: cannot run /no/such/program: No such file or directory\n"},
      {"lock -- /etc", 126, "startcfg lock: cannot run /etc: Permission denied\n"},
      {"lock -- sh -c 'kill -TERM $$'", 128 + SIGTERM, ""},
  };
  for (const auto& c : cases) {
    const ToolRun r = tool(c.args);
    EXPECT_EQ(r.code, c.code) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
  EXPECT_FALSE(exists("/tmp/elsewhere"));
}

// Each state `status` tells by its exit status, in a switch of its own.
struct StatusState {
  // The arrange member beside it is a plain function pointer. A lambda in the table converts to it
  // only while it captures nothing.
  const char* name;
  void (*arrange)();
  int code;
  const char* shows;  // a line of the text output
};

// The CMOS partition byte that names the partition of `slot`.
std::string partition_byte_of(int slot) {
  // A slot's directory is the root of its own mounted partition, so stat gives that partition's
  // device number. The byte kept is its lowest: device number 0x1A3 would give 0xA3. A slot that
  // cannot be read gives an empty string, which a caller has to tell from a byte of zero.
  struct stat st;
  if (stat(("/mnt/cfg/" + std::to_string(slot)).c_str(), &st) != 0) return "";
  return std::string(1, static_cast<char>(st.st_dev & 0xFF));
}

// A partition byte whose low six bits are neither slot's: the slots'
// device numbers differ from boot to boot, so no one byte always serves.
std::string byte_naming_neither_slot() {
  const std::string zero = partition_byte_of(0), one = partition_byte_of(1);
  // Not a fatal check, since the function has to return a string. The loop below still ends if one
  // of them is empty: reading index 0 of an empty std::string is allowed and gives a zero byte.
  EXPECT_FALSE(zero.empty() || one.empty());
  // Counts down from 0x3F, the highest value of six bits. The two slots can rule out two values at
  // most, so the third try succeeds at the latest: with 0x3F and 0x3E taken, the answer is 0x3D.
  for (unsigned b = 0x3F;; --b)
    if ((b & 0x3F) != (zero[0] & 0x3F) && (b & 0x3F) != (one[0] & 0x3F)) return std::string(1, static_cast<char>(b));
}

// A partition byte that names slot 1's partition and not slot 0's: slot
// 1's own, unless slot 0's device number shares its low six bits (the
// machine gives the numbers: other switches' mounts come between), then
// another that does, when there is one.
std::string byte_naming_slot_one_only() {
  struct stat st[2];
  EXPECT_TRUE(stat("/mnt/cfg/0", &st[0]) == 0 && stat("/mnt/cfg/1", &st[1]) == 0);
  const auto d0 = static_cast<uint64_t>(st[0].st_dev), d1 = static_cast<uint64_t>(st[1].st_dev);
  // Leaves the comparison to the library's own rule and does not repeat it here, so the byte found
  // is one that the tool, too, reads as naming slot 1 and not slot 0.
  const auto only_one = [&](unsigned b) {
    const auto byte = static_cast<uint8_t>(b);
    return startcfg_partition_byte_names(byte, d1) && !startcfg_partition_byte_names(byte, d0);
  };
  if (only_one(d1 & 0xFF)) return partition_byte_of(1);
  // Goes through all 256 bytes only when slot 1's own low byte also names slot 0, and takes the
  // first that fits.
  for (unsigned b = 0; b < 256; ++b)
    if (only_one(b)) return std::string(1, static_cast<char>(b));
  // Records the failure and carries on, as a value has to be returned; the case fails whatever it
  // does with that byte.
  ADD_FAILURE() << "no partition byte names slot 1 alone: device numbers " << d0 << " and " << d1;
  return partition_byte_of(1);
}

// One save on a new switch: the configuration is in slot 0, and slot 0 is current. damage_current
// relies on that.
void saved() {
  sample_configuration();
  ASSERT_EQ(tool("save").code, 0);
}
// Fits only right after saved(), because it names slot 0 outright and does not ask which slot is
// current. After a second save it would damage the other slot.
void damage_current() {
  ASSERT_EQ(shell("printf 'XXXXXXXX' | dd of=/mnt/cfg/0/bin/bin_cfg.tar.gz bs=1 seek=100 conv=notrunc status=none"), 0);
}

// The statuses rank the problems: 3 for a partition not mounted, 4 for no configuration, 5 for a
// damaged current slot, 6 for a partition byte that names another partition. When two apply, the
// lower number is given: unmounted with nothing saved is 3 and not 4, damaged with a wrong byte is
// 5 and not 6, though the text still shows the second problem.
const StatusState kStatusStates[] = {
    {"Fresh", [] { ASSERT_EQ(tool("init").code, 0); }, 4, "  partition byte: 0x00 (no slot is current)\n"},
    {"Saved", saved, 0, "(the current slot's partition)\n"},
    {"CurrentSlotDamaged",
     [] {
       saved();
       damage_current();
     },
     5, "current slot: 0  ** fails verification: startcfg verify 0\n"},
    {"PartitionByteNamesTheOtherSlot",
     [] {
       saved();
       // Must follow the save, which sets the partition byte for the slot it makes current and
       // would replace a byte put there earlier.
       set_cmos_bytes(7, byte_naming_slot_one_only());
     },
     6, "** does not name the current slot's partition\n"},
    {"PartitionByteNamesNeitherSlot",
     [] {
       saved();
       set_cmos_bytes(7, byte_naming_neither_slot());
     },
     6, "** does not name the current slot's partition\n"},
    {"PartitionUnmounted",
     [] {
       saved();
       ASSERT_EQ(shell("umount /mnt/cfg/1"), 0);
     },
     3, "partitions:   NOT both mounted\n"},
    // The first problem found counts.
    {"UnmountedAndNothingSaved",
     [] {
       // The partition goes before init and nothing is ever saved, so both conditions, 3 and 4,
       // hold when status is asked.
       ASSERT_EQ(shell("umount /mnt/cfg/0"), 0);
       ASSERT_EQ(tool("init").code, 0);
     },
     3, "current slot: none (no slot holds a configuration)\n"},
    {"DamagedAndPartitionByteElsewhere",
     [] {
       saved();
       damage_current();
       set_cmos_bytes(7, byte_naming_slot_one_only());
     },
     5, "** does not name the current slot's partition\n"},
};

void PrintTo(const StatusState& s, std::ostream* os) { *os << s.name; }

class ToolStatus : public testing::TestWithParam<StatusState> {};

TEST_P(ToolStatus, ExitStatusTellsTheState) {
  const StatusState& s = GetParam();
  s.arrange();
  // An ASSERT that fails inside arrange leaves only arrange. Without this line the test would go
  // on and judge a switch that was never brought into the state.
  if (HasFatalFailure()) return;
  const ToolRun text = tool("status"), json = tool("status --json");
  EXPECT_EQ(text.code, s.code) << text.out;
  EXPECT_TRUE(contains(text.out, s.shows)) << text.out;
  // Two asterisks mark a fault in the text. They must appear in the states with damage or a wrong
  // partition byte, and nowhere in the others: a new switch and an unmounted partition are told in
  // words alone.
  EXPECT_EQ(contains(text.out, "**"), contains(s.shows, "**") || s.code == 5) << text.out;
  EXPECT_EQ(json.code, s.code) << "the same with --json";
  EXPECT_EQ(text.err, "");
}

STARTCFG_SWITCH_P(States, ToolStatus, "--max-vdc 2 --wrap tar");

INSTANTIATE_TEST_SUITE_P(States, ToolStatus, testing::ValuesIn(kStatusStates),
                         [](const testing::TestParamInfo<StatusState>& test) { return test.param.name; });

// What verify, status and diff tell of a slot file by file, from the
// library's report: sw1 saved in slot 0 and sw2 in slot 1 (current), one
// slot changed as a case says, then that slot's report.
struct ReportCase {
  // Also the name of the test, under the same rules as in GuardCase. The fields after it pair up:
  // holds and health are the words of the JSON, holds_text is the sentence of the text output for
  // the same finding.
  const char* name;
  std::string arrange;  // a shell line
  int slot;
  int code;  // verify's exit status
  const char* holds;
  const char* holds_text;  // verify's "holds:" line, status's line of a slot without a record
  const char* health;
  // The file the case is about, and its state; category "" for none.
  uint16_t vdc;
  // Together with vdc and file this is the key by which find_file looks the file up in three
  // different lists: those of verify, status and diff. An empty category makes the test skip these
  // lookups.
  const char* category;
  const char* file;
  const char* state;
  std::string line;      // a line of verify's text
  std::string fault;     // the fault verify names; "" when sound
  std::string diff_err;  // what diff --slot says of the slot
};

// The three sentences are shared by the verify, status and diff expectations below, so one change
// of the tool's wording is followed in one place.
const char* const kRecorded = "the record of its save: every file checked against it";
const char* const kUnrecorded = "no record: judged by reading its archives";
const char* const kNothing = "no configuration: a label, but no record and no stored file";

const ReportCase kReportCases[] = {
    {"BootFileChanged", "printf X | dd of=/mnt/cfg/1/boot/kickstart bs=1 conv=notrunc status=none", 1, 1, "recorded",
     kRecorded, "damaged", 1, "boot", "kickstart", "changed",
     "  vdc 1   boot/kickstart  ** changed: " + kNotAsSaved + "\n", "/mnt/cfg/1/boot/kickstart: " + kNotAsSaved,
     "diff: slot 1 does not match the record of its save: vdc 1 boot/kickstart (changed); 'startcfg verify 1' tells "
     "more\n"},
    {"FileAddedToBoot", "echo new > /mnt/cfg/1/vdc_2/boot/new.img", 1, 1, "recorded", kRecorded, "damaged", 2, "boot",
     "new.img", "added", "  vdc 2   boot/new.img  ** added: its record does not name it, and a load would read it\n",
     "/mnt/cfg/1/vdc_2/boot/new.img: its record does not name it, and a load would read it",
     "diff: slot 1 does not match the record of its save: vdc 2 boot/new.img (added); 'startcfg verify 1' tells "
     "more\n"},
    // Two trees damaged: each file named, and the fault is the first, as
    // startcfg_slot_verify names it.
    {"TwoTreesDamaged",
     "printf X | dd of=/mnt/cfg/1/boot/kickstart bs=1 conv=notrunc status=none && echo new > "
     "/mnt/cfg/1/vdc_2/boot/new.img",
     1, 1, "recorded", kRecorded, "damaged", 2, "boot", "new.img", "added", "  vdc 2   boot/new.img  added\n",
     "/mnt/cfg/1/boot/kickstart: " + kNotAsSaved,
     "diff: slot 1 does not match the record of its save: vdc 1 boot/kickstart (changed), vdc 2 boot/new.img "
     "(added); 'startcfg verify 1' tells more\n"},
    {"ArchiveRemoved", "rm /mnt/cfg/1/bin/bin_cfg.tar.gz", 1, 1, "recorded", kRecorded, "damaged", 1, "bin",
     "bin_cfg.tar.gz", "missing", "  vdc 1   bin/bin_cfg.tar.gz  ** missing: its record names it, and it is missing\n",
     "/mnt/cfg/1/bin/bin_cfg.tar.gz: its record names it, and it is missing",
     "diff: slot 1 does not match the record of its save: vdc 1 bin/bin_cfg.tar.gz (missing); 'startcfg verify 1' "
     "tells more\n"},
    {"SrgChanged", "echo '9.9(9)' > /mnt/cfg/1/ascii/srg.sro", 1, 1, "recorded", kRecorded, "damaged", 1, "ascii",
     "srg.sro", "changed", "  vdc 1   ascii/srg.sro  ** changed: its size differs from its record's\n",
     "/mnt/cfg/1/ascii/srg.sro: its size differs from its record's",
     "diff: slot 1 does not match the record of its save: vdc 1 ascii/srg.sro (changed); 'startcfg verify 1' tells "
     "more\n"},
    // Beside the archive, and no load reads it: listed, and no damage.
    {"IgnoredBesideAnArchive", "echo x > /mnt/cfg/1/ascii/notes.txt", 1, 0, "recorded", kRecorded, "sound", 1, "ascii",
     "notes.txt", "ignored", "  vdc 1   ascii/notes.txt  ignored\n", "", ""},
    {"NoRecord", "rm /mnt/cfg/1/cfgrecord.sysmgr /mnt/cfg/1/vdc_2/cfgrecord.sysmgr", 1, 0, "unrecorded", kUnrecorded,
     "sound", 0, "", "", "", "  vdc 1   ascii     archive\n", "", "diff: slot 1: " + std::string(kUnrecorded) + "\n"},
    {"NothingStored", "find /mnt/cfg/0 -type f ! -name cfglabel.sysmgr -delete", 0, 1, "nothing", kNothing, "empty", 0,
     "", "", "", "slot 0: EMPTY\n",
     "/mnt/cfg/0: the slot holds no configuration: it has a label but no record and no stored file",
     "diff: slot 0: " + std::string(kNothing) + "\n"},
    {"NoLabel", "rm /mnt/cfg/0/cfglabel.sysmgr", 0, 1, "no label", "no label: no save completed in it", "damaged", 0,
     "", "", "", "  label of vdc 1: ** MISSING: the slot holds no label: no configuration was saved in it whole\n",
     kNoLabel0, "diff: slot 0: no label: no save completed in it\n"},
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ToolReport : public testing::TestWithParam<ReportCase> {};

// The file the case is about in a JSON list of files, or null.
const testing_support::Json* find_file(const testing_support::Json& list, const ReportCase& c) {
  // Returns a pointer into the list it was given, so the parsed JSON must outlive it. The callers
  // keep theirs in a variable for that reason. All three parts of the key must match, because the
  // same file name can occur in both VDCs.
  for (const auto& f : list.array)
    if (f["vdc"].number == c.vdc && f["category"].string == c.category && f["name"].string == c.file) return &f;
  return nullptr;
}

TEST_P(ToolReport, NamesEachFileAndItsState) {
  const ReportCase& c = GetParam();
  const bool about_a_file = *c.category != '\0';
  // The same start as in the guard cases: sw1 in slot 0, sw2 in slot 1. A case with slot 0 thus
  // looks at the older copy, and one with slot 1 at the current one.
  sample_configuration();
  ASSERT_EQ(tool("save").code, 0);  // slot 0
  write_file(kStaging + "/ascii/system.cfg", "hostname sw2\n");
  ASSERT_EQ(tool("save").code, 0);  // slot 1, current
  ASSERT_EQ(shell(c.arrange), 0) << c.arrange;
  const std::string slot = std::to_string(c.slot);

  const ToolRun text = tool("verify " + slot);
  EXPECT_EQ(text.code, c.code) << text.err;
  EXPECT_TRUE(contains(text.out, "  holds: " + std::string(c.holds_text) + "\n")) << text.out;
  EXPECT_TRUE(contains(text.out, c.line)) << text.out;
  if (c.fault.empty())
    EXPECT_EQ(text.err, "");
  else
    EXPECT_EQ(text.err.rfind("verify: slot " + slot + " failed verification: " + c.fault + "; ", 0), 0u) << text.err;

  const ToolRun json = tool("verify --json " + slot);
  const auto j = testing_support::parse_json(json.out);
  EXPECT_EQ(j["holds"].string, c.holds);
  EXPECT_EQ(j["health"].string, c.health);
  const auto& files = j["files"];
  if (std::string(c.holds) == "recorded") {
    ASSERT_FALSE(files.array.empty());
    std::size_t matching = 0, listed = 0;
    // Adds a bool, so it counts the files in the state "matches". The total must equal the number
    // the tool itself reports.
    for (const auto& f : files.array) matching += f["state"].string == "matches";
    EXPECT_EQ(j["matching_files"].number, static_cast<double>(matching));
    // The text lists what does not match, and counts the rest.
    std::istringstream lines(text.out);
    // The text gives one line beginning with "  vdc " to every file that does not match, ignored
    // ones included. With one changed file, one such line is expected, and the JSON list must have
    // exactly one entry more than the matching count.
    for (std::string l; std::getline(lines, l);) listed += l.rfind("  vdc ", 0) == 0;
    EXPECT_EQ(listed, files.array.size() - matching) << text.out;
    EXPECT_TRUE(contains(text.out, "  " + std::to_string(matching) + " files match the record\n")) << text.out;
  } else {
    // Without a record there is nothing to compare file by file, so the list is empty and the
    // count is null. A count of 0 would say that files were compared and none matched.
    EXPECT_TRUE(files.array.empty()) << json.out;
    EXPECT_EQ(j["matching_files"].kind, testing_support::Json::Null);
  }
  if (about_a_file) {
    const auto* f = find_file(files, c);
    ASSERT_NE(f, nullptr) << json.out;
    EXPECT_EQ((*f)["state"].string, c.state);
  }

  // status: the same per slot, the files that do not match named.
  const ToolRun status = tool("status --json");
  const auto whole = testing_support::parse_json(status.out);
  // A reference into the parsed document, which stays alive to the end of the test. The slot
  // number serves as the index into the array.
  const auto& st = whole["slots"][static_cast<std::size_t>(c.slot)];
  EXPECT_EQ(st["holds"].string, c.holds);
  EXPECT_EQ(st["health"].string, c.health);
  const std::string status_text = tool("status").out;
  if (about_a_file) {
    // status has a list of its own, with just the files that do not match, where verify lists them
    // all. The text names them in the form "vdc 1 boot/kickstart (changed)".
    const auto* f = find_file(st["unmatched"], c);
    ASSERT_NE(f, nullptr) << status.out;
    EXPECT_EQ((*f)["state"].string, c.state);
    EXPECT_TRUE(
        contains(status_text, "vdc " + std::to_string(c.vdc) + " " + c.category + "/" + c.file + " (" + c.state + ")"))
        << status_text;
  } else if (std::string(c.holds) != "recorded") {
    // A slot without a record has no files to name, so its line in the text gives the sentence of
    // holds_text instead.
    EXPECT_TRUE(contains(status_text, "  slot " + slot + ": " + c.holds_text + "\n")) << status_text;
  }

  // diff: what its report says of the slot, after the changes.
  const ToolRun diff = tool("diff --slot " + slot);
  // Compared whole. For the ignored file it is empty, as that is no damage and calls for no
  // warning, although the JSON below still lists the file.
  EXPECT_EQ(diff.err, c.diff_err);
  const auto d = testing_support::parse_json(tool("diff --json --slot " + slot).out);
  EXPECT_EQ(d["slot_holds"].string, c.holds);
  if (about_a_file) {
    const auto* f = find_file(d["slot_unmatched"], c);
    ASSERT_NE(f, nullptr) << d["slot_unmatched"].array.size();
    EXPECT_EQ((*f)["state"].string, c.state);
  }
}

STARTCFG_SWITCH_P(Cases, ToolReport, "--max-vdc 2 --wrap tar");

INSTANTIATE_TEST_SUITE_P(Cases, ToolReport, testing::ValuesIn(kReportCases),
                         [](const testing::TestParamInfo<ReportCase>& test) { return test.param.name; });

TEST(Tool, VersionCompareRelations) {
  // With a relation the command answers like a test: 0 when it holds and 1 when it does not, with
  // no output in either case. That leaves 2 for text that is not a version, which a script could
  // otherwise take for "no". "7.0(3)" counts as equal to "7.0(3)I7(1)".
  const struct {
    const char* args;
    int code;
  } cases[] = {
      {"'7.0(3)' lt '7.0(4)'", 0},
      {"'7.0(3)' le '7.0(4)'", 0},
      {"'7.0(3)' ne '7.0(4)'", 0},
      {"'7.0(3)' eq '7.0(4)'", 1},
      {"'7.0(3)' ge '7.0(4)'", 1},
      {"'7.0(3)' gt '7.0(4)'", 1},
      {"'7.0(4)' gt '7.0(3)'", 0},
      {"'7.0(4)' lt '7.0(3)'", 1},
      {"'7.0(3)' eq '7.0(3)I7(1)'", 0},
      {"'7.0(3)' le '7.0(3)'", 0},
      {"'7.0(3)' ge '7.0(3)'", 0},
      {"'7.0(3)' ne '7.0(3)'", 1},
      {"'' lt 7", 2},
      {"7 eq ''", 2},
  };
  for (const auto& c : cases) {
    const ToolRun r = tool(std::string("version compare ") + c.args);
    EXPECT_EQ(r.code, c.code) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(r.err, c.code == 2 ? "version compare failed: not a version string\n" : "") << c.args;
  }
  EXPECT_EQ(tool("version compare '7.0(4)' '7.0(3)'").out, "7.0(4) is newer than 7.0(3)\n");
  EXPECT_EQ(tool("version compare '' 7").code, 1) << "without a relation, 1 as any failure";
}

// The version that wrote the current slot against the running 7.0(3)I7(1).
TEST(Tool, VersionCheckExitStatus) {
  // The word in brackets describes the stored version against the running one: 6.2(8) is "older"
  // than 7.0(3)I7(1). Only a newer one gives status 3.
  const struct {
    const char* stored;
    int code;
    const char* out;
  } cases[] = {
      {"7.0(3)I7(1)", 0, "running 7.0(3)I7(1) (same release, or not comparable)\n"},
      {"6.2(8)", 0, "running 7.0(3)I7(1) (older)\n"},
      {"7.0(4)", 3, "running 7.0(3)I7(1) (newer)\n"},
      {"8.1(1)", 3, "running 7.0(3)I7(1) (newer)\n"},
  };
  sample_configuration();
  // Kept as read, so that the very same bytes can be put back before each check.
  const std::string running = read_file("/velt/etc/srg.sro");
  for (const auto& c : cases) {
    // Saved by that version, checked by the running one.
    write_file("/velt/etc/srg.sro", std::string(c.stored) + "\n");
    // The save records whatever version the switch runs at this moment. The file is therefore
    // changed before the save and put back after it, which leaves a slot that looks as if the
    // other version had written it.
    ASSERT_EQ(tool("save").code, 0);
    write_file("/velt/etc/srg.sro", running);
    const ToolRun r = tool("version check");
    EXPECT_EQ(r.code, c.code) << c.stored;
    EXPECT_TRUE(contains(r.out, std::string("written by ") + c.stored + ", " + c.out)) << r.out;
  }
  // A save records the running version, so only a slot that lost its copy
  // has no stored version.
  ASSERT_EQ(shell("rm -f /mnt/cfg/0/ascii/srg.sro /mnt/cfg/1/ascii/srg.sro"), 0);
  EXPECT_EQ(tool("version check").code, 1) << "no stored version";
}

TEST(Tool, PresenceExitStatus) {
  ASSERT_EQ(tool("init").code, 0);
  // All combinations of what VDC 2 holds and what is asked. Without a flag either kind is enough
  // for 0; with one, only that kind counts. A binary configuration alone therefore gives 0 for no
  // flag and for --binary, but 1 for --ascii.
  const struct {
    bool binary, ascii;
    const char* flags;
    int code;
  } cases[] = {
      {false, false, "", 1}, {false, false, "--binary", 1}, {false, false, "--ascii", 1},
      {true, false, "", 0},  {true, false, "--binary", 0},  {true, false, "--ascii", 1},
      {false, true, "", 0},  {false, true, "--binary", 1},  {false, true, "--ascii", 0},
      {true, true, "", 0},   {true, true, "--binary", 0},   {true, true, "--ascii", 0},
  };
  for (const auto& c : cases) {
    // VDC 2's two directories are emptied for each case, so nothing is left from the one before.
    // VDC 1 is not touched, and --vdc 2 keeps it out of the answer.
    ASSERT_EQ(shell("rm -rf " + kStaging + "/vdc_2/bin/* " + kStaging + "/vdc_2/ascii/*"), 0);
    if (c.binary) write_file(kStaging + "/vdc_2/bin/state.bin", "x");
    if (c.ascii) write_file(kStaging + "/vdc_2/ascii/system.cfg", "x");
    const ToolRun r = tool(std::string("presence --vdc 2 ") + c.flags);
    EXPECT_EQ(r.code, c.code) << c.binary << c.ascii << " " << c.flags;
    // The text reports what is there whatever the flag asks: with a binary configuration and
    // --ascii it still says that the binary one is present, while the status is 1.
    EXPECT_TRUE(contains(r.out, c.binary ? "binary configuration present" : "binary configuration absent"));
  }
}

// -q leaves standard output empty (what `lock` runs keeps it); errors and
// exit codes stay.
TEST(Tool, QuietAndVersion) {
  // The rows run in order on one switch. The two quiet saves take slot 0 and slot 1, so the plain
  // save at the end takes slot 0 again; had one of them been dropped, it would name slot 1. The
  // option works before the command as well as after it.
  const struct {
    const char* args;
    int code;
    const char* out;
  } cases[] = {
      {"--version", 0, "startcfg (libstartup-config) " STARTCFG_TOOL_VERSION "\n"},
      {"-q init", 0, ""},
      {"--quiet save", 0, ""},
      {"save -q", 0, ""},
      {"-q status", 0, ""},
      {"status --json -q", 0, ""},
      {"-q presence", 0, ""},
      {"-q version compare 1 2", 0, ""},
      {"-q lock -- echo held", 0, "held\n"},
      {"-q mirror 5", 2, ""},
      {"save", 0, "saved staging (vdc all) into slot 0, now current\n"},
  };
  sample_configuration();
  for (const auto& c : cases) {
    const ToolRun r = tool(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
  EXPECT_EQ(startcfg_currcfg_get(1), 0) << "the quiet saves were done";
  EXPECT_TRUE(contains(tool("-q mirror 5").err, "SLOT must be at most 1: '5'"));
}

TEST(Tool, CmosCommands) {
  ASSERT_EQ(tool("init").code, 0);
  // The first argument numbers a value and is not a byte offset: value 1 is the four-byte address
  // and value 2 the mask, and writing the mask leaves the address whole, as the snapshot below
  // shows.
  set_cmos_bytes(1, "\x0A\x01\x02\x03");
  set_cmos_bytes(2, "\xFF\xFF\x00\x00");
  set_cmos_bytes(10, "\x02");
  ToolRun r = tool("cmos show");
  EXPECT_TRUE(contains(r.out, "MGMT_MASK_TAG  255.255.0.0\n"));
  // Goes into staging, where "cmos restore" later reads it. It has to be taken before the erase,
  // or there would be nothing to bring back.
  EXPECT_EQ(tool("cmos snapshot").code, 0);
  EXPECT_TRUE(
      contains(read_file(kStaging + "/bin/cmos-snapshot"), "MGMT_IP_TAG:10.1.2.3\nMGMT_MASK_TAG:255.255.0.0\n"));
  // Empties the record of called programs, so that the one line expected below is surely from
  // erase-ip.
  write_file("/sim/calls.log", "");
  EXPECT_EQ(tool("cmos erase-ip").code, 0);
  EXPECT_EQ(cmos_bytes(1, 4), std::string(4, '\0'));
  EXPECT_EQ(cmos_bytes(2, 4), std::string("\xFF\xFF\xFF\x00", 4));
  EXPECT_EQ(read_file("/sim/calls.log"), "/etc/rc.d/rcS.d/S45syncipcmos\n");
  EXPECT_EQ(tool("cmos restore").code, 0);
  EXPECT_EQ(cmos_bytes(1, 4), "\x0A\x01\x02\x03");
  EXPECT_EQ(cmos_bytes(2, 4), std::string("\xFF\xFF\x00\x00", 4));
  EXPECT_EQ(tool("cmos erase-bootmode").code, 0);
  EXPECT_EQ(cmos_bytes(10, 1), std::string(1, '\0'));
  EXPECT_EQ(cmos_bytes(1, 4), "\x0A\x01\x02\x03") << "the address stays";
  EXPECT_EQ(tool("cmos snapshot --slot 1 --vdc 2").code, 0);
  const std::string snapshot = read_file("/mnt/cfg/1/vdc_2/bin/cmos-snapshot");
  EXPECT_TRUE(contains(snapshot, "MGMT_IP_TAG:10.1.2.3\n")) << snapshot;
  EXPECT_TRUE(contains(snapshot, "BOOTMODE_TAG:0\n")) << snapshot;
  EXPECT_EQ(tool("cmos nonsense").code, 2);
}

TEST(Tool, FilesArchivesVersionsQueriesErases) {
  sample_configuration();
  ASSERT_EQ(shell("echo keep > /etc/kept.conf"), 0);
  EXPECT_EQ(tool("files add etc/kept.conf").code, 0);
  // Paths are stored without a leading slash, whether given as etc/kept.conf or as /etc/kept.conf,
  // so the members are relative to the root of the VDC.
  EXPECT_EQ(members(kStaging + "/linux/linux_files.tar"), "etc/kept.conf\n");
  EXPECT_FALSE(exists(kStaging + "/vdc_2/linux/linux_files.tar")) << "VDC 2's root holds no such file";
  EXPECT_EQ(tool("files add --slot 0 /etc/kept.conf").code, 0);
  EXPECT_EQ(members("/mnt/cfg/0/linux/linux_files.tar"), "etc/kept.conf\n");
  // A path the library would pass over with a warning fails, named, and
  // nothing of the list is added.
  for (const char* args : {"files add etc/kept.conf etc/no-such.conf", "files add --vdc 2 etc/kept.conf",
                           "files add --slot 0 /etc/kept.conf /etc/no-such.conf"}) {
    SCOPED_TRACE(args);
    const ToolRun r = tool(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, "files add failed: ")) << r.err;
    EXPECT_TRUE(contains(r.err, ": No such file or directory")) << r.err;
  }
  // The three lists are looked at again after the failed commands. Each of those also named a file
  // that exists, or a VDC that lacks it, so an archive changed halfway would show here.
  EXPECT_EQ(members(kStaging + "/linux/linux_files.tar"), "etc/kept.conf\n");
  EXPECT_FALSE(exists(kStaging + "/vdc_2/linux/linux_files.tar"));
  EXPECT_EQ(members("/mnt/cfg/0/linux/linux_files.tar"), "etc/kept.conf\n");
  ASSERT_EQ(shell("rm /etc/kept.conf"), 0);
  // Without --vdc the restore goes through every VDC. The failure for VDC 2 sets the status, but
  // VDC 1's file is back, so a status of 1 does not mean that nothing was restored.
  EXPECT_EQ(tool("files restore").code, 1) << "VDC 2 has no archive";
  EXPECT_EQ(read_file("/etc/kept.conf"), "keep\n") << "VDC 1 is restored all the same";
  ASSERT_EQ(shell("rm /etc/kept.conf"), 0);
  EXPECT_EQ(tool("files restore --vdc 1").code, 0);
  EXPECT_EQ(read_file("/etc/kept.conf"), "keep\n");
  EXPECT_EQ(tool("files default-restore /etc/kept.conf").code, 0);
  EXPECT_FALSE(exists("/etc/kept.conf"));
  EXPECT_EQ(read_file("/etc/hostname"), "switch\n");

  EXPECT_EQ(tool("archive zip /tmp/staging.tgz").code, 0);
  EXPECT_TRUE(contains(members("/tmp/staging.tgz"), "ascii/system.cfg\n"));
  EXPECT_EQ(tool("archive zip --slot 0 /tmp/slot.tgz").code, 0);
  // Nothing has been saved yet. The only thing in slot 0 is the archive that "files add --slot 0"
  // put there, and that is what the zip must contain.
  EXPECT_TRUE(contains(members("/tmp/slot.tgz"), "linux/linux_files.tar\n"));
  ASSERT_EQ(shell("rm " + kStaging + "/ascii/system.cfg"), 0);
  EXPECT_EQ(tool("archive unzip /tmp/staging.tgz").code, 0);
  EXPECT_EQ(read_file(kStaging + "/ascii/system.cfg"), "hostname sw1\n");

  EXPECT_EQ(tool("version compare '7.0(3)' '7.0(4)'").out, "7.0(3) is older than 7.0(4)\n");
  EXPECT_EQ(tool("version compare '' 7").code, 1);
  // The file added to slot 0 does not make it a saved slot, so there is no stored version to
  // compare.
  EXPECT_EQ(tool("version check").code, 1) << "no slot saved yet";
  ASSERT_EQ(tool("save").code, 0);
  EXPECT_EQ(tool("version check").out,
            "stored configuration written by 7.0(3)I7(1), running 7.0(3)I7(1) (same release, or not comparable)\n");

  EXPECT_EQ(tool("mounted").code, 0);
  EXPECT_EQ(tool("presence").out, "vdc 1: binary configuration present, ascii configuration present\n");
  EXPECT_EQ(tool("presence --vdc 2").out, "vdc 2: binary configuration absent, ascii configuration present\n");

  // With --staging the erase stays out of the slots; without it, as two steps below, it reaches
  // the flash. The archive of the save is looked at after each to show the difference.
  EXPECT_EQ(tool("erase --staging binary").code, 0);
  EXPECT_FALSE(exists(kStaging + "/bin/state.bin"));
  EXPECT_TRUE(exists("/mnt/cfg/0/bin/bin_cfg.tar.gz")) << "flash stays";
  EXPECT_EQ(tool("erase all --vdc 1").code, 0);
  EXPECT_FALSE(exists("/mnt/cfg/0/ascii/ascii_cfg.tar.gz"));
  EXPECT_TRUE(exists("/mnt/cfg/0/cfglabel.sysmgr")) << "labels stay";
  EXPECT_TRUE(exists("/mnt/cfg/0/vdc_2/ascii/ascii_cfg.tar.gz")) << "VDC 2 stays";
  // Slot 0 has lost VDC 1's files but kept its labels, and it still passes as a source without
  // --force. The mirror makes its target current, hence 1 on the next line.
  EXPECT_EQ(tool("mirror 0").code, 0);
  EXPECT_EQ(startcfg_currcfg_get(1), 1);
  EXPECT_EQ(tree_digest("/mnt/cfg/1"), tree_digest("/mnt/cfg/0"));
  EXPECT_EQ(tree_digest("/mnt/cfg/1/vdc_2"), tree_digest("/mnt/cfg/0/vdc_2"));
}

TEST(Tool, LogOptionShowsTheLibrarysLog) {
  ASSERT_EQ(tool("init").code, 0);
  // "--log -" replaces the summary of a command that does something, but not the answer of one
  // that is asked something: presence still prints its line on standard output, while the erase
  // below prints nothing there.
  ToolRun r = tool("--log - presence");
  EXPECT_EQ(r.code, 1) << "nothing present";
  EXPECT_EQ(r.out, "vdc 1: binary configuration absent, ascii configuration absent\n") << "an answer, not a summary";
  EXPECT_EQ(r.err, "") << "the presence queries log nothing";
  write_file(kStaging + "/debug/trace", "x");
  r = tool("--log - erase --staging debug --vdc 1");
  EXPECT_EQ(r.out, "") << "no summary with the library's log";
  EXPECT_TRUE(contains(r.err, "startcfg_ramfs_write_erase_debug: Invoked for vdc 1\n"));
  EXPECT_FALSE(exists(kStaging + "/debug/trace"));
  // The file is made anew, because the first erase has removed it and the second could otherwise
  // not be seen to work.
  write_file(kStaging + "/debug/trace", "x");
  EXPECT_EQ(tool("--log /tmp/lib.log erase --staging debug --vdc 1").code, 0);
  EXPECT_FALSE(exists(kStaging + "/debug/trace"));
  EXPECT_TRUE(contains(read_file("/tmp/lib.log"), "Executing \"/bin/rm -rf /var/sysmgr/startup-cfg/debug/*\".\n"));
}

}  // namespace

// The man page's example of the flash lock, run as it is written: it ends
// (a command under `lock --flash` that took the flash lock itself would
// wait for ever) and does its work.
TEST(Tool, ManPageFlashLockExampleRuns) {
  ASSERT_EQ(tool("init").code, 0);
  std::string example;
  std::istringstream page(read_file(STARTCFG_MAN_PAGE));
  // There is no break, so if several lines begin this way the last one is run. The doubled
  // backslashes stand for roff's "\-" as it is written in the page.
  for (std::string line; std::getline(page, line);)
    if (line.rfind("startcfg lock \\-\\-flash", 0) == 0) example = line;
  ASSERT_FALSE(example.empty()) << "no flash lock example in the man page";
  // roff's "\-" is "-" for the shell.
  for (std::size_t at; (at = example.find("\\-")) != std::string::npos;) example.erase(at, 1);
  // The directory of the tool goes first in PATH, because the example calls plain "startcfg" as an
  // operator would.
  const std::string dir = std::string(STARTCFG_TOOL).substr(0, std::string(STARTCFG_TOOL).rfind('/'));
  // timeout turns an endless wait into status 124 after 100 s, so an example that locks itself out
  // fails the test and does not hang it. The example stands in single quotes here, so it must not
  // contain any itself.
  EXPECT_EQ(shell("PATH=" + dir + ":$PATH timeout 100 sh -c '" + example + "' > /tmp/out 2>&1"), 0)
      << read_file("/tmp/out");
  EXPECT_EQ(read_file("/tmp/out"), "");
  EXPECT_EQ(shell("tar -tzf /tmp/slots.tar.gz | grep -q '^\\./1/'"), 0) << "the slots were copied";
}

// The man page's watchdog reboots a trial boot that nobody confirmed, and
// only that: run with no wait, its reboot a file.
TEST(Tool, ManPageTrialWatchdogRuns) {
  ASSERT_EQ(shell("command -v jq > /dev/null"), 0) << "the example needs jq(1) (scripts/install-deps.sh installs it)";
  std::string example;
  bool in = false;
  std::istringstream page(read_file(STARTCFG_MAN_PAGE));
  // Collects from the line that opens the subshell to the one that closes it, line ends included.
  // If either is reworded in the page, the check after the loop fails with what was collected.
  for (std::string line; std::getline(page, line);) {
    in = in || line.rfind("( sleep 600", 0) == 0;
    if (in) example += line + "\n";
    if (in && line.rfind("  fi ) &", 0) == 0) break;
  }
  ASSERT_TRUE(contains(example, "  fi ) &\n")) << "no trial watchdog in the man page: " << example;
  for (std::size_t at; (at = example.find("\\-")) != std::string::npos;) example.erase(at, 1);
  // Three changes make the example testable: no waiting, a marker file in place of the reboot, and
  // no "&" at the end. Left in the background, the watchdog could still be running when the marker
  // is looked for.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"sleep 600", "sleep 0"},
                                 {"    reboot\n", "    touch /tmp/rebooted\n"},
                                 {"  fi ) &", "  fi )"}}) {
    // Each text must be found before it is replaced. Besides stopping replace from being given a
    // position that does not exist, this keeps a page with another wording from being run with its
    // real reboot.
    ASSERT_TRUE(contains(example, from)) << example;
    example.replace(example.find(from), from.size(), to);
  }
  write_file("/tmp/watchdog.sh", example);
  const std::string dir = std::string(STARTCFG_TOOL).substr(0, std::string(STARTCFG_TOOL).rfind('/'));
  sample_configuration();
  // The order matters, as all four run on one switch. A plain save starts no trial; the next save
  // is on trial, but its trial boot has not begun; the load begins it, and only then may the
  // watchdog act; confirm ends the trial.
  const struct {
    const char* args;
    bool reboots;
  } cases[] = {{"save", false}, {"save --trial", false}, {"load", true}, {"confirm", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    ASSERT_EQ(tool(c.args).code, 0);
    // The marker of the case before is removed first, or "confirm" would find the one left by
    // "load".
    ASSERT_EQ(shell("rm -f /tmp/rebooted && PATH=" + dir + ":$PATH sh /tmp/watchdog.sh > /tmp/out 2>&1"), 0)
        << read_file("/tmp/out");
    EXPECT_EQ(exists("/tmp/rebooted"), c.reboots) << read_file("/tmp/out");
  }
}

// The bash completion, as bash runs it: the words offered after a command
// line (its last word being completed, here empty), by what the line
// holds so far.
TEST(Tool, CompletionOffersWhatFitsWhereItStands) {
  // The rows follow the position: a sub-command is offered only while one is still due, a tag only
  // after get or set, and a relation only after the first version. An empty offered list is a
  // demand, not a gap: after "--jobs" or "-w" a value is due that cannot be guessed, and nothing
  // at all may be offered.
  const struct {
    const char* line;  // the words before the one completed
    std::vector<std::string> offered, not_offered;
  } cases[] = {
      {"startcfg", {"status", "help", "--log"}, {"--json"}},
      {"startcfg cmos", {"show", "get", "set"}, {"MGMT_IP_TAG", "-n"}},
      {"startcfg cmos get", {"MGMT_IP_TAG", "BOOTMODE_TAG", "-n", "--json"}, {"show", "set", "--slot"}},
      {"startcfg cmos set --dry-run", {"CONSOLE_TAG"}, {"get"}},
      {"startcfg version", {"compare", "check"}, {"lt"}},
      {"startcfg version compare 1", {"lt", "ge", "--json"}, {"check", "compare"}},
      {"startcfg load --slot", {"0", "1"}, {"--jobs"}},
      {"startcfg save --jobs", {}, {"--no-cmos", "--jobs"}},
      {"startcfg lock -w", {}, {"--vdc"}},
      {"startcfg help", {"status", "lock", "help"}, {"--json"}},
      {"startcfg verify", {"0", "1", "--json"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Does what bash does before it calls a completion function: COMP_WORDS holds the words with
    // the empty one being completed at the end, and COMP_CWORD is the index of that last word.
    // "startcfg cmos get" gives four words and the index 3. The function answers in COMPREPLY,
    // which is printed one word a line.
    const std::string script = std::string("source ") + STARTCFG_COMPLETION + "; COMP_WORDS=(" + c.line +
                               " ''); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _startcfg; "
                               "printf '%s\\n' \"${COMPREPLY[@]}\" > /tmp/out";
    // The quoted 'EOS' keeps the outer shell from expanding anything in the script, so its dollar
    // signs and quotes reach bash as they are written.
    ASSERT_EQ(shell("bash -c \"$(cat <<'EOS'\n" + script + "\nEOS\n)\""), 0);
    std::set<std::string> got;
    std::istringstream words(read_file("/tmp/out"));
    // Blank lines are skipped because printf with an empty array still prints one, which would
    // otherwise count as an offered word.
    for (std::string w; std::getline(words, w);)
      if (!w.empty()) got.insert(w);
    for (const auto& w : c.offered) EXPECT_TRUE(got.count(w)) << w << " not offered: " << read_file("/tmp/out");
    for (const auto& w : c.not_offered) EXPECT_FALSE(got.count(w)) << w << " offered";
    if (c.offered.empty()) {
      EXPECT_TRUE(got.empty()) << read_file("/tmp/out");
    }
  }
}

// A files restore that fails names the archive it reads.
TEST(Tool, FilesRestoreFailuresNameTheArchive) {
  // After init staging has its directories but no files archive, and the slots hold none either,
  // so each restore below fails on the archive it wants to read.
  ASSERT_EQ(tool("init").code, 0);
  const std::string enoent =
      " failed: STARTCFG_ERR_SYS (0x801E0002): a system call failed: ENOENT (No such file or "
      "directory)\n";
  // The message names the exact file when one is asked for, by slot or by VDC. Without either
  // there are several, so it describes them together as every VDC's archive in staging.
  const struct {
    const char* args;
    std::string err;
  } cases[] = {
      {"files restore --slot 0", "files restore from /mnt/cfg/0/linux/linux_files.tar" + enoent},
      {"files restore --vdc 2", "files restore from /var/sysmgr/startup-cfg/vdc_2/linux/linux_files.tar" + enoent},
      {"files restore", "files restore from every VDC's linux/linux_files.tar in staging" + enoent},
  };
  for (const auto& c : cases) {
    const ToolRun r = tool(c.args);
    EXPECT_EQ(r.code, 1) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
}
