// The startcfg tool, run as an operator would (highest VDC 2).  The suite
// runs with a tar wrapper, so a case can make tar fail or damage what it
// writes through /sim/fail/tar.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "json.h"
#include "startup_config.h"
#include "test_support.h"

namespace {

using testing_support::capture;
using testing_support::cmos_bytes;
using testing_support::contains;
using testing_support::exists;
using testing_support::read_file;
using testing_support::set_cmos_bytes;
using testing_support::set_tool_rule;
using testing_support::shell;
using testing_support::tree_digest;
using testing_support::write_file;

const std::string kStaging = "/var/sysmgr/startup-cfg";

struct ToolRun {
  int code;
  std::string out, err;
};

// The tool with the given arguments (shell words).
ToolRun tool(const std::string& args) {
  const std::string line = std::string(STARTCFG_TOOL) + " " + args + " > /tmp/out 2> /tmp/err";
  const int st = std::system(line.c_str());
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, read_file("/tmp/out"), read_file("/tmp/err")};
}

// True when another process holds a lockf lock on `path`.
bool locked_elsewhere(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = lockf(fd, F_TEST, 0) != 0;
  close(fd);
  return held;
}

// The member names of an archive, one a line, as the real tar lists them.
std::string members(const std::string& archive) { return capture("/sim/real/tar tf " + archive + " | LC_ALL=C sort"); }

// A sample configuration in staging for both VDCs, and CMOS values.
void sample_configuration() {
  ASSERT_EQ(tool("init").code, 0);
  ASSERT_EQ(shell("cd " + kStaging + " && echo 'hostname sw1' > ascii/system.cfg && echo '7.0(3)I7(1)' > ascii/srg.sro && "
                  "head -c 5000 /dev/urandom > bin/state.bin && echo image > boot/kickstart && "
                  "echo 'hostname v2' > vdc_2/ascii/system.cfg"),
            0);
  testing_support::set_cmos_bytes(1, "\x0A\x01\x02\x03");
  testing_support::set_cmos_bytes(10, "\x02");
}

TEST(Tool, HelpAndUsageErrors) {
  EXPECT_EQ(tool("--help").code, 0);
  for (const char* c : {"status", "load", "save", "erase", "mirror", "init", "verify", "cmos", "files", "archive",
                        "version", "mounted", "presence", "lock"}) {
    const ToolRun r = tool(std::string(c) + " --help");
    EXPECT_EQ(r.code, 0) << c;
    EXPECT_TRUE(contains(r.out, std::string("Usage: startcfg ") + c)) << c;
  }
  const struct { const char* args; const char* message; } bad[] = {
      {"bogus", "unknown command 'bogus'"},
      {"save --slot 5", "--slot must be at most 1: '5'"},
      {"load --vdc x", "--vdc must be a number: 'x'"},
      {"status extra", "unexpected argument 'extra'"},
      {"erase everything", "unknown kind of erase 'everything'"},
      {"mirror", "missing SLOT"},
      {"lock --flash --nowait -- true", "--nowait applies to VDC locks"},
      {"load --vdc 3", "--vdc 3: no such VDC on this switch (the highest is 2; 0 means every VDC)"},
      {"save --vdc 9", "--vdc 9: no such VDC on this switch (the highest is 2; 0 means every VDC)"},
      {"load --no-verify --strict", "--no-verify excludes --strict"},
      {"load --verify --no-verify", "--no-verify excludes --verify"},
      {"--log", "--log needs a file"},
  };
  for (const auto& b : bad) {
    const ToolRun r = tool(b.args);
    EXPECT_EQ(r.code, 2) << b.args;
    EXPECT_TRUE(contains(r.err, b.message)) << b.args << ": " << r.err;
  }
}

TEST(Tool, SaveStatusAndJson) {
  sample_configuration();
  ToolRun r = tool("save");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "recorded the running version 7.0(3)I7(1) (/velt/etc/srg.sro) in staging's ascii/srg.sro for vdc 2\n"
            "saved staging (vdc all) into slot 0, now current\n");
  EXPECT_TRUE(contains(read_file(kStaging + "/bin/cmos-snapshot"), "MGMT_IP_TAG:10.1.2.3\n"));
  EXPECT_TRUE(contains(members("/mnt/cfg/0/bin/bin_cfg.tar.gz"), "./cmos-snapshot\n./state.bin\n"));
  EXPECT_EQ(members("/mnt/cfg/0/ascii/ascii_cfg.tar.gz"), "system.cfg\n");
  EXPECT_EQ(read_file("/mnt/cfg/0/ascii/srg.sro"), "7.0(3)I7(1)\n");
  EXPECT_EQ(read_file("/mnt/cfg/0/boot/kickstart"), "image\n");
  EXPECT_EQ(members("/mnt/cfg/0/vdc_2/ascii/ascii_cfg.tar.gz"), "system.cfg\n");
  r = tool("status --json");
  ASSERT_EQ(r.code, 0);
  const auto j = testing_support::parse_json(r.out);
  EXPECT_EQ(j["current_slot"].number, 0);
  EXPECT_EQ(j["next_slot"].number, 1);
  EXPECT_TRUE(j["partitions_mounted"].boolean);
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

TEST(Tool, LoadBringsBackStagingAndCmos) {
  sample_configuration();
  ASSERT_EQ(tool("save").code, 0);
  const std::string before = testing_support::tree_digest(kStaging);
  ASSERT_EQ(shell("rm -rf " + kStaging + "/ascii/* && echo changed > " + kStaging + "/bin/state.bin"), 0);
  testing_support::set_cmos_bytes(1, std::string(4, '\0'));
  const ToolRun r = tool("load");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "loaded slot 0 into staging (vdc all)\nCMOS boot parameters restored from the snapshot\n");
  EXPECT_EQ(testing_support::tree_digest(kStaging), before);
  EXPECT_EQ(testing_support::cmos_bytes(1, 4), "\x0A\x01\x02\x03");

  // Slot 1 holds only the labels the save's stamps gave it: staging comes
  // back empty and valid, and CMOS stays as it is.
  set_cmos_bytes(1, "\x0B\x0C\x0D\x0E");
  const ToolRun empty = tool("load --slot 1");
  ASSERT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, "loaded slot 1 into staging (vdc all)\nthe slot holds no CMOS snapshot: CMOS left as it is\n");
  EXPECT_EQ(capture("find " + kStaging + " -type f ! -name cfglabel.sysmgr"), "") << "an empty slot loads as empty";
  EXPECT_EQ(is_startup_cfg_ramfs_valid(1), exists("/mnt/cfg/1/cfglabel.sysmgr") ? 1u : 0u);
  EXPECT_EQ(is_startup_cfg_ramfs_valid(2), exists("/mnt/cfg/1/vdc_2/cfglabel.sysmgr") ? 1u : 0u);
  EXPECT_EQ(cmos_bytes(1, 4), "\x0B\x0C\x0D\x0E");
}

TEST(Tool, FailuresNameTheStatus) {
  sample_configuration();
  const std::string slot1 = tree_digest("/mnt/cfg/1"), staging = tree_digest(kStaging);
  ToolRun r = tool("mirror 0");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "mirror failed: STARTCFG_ERR_SYS (0x801E0002): a system call failed: ENOENT (No such file or directory)\n");
  EXPECT_EQ(tree_digest("/mnt/cfg/1"), slot1);
  EXPECT_FALSE(exists("/mnt/cfg/1/cfglabel.sysmgr"));
  r = tool("load");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "load failed: no slot holds a configuration; on a new switch, 'startcfg init' prepares an empty staging "
            "area\n");
  EXPECT_EQ(tree_digest(kStaging), staging);
  set_tool_rule("tar", "2");
  r = tool("save");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "save failed: writing staging (vdc all) into slot 0: STARTCFG_ERR_CMD (0x401E0004): a command failed, or "
            "its command line did not fit its buffer; no slot is current; 'startcfg --log - save' shows the failing "
            "command\n");
  EXPECT_EQ(startcfg_currcfg_get(1), -1);
}

// A save that cannot go ahead says what stopped it and what to do; nothing
// becomes current.
TEST(Tool, SaveFailuresSayWhatToDo) {
  ToolRun r = tool("save");  // a new switch, before init
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "save failed: staging of vdc 1 has no log directory (/var/sysmgr/startup-cfg/log); 'startcfg init' "
            "creates the staging directories of a new switch, 'startcfg load' fills them from a slot\n");
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(tool("init").code, 0);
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
  set_tool_rule("tar", "damage");
  r = tool("save --verify");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "save failed: slot 0 failed verification after the save (/mnt/cfg/0/log/log_cfg.tar.gz is damaged); it "
            "is current, with no other slot to go back to; save again\n");
}

TEST(Tool, VerifyAndLoadFallsBackFromADamagedSlot) {
  sample_configuration();
  ASSERT_EQ(tool("save").code, 0);  // slot 0
  write_file(kStaging + "/ascii/system.cfg", "hostname sw2\n");
  ASSERT_EQ(tool("save").code, 0);  // slot 1, current
  EXPECT_EQ(tool("verify").code, 0);
  const std::string archive = "/mnt/cfg/1/bin/bin_cfg.tar.gz";
  ASSERT_EQ(shell("printf 'XXXXXXXX' | dd of=" + archive + " bs=1 seek=100 conv=notrunc status=none"), 0);
  ToolRun r = tool("verify");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.out, "slot 1: DAMAGED\n"));
  EXPECT_TRUE(contains(r.out, "vdc 1   bin       ** archive damaged\n"));
  EXPECT_EQ(tool("verify 0").code, 0);
  r = tool("load --verify");  // the default, still accepted
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "load: slot 1, the current slot, failed verification: /mnt/cfg/1/bin/bin_cfg.tar.gz is damaged; loading "
            "slot 0 instead\n");
  EXPECT_TRUE(contains(r.out, "loaded slot 0 into staging"));
  EXPECT_EQ(read_file(kStaging + "/ascii/system.cfg"), "hostname sw1\n") << "what slot 0 holds";
}

TEST(Tool, SaveVerifyKeepsThePreviousSlotCurrent) {
  sample_configuration();
  ASSERT_EQ(tool("save").code, 0);  // slot 0
  set_tool_rule("tar", "damage");               // the flash "writes" garbage, tar still says 0
  const ToolRun r = tool("save --verify");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "save failed: slot 1 failed verification after the save (/mnt/cfg/1/log/log_cfg.tar.gz is damaged); slot "
            "0 is current again; save again\n");
  EXPECT_EQ(startcfg_currcfg_get(1), 0);
}

TEST(Tool, LockExcludesAnotherLock) {
  const std::string flash_lock = "/tmp/sysmgr_startcfg_flash.lock", vdc2_lock = "/vdc_2/velt/etc/sysmgr.lock";
  const std::string t = STARTCFG_TOOL;
  ASSERT_EQ(shell(t + " lock --vdc 2 -- sh -c 'touch /tmp/held; sleep 2' & " + t +
                  " lock --flash -- sh -c 'touch /tmp/flash-held; sleep 2' &"),
            0);
  for (int i = 0; i < 500 && !(exists("/tmp/held") && exists("/tmp/flash-held")); ++i) usleep(10000);
  ASSERT_TRUE(exists("/tmp/held") && exists("/tmp/flash-held"));
  EXPECT_TRUE(locked_elsewhere(vdc2_lock));
  EXPECT_TRUE(locked_elsewhere(flash_lock));
  ToolRun r = tool("lock --vdc 2 --nowait -- true");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "lock of vdc 2 failed: STARTCFG_ERR_SYS (0x801E000")) << r.err;
  EXPECT_EQ(tool("lock --vdc 1 --nowait -- true").code, 0) << "another VDC is free";
  r = tool("lock --vdc 2 -- sh -c 'exit 7'");  // waits for the other, then runs
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(tool("lock --flash -- true").code, 0);
  // Each lock goes with its command.
  EXPECT_FALSE(locked_elsewhere(vdc2_lock));
  EXPECT_FALSE(locked_elsewhere(flash_lock));
  EXPECT_EQ(tool("lock --vdc 2 --nowait -- true").code, 0);
}

TEST(Tool, CmosCommands) {
  ASSERT_EQ(tool("init").code, 0);
  set_cmos_bytes(1, "\x0A\x01\x02\x03");
  set_cmos_bytes(2, "\xFF\xFF\x00\x00");
  set_cmos_bytes(10, "\x02");
  ToolRun r = tool("cmos show");
  EXPECT_TRUE(contains(r.out, "MGMT_MASK_TAG  255.255.0.0\n"));
  EXPECT_EQ(tool("cmos snapshot").code, 0);
  EXPECT_TRUE(contains(read_file(kStaging + "/bin/cmos-snapshot"), "MGMT_IP_TAG:10.1.2.3\nMGMT_MASK_TAG:255.255.0.0\n"));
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
  EXPECT_EQ(members(kStaging + "/linux/linux_files.tar"), "etc/kept.conf\n");
  EXPECT_FALSE(exists(kStaging + "/vdc_2/linux/linux_files.tar")) << "VDC 2's root holds no such file";
  EXPECT_EQ(tool("files add --slot 0 /etc/kept.conf").code, 0);
  EXPECT_EQ(members("/mnt/cfg/0/linux/linux_files.tar"), "etc/kept.conf\n");
  ASSERT_EQ(shell("rm /etc/kept.conf"), 0);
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
  EXPECT_TRUE(contains(members("/tmp/slot.tgz"), "linux/linux_files.tar\n"));
  ASSERT_EQ(shell("rm " + kStaging + "/ascii/system.cfg"), 0);
  EXPECT_EQ(tool("archive unzip /tmp/staging.tgz").code, 0);
  EXPECT_EQ(read_file(kStaging + "/ascii/system.cfg"), "hostname sw1\n");

  EXPECT_EQ(tool("version compare '7.0(3)' '7.0(4)'").out, "7.0(3) is older than 7.0(4)\n");
  EXPECT_EQ(tool("version compare '' 7").code, 1);
  EXPECT_EQ(tool("version check").code, 1) << "no slot saved yet";
  ASSERT_EQ(tool("save").code, 0);
  EXPECT_EQ(tool("version check").out,
            "stored configuration written by 7.0(3)I7(1), running 7.0(3)I7(1) (same release, or not comparable)\n");

  EXPECT_EQ(tool("mounted").code, 0);
  EXPECT_EQ(tool("presence").out, "vdc 1: binary configuration present, ascii configuration present\n");
  EXPECT_EQ(tool("presence --vdc 2").out, "vdc 2: binary configuration absent, ascii configuration present\n");

  EXPECT_EQ(tool("erase --staging binary").code, 0);
  EXPECT_FALSE(exists(kStaging + "/bin/state.bin"));
  EXPECT_TRUE(exists("/mnt/cfg/0/bin/bin_cfg.tar.gz")) << "flash stays";
  EXPECT_EQ(tool("erase all --vdc 1").code, 0);
  EXPECT_FALSE(exists("/mnt/cfg/0/ascii/ascii_cfg.tar.gz"));
  EXPECT_TRUE(exists("/mnt/cfg/0/cfglabel.sysmgr")) << "labels stay";
  EXPECT_TRUE(exists("/mnt/cfg/0/vdc_2/ascii/ascii_cfg.tar.gz")) << "VDC 2 stays";
  EXPECT_EQ(tool("mirror 0").code, 0);
  EXPECT_EQ(startcfg_currcfg_get(1), 1);
  EXPECT_EQ(tree_digest("/mnt/cfg/1"), tree_digest("/mnt/cfg/0"));
  EXPECT_EQ(tree_digest("/mnt/cfg/1/vdc_2"), tree_digest("/mnt/cfg/0/vdc_2"));
}

TEST(Tool, LogOptionShowsTheLibrarysLog) {
  ASSERT_EQ(tool("init").code, 0);
  ToolRun r = tool("--log - presence");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "vdc 1: binary configuration absent, ascii configuration absent\n") << "an answer, not a summary";
  EXPECT_EQ(r.err, "") << "the presence queries log nothing";
  write_file(kStaging + "/debug/trace", "x");
  r = tool("--log - erase --staging debug --vdc 1");
  EXPECT_EQ(r.out, "") << "no summary with the library's log";
  EXPECT_TRUE(contains(r.err, "startcfg_ramfs_write_erase_debug: Invoked for vdc 1\n"));
  EXPECT_FALSE(exists(kStaging + "/debug/trace"));
  write_file(kStaging + "/debug/trace", "x");
  EXPECT_EQ(tool("--log /tmp/lib.log erase --staging debug --vdc 1").code, 0);
  EXPECT_FALSE(exists(kStaging + "/debug/trace"));
  EXPECT_TRUE(contains(read_file("/tmp/lib.log"), "Executing \"/bin/rm -rf /var/sysmgr/startup-cfg/debug/*\".\n"));
}

}  // namespace
