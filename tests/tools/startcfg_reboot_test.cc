// SPDX-License-Identifier: LGPL-2.1-or-later
// The startcfg tool across reboots, as an operator meets it: each case owns
// a simulated switch whose flash and CMOS outlive every boot (sim/switch
// --state), so that each boot starts with empty staging RAM.  The test runs
// outside the switch and reads the slots where the switch keeps them
// between boots.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

using testing_support::capture;
using testing_support::read_file;
using testing_support::shell;
using testing_support::write_file;

struct StepRun {
  int code;
  std::string out, err;
};

const std::string kSaved0 = "saved staging (vdc all) into slot 0, now current\n";
const std::string kSaved1 = "saved staging (vdc all) into slot 1, now current\n";
// The library's fault for a recorded file whose bytes are not those its
// save wrote.
const std::string kNotAsSaved = "its content differs from its record's (SHA-256)";

// The running SRG file of a simulated switch of that version.
std::string srg_file(const std::string& version) { return version + "\nbuilt-by: sim\n"; }

// The refusal of a save of staging that no load filled, slot 0 current.
const std::string kRefusedUnloaded =
    "save refused: staging of vdc 1 is not valid (not loaded since the start, or its load failed) while slot 0 holds "
    "its configuration, which the save would replace; nothing was changed; run 'startcfg load' first, or add --force "
    "to save staging as it is\n";
const std::string kSaveWritesEveryVdc =
    " cannot be honoured: a save always saves every VDC into the next slot, so that the current slot stays whole "
    "until the new one is\nTry 'startcfg save --help'.\n";

class Reboot : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::string(STATE_ROOT) + "/" + info->test_suite_name() + "." + info->name();
    ASSERT_EQ(shell("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "/state' '" + dir_ + "/work'"), 0);
  }

  // One boot of the switch: each step, a bash line with the tool as $T and
  // the staging root as $S, runs in turn; answers each one's exit status
  // and output.  `options` are sim/switch options for this boot.
  std::vector<StepRun> boot(const std::vector<std::string>& steps, const std::string& options = "") {
    const std::string work = dir_ + "/work";
    std::string script = "export T='" STARTCFG_TOOL "' S=/var/sysmgr/startup-cfg\ncd /tmp\n";
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const std::string n = work + "/" + std::to_string(i);
      write_file(n + ".sh", steps[i] + "\n");
      script += "bash " + n + ".sh > " + n + ".out 2> " + n + ".err; echo $? > " + n + ".code\n";
    }
    write_file(work + "/boot.sh", script);
    const int st = shell(std::string(SIM_SWITCH) + " --state '" + dir_ + "/state' --bind '" + work + "' --max-vdc 2 " +
                         options + " -- bash " + work + "/boot.sh");
    EXPECT_EQ(st, 0) << "the boot itself failed";
    std::vector<StepRun> runs;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const std::string n = work + "/" + std::to_string(i);
      const std::string code = read_file(n + ".code");
      runs.push_back({code.empty() ? -1 : std::stoi(code), read_file(n + ".out"), read_file(n + ".err")});
      shell("rm -f " + n + ".*");
    }
    return runs;
  }

  // What a slot holds between boots: every entry with its type, size,
  // modification time and content digest, labels included.
  std::string slot(int s) const {
    return capture("cd '" + dir_ + "/state/slot" + std::to_string(s) +
                   "' && find . -mindepth 1 -printf '%p %y %s %T@\\n' | LC_ALL=C sort && "
                   "find . -type f -exec md5sum {} + | LC_ALL=C sort");
  }
  // The same but for the labels' times, which every save moves in both
  // slots (the other slot's to the time of the stamp).
  std::string slot_content(int s) const {
    return capture("cd '" + dir_ + "/state/slot" + std::to_string(s) +
                   "' && find . -mindepth 1 \\( -name cfglabel.sysmgr -printf '%p\\n' -o -printf '%p %y %s %T@\\n' \\)"
                   " | LC_ALL=C sort && find . -type f -exec md5sum {} + | LC_ALL=C sort");
  }
  std::string slot_file(int s, const std::string& path) const {
    return read_file(dir_ + "/state/slot" + std::to_string(s) + "/" + path);
  }
  // Flash that lost what it was given, between boots: 8 bytes in the
  // middle of a slot's file overwritten.
  void damage(int s, const std::string& path) const {
    const std::string file = dir_ + "/state/slot" + std::to_string(s) + "/" + path;
    ASSERT_EQ(shell("printf 'XXXXXXXX' | dd of='" + file + "' bs=1 seek=$(( $(stat -c %s '" + file +
                    "') / 2 )) conv=notrunc status=none"),
              0);
  }
  // The first boot of a new switch: the start-up load gives staging its
  // empty trees, and a configuration for both VDCs is saved into slot 0,
  // which becomes current (slot 1 gets only the stamp's labels).
  void first_save() {
    const auto r = boot({"$T load",
                         "echo 'hostname sw1' > $S/ascii/system.cfg && " + testing_support::seeded_bytes(200000, 1) +
                             " > $S/bin/state.bin && "
                             "echo image > $S/boot/kickstart && echo 'hostname v2' > $S/vdc_2/ascii/system.cfg",
                         "$T save"});
    ASSERT_EQ(r[1].code, 0) << r[1].err;
    ASSERT_EQ(r[2].code, 0) << r[2].err;
    ASSERT_EQ(r[2].out, kSaved0);
    ASSERT_EQ(slot_file(0, "ascii/srg.sro"), srg_file("7.0(3)I7(1)"));
  }

  // A second boot that loads slot 0, changes the configuration and saves
  // it into slot 1.
  void second_save() {
    const auto r = boot({"$T load", "echo 'hostname sw2' > $S/ascii/system.cfg", "$T save"});
    ASSERT_EQ(r[0].code, 0) << r[0].err;
    ASSERT_EQ(r[2].code, 0) << r[2].err;
    ASSERT_EQ(r[2].out, kSaved1);
  }

  std::string dir_;
};

// Staging that no load filled never replaces what the current slot holds;
// what the save cannot honour is a usage error.
TEST_F(Reboot, SaveOfStagingNeverLoadedIsRefused) {
  first_save();
  const struct {
    const char* before;  // a step of the same boot, before the save
    const char* save;
    int code;
    std::string err;
  } cases[] = {
      {"$T init", "$T save", 1, kRefusedUnloaded},  // the empty staging area
      {"$T init && $T load --slot 0 --vdc 2", "$T save", 1, kRefusedUnloaded},
      {"$T init && $T load --slot 0 --vdc 2", "$T save --no-cmos --verify", 1, kRefusedUnloaded},
      {"true", "$T save", 1,
       "save refused: staging of vdc 1 has no log directory; nothing was changed; 'startcfg load' fills staging from "
       "a slot (or gives a new switch its empty trees), 'startcfg init' creates the staging directories\n"},
      {"$T init", "$T save --vdc 2", 2, "startcfg save: --vdc" + kSaveWritesEveryVdc},
      {"$T load", "$T save --slot 0", 2, "startcfg save: --slot" + kSaveWritesEveryVdc},
  };
  boot({"$T init"});  // slot 1's trees, which init builds in the cases
  const std::string slot0 = slot(0), slot1 = slot(1);
  for (const auto& c : cases) {
    const auto r = boot({c.before, c.save});
    ASSERT_EQ(r[0].code, 0) << c.before << ": " << r[0].err;
    EXPECT_EQ(r[1].code, c.code) << c.save;
    EXPECT_EQ(r[1].err, c.err) << c.save;
    EXPECT_EQ(r[1].out, "") << c.save;
    EXPECT_EQ(slot(0), slot0) << c.save << ": slot 0 changed";
    EXPECT_EQ(slot(1), slot1) << c.save << ": slot 1 changed";
  }

  // Loaded, the same staging saves; so does staging loaded VDC by VDC from
  // a slot named.
  auto r = boot({"$T load", "$T save"});
  EXPECT_EQ(r[1].code, 0) << r[1].err;
  EXPECT_EQ(r[1].out, kSaved1);
  r = boot({"$T load --slot 1 --vdc 2 --no-cmos && $T load --slot 1 --vdc 1 --no-cmos", "$T save --no-cmos"});
  EXPECT_EQ(r[0].code, 0) << r[0].err;
  EXPECT_EQ(r[1].code, 0) << r[1].err;
  EXPECT_EQ(r[1].out, kSaved0);
}

// --force saves staging that no load filled.
TEST_F(Reboot, ForceOverridesTheRefusal) {
  first_save();
  const std::string slot0 = slot_content(0);
  const auto r = boot({"$T init", "$T save --force", "$T status"});
  EXPECT_EQ(r[1].code, 0) << r[1].err;
  EXPECT_EQ(r[1].err, "");
  EXPECT_EQ(r[1].out, kSaved1);
  EXPECT_EQ(slot_content(0), slot0);
  EXPECT_EQ(capture("tar tzf " + dir_ + "/state/slot1/bin/bin_cfg.tar.gz"), "./\n./cmos-snapshot\n")
      << "the empty staging area, as asked";
  EXPECT_EQ(r[2].code, 0) << r[2].out;
}

// A load that failed leaves staging not valid: the save that follows is
// refused, and nothing on flash changes.
TEST_F(Reboot, SaveAfterAFailedLoadIsRefused) {
  first_save();
  const std::string slot0 = slot(0), slot1 = slot(1);
  // Staging RAM too small for bin/state.bin: the extraction fails, and
  // slot 1, which holds only labels, is no configuration to fall back on.
  const auto r = boot({"$T load", "$T save", "$T status | sed -n '/^staging/,/^$/p'"}, "--staging-size 65536");
  EXPECT_EQ(r[0].code, 1);
  EXPECT_EQ(r[0].err,
            "load failed: slot 0, the current slot, could not be restored: STARTCFG_ERR_CMD (0x401E0004): a command "
            "failed, or its command line did not fit its buffer, and slot 1 holds no configuration: a label, but no "
            "record and no stored file; both slots are left as they are; staging is not valid; 'startcfg load --slot "
            "0 --force' loads slot 0 as it is\n");
  EXPECT_EQ(r[1].code, 1);
  EXPECT_EQ(r[1].err, kRefusedUnloaded);
  EXPECT_EQ(r[2].out, "staging\n  vdc 1   not valid\n  vdc 2   not valid\n\n");
  EXPECT_EQ(slot(0), slot0);
  EXPECT_EQ(slot(1), slot1);
}

// The current slot damaged on flash after its save, the other one sound:
// load falls back to the sound one and makes it current, so that the
// damaged one is the next one a save writes; until that load, a save
// mirrors the sound slot onto the damaged one first.
TEST_F(Reboot, DamagedCurrentSlotWithASoundOther) {
  first_save();
  second_save();  // slot 1, current
  ASSERT_NO_FATAL_FAILURE(damage(1, "log/log_cfg.tar.gz"));
  const std::string slot0 = slot_content(0), slot1 = slot_content(1);
  const std::string why = "/mnt/cfg/1/log/log_cfg.tar.gz: " + kNotAsSaved;
  const std::string fallback = "load: slot 1, the current slot, failed verification: " + why +
                               "; loaded slot 0 instead and made it current; slot 1 still holds intact: vdc 1 bin "
                               "linux boot ascii debug licenses no-erase dme; vdc 2 all; 'startcfg archive zip --slot "
                               "1 ARCHIVE' copies it out before the next save writes over it\n";
  const std::string loaded =
      "loaded slot 0 into staging (vdc all)\nCMOS boot parameters restored from the snapshot and read back\n";
  const std::string refused_unloaded =
      std::string(kRefusedUnloaded).replace(kRefusedUnloaded.find("slot 0"), 6, "slot 1");

  const auto r = boot({"$T verify", "$T init && $T save", "$T load --slot 1 --force", "$T save", "$T load --strict",
                       "$T load --slot 1", "$T load", "cat $S/ascii/system.cfg", "$T verify 1"});
  EXPECT_EQ(r[0].code, 1);
  EXPECT_EQ(r[0].err, "verify: slot 1 failed verification: " + why +
                          "; 'startcfg load' falls back to slot 0 and makes it current, and the next save then "
                          "writes over slot 1 (a save before that load mirrors slot 0 onto it first); 'startcfg "
                          "archive zip --slot 1 ARCHIVE' copies out what it holds before then\n");
  EXPECT_EQ(r[1].code, 1);
  EXPECT_EQ(r[1].err, refused_unloaded);
  // Forced, the damaged archive is extracted as it is: tar fails on it.
  EXPECT_EQ(r[2].code, 1);
  EXPECT_EQ(r[2].err.rfind("load failed: restoring slot 1 (vdc all) into staging: STARTCFG_ERR_CMD (0x401E0004): a "
                           "command failed, or its command line did not fit its buffer; " +
                               why +
                               "; staging is left partly filled and not valid; without --force, load refuses a slot "
                               "that fails verification\n",
                           0),
            0u)
      << r[2].err;
  EXPECT_EQ(r[3].code, 1);
  EXPECT_EQ(r[3].err, refused_unloaded) << "after the failed load";
  EXPECT_EQ(r[4].code, 1) << "--strict";
  EXPECT_EQ(r[4].err, "load failed: slot 1, the current slot, failed verification: " + why +
                          ", and --strict loads no other slot; staging is not valid; 'startcfg load --slot 1 --force' "
                          "loads slot 1 as it is\n");
  EXPECT_EQ(r[5].code, 1);
  EXPECT_EQ(r[5].err, "load refused: slot 1 failed verification: " + why +
                          "; staging left as it was; --force loads it as it is\n");
  EXPECT_EQ(r[6].code, 0) << r[6].err;
  EXPECT_EQ(r[6].err, fallback);
  EXPECT_EQ(r[6].out, loaded);
  EXPECT_EQ(r[7].out, "hostname sw1\n") << "slot 0's configuration";
  EXPECT_EQ(r[8].err, "verify: slot 1 failed verification: " + why +
                          "; it is not the current slot: the next save writes it anew\n");
  EXPECT_EQ(slot_content(0), slot0) << "only stamped";
  EXPECT_EQ(slot_content(1), slot1);

  // The next boot loads slot 0, now current, and its save writes over the
  // damaged slot 1: no fallback and no repair; both sound afterwards.
  const auto saved =
      boot({"$T load", "echo 'hostname sw3' > $S/ascii/system.cfg", "$T save", "$T verify 1", "$T verify 0"});
  EXPECT_EQ(saved[0].code, 0) << saved[0].err;
  EXPECT_EQ(saved[0].err, "");
  EXPECT_EQ(saved[0].out, loaded);
  EXPECT_EQ(saved[2].code, 0) << saved[2].err;
  EXPECT_EQ(saved[2].err, "");
  EXPECT_EQ(saved[2].out, kSaved1);
  EXPECT_EQ(saved[3].code, 0) << saved[3].err;
  EXPECT_EQ(saved[4].code, 0) << saved[4].err;
  EXPECT_EQ(capture("tar xzOf " + dir_ + "/state/slot0/ascii/ascii_cfg.tar.gz system.cfg"), "hostname sw1\n")
      << "slot 0 as it was";
  EXPECT_EQ(capture("tar xzOf " + dir_ + "/state/slot1/ascii/ascii_cfg.tar.gz system.cfg"), "hostname sw3\n");

  // Damaged again, and saved (forced: staging is empty) before any load:
  // the save first mirrors the sound slot 0 onto it, then writes slot 0.
  ASSERT_NO_FATAL_FAILURE(damage(1, "log/log_cfg.tar.gz"));
  const auto repaired = boot({"$T -q init && $T save --force", "$T verify 1", "$T verify 0"});
  EXPECT_EQ(repaired[0].code, 0) << repaired[0].err;
  EXPECT_EQ(repaired[0].err,
            "save: slot 1, the current slot, failed verification: " + why + "; mirrored slot 0 onto it first\n");
  EXPECT_EQ(repaired[0].out, kSaved0);
  EXPECT_EQ(repaired[1].code, 0) << repaired[1].err;
  EXPECT_EQ(repaired[2].code, 0) << repaired[2].err;
  EXPECT_EQ(capture("tar xzOf " + dir_ + "/state/slot1/ascii/ascii_cfg.tar.gz system.cfg"), "hostname sw1\n")
      << "slot 1 is slot 0's copy";
}

// With no whole configuration to fall back on, load stops, says what each
// slot is and leaves both as they are.
TEST_F(Reboot, DamagedCurrentSlotWithNothingToFallBackOn) {
  first_save();  // slot 1 holds only the stamp's labels
  ASSERT_NO_FATAL_FAILURE(damage(0, "bin/bin_cfg.tar.gz"));
  const std::string slot0 = slot(0), slot1 = slot(1);
  // Staging's trees as the running system would make them, without a load.
  const auto r = boot({"$T load",
                       "for c in log bin linux boot ascii debug licenses no-erase dme; do mkdir -p $S/$c $S/vdc_2/$c; "
                       "done && $T save",
                       "$T verify"});
  EXPECT_EQ(r[0].code, 1);
  EXPECT_EQ(
      r[0].err,
      "load failed: slot 0, the current slot, failed verification: /mnt/cfg/0/bin/bin_cfg.tar.gz: " + kNotAsSaved +
          ", and slot 1 holds no configuration: a label, but no record and no stored file; both slots are left "
          "as they are; staging is not valid; 'startcfg load --slot 0 --force' loads slot 0 as it is\n");
  EXPECT_EQ(r[1].code, 1);
  EXPECT_EQ(r[1].err, kRefusedUnloaded) << "the damaged slot 0 is still a configuration to keep";
  EXPECT_EQ(r[2].code, 1);
  EXPECT_EQ(r[2].err, "verify: slot 0 failed verification: /mnt/cfg/0/bin/bin_cfg.tar.gz: " + kNotAsSaved +
                          "; slot 1 holds no whole configuration to fall back on: 'startcfg load' answers damaged and "
                          "leaves both slots as they are; 'startcfg archive zip --slot 0 ARCHIVE' copies out what it "
                          "holds, and 'startcfg load --slot 0 --force' loads what it can\n");
  EXPECT_EQ(slot(0), slot0);
  EXPECT_EQ(slot(1), slot1);
}

// Every save records the running version, so that the slot says which
// version wrote it.
TEST_F(Reboot, SaveRecordsTheRunningVersion) {
  auto r = boot({"$T load", "echo x > $S/ascii/system.cfg && echo '6.2(8)' > $S/vdc_2/ascii/srg.sro", "$T save"},
                "--running-version '9.9(9)'");
  ASSERT_EQ(r[2].code, 0) << r[2].err;
  EXPECT_EQ(r[2].out, kSaved0);
  EXPECT_EQ(slot_file(0, "ascii/srg.sro"), srg_file("9.9(9)")) << "the running SRG file, whole";
  EXPECT_EQ(slot_file(0, "vdc_2/ascii/srg.sro"), srg_file("9.9(9)")) << "an older one replaced";

  r = boot({"$T version check", "$T load", "$T save", "rm $S/ascii/srg.sro /velt/etc/srg.sro", "$T save"},
           "--running-version '9.9(10)'");
  EXPECT_EQ(r[0].out, "stored configuration written by 9.9(9), running 9.9(10) (newer)\n");
  EXPECT_EQ(r[2].code, 0) << r[2].err;
  EXPECT_EQ(r[2].out, kSaved1);
  EXPECT_EQ(slot_file(1, "ascii/srg.sro"), srg_file("9.9(10)")) << "the version that saved, not the one loaded";
  EXPECT_EQ(r[4].code, 0) << r[4].err;
  EXPECT_EQ(r[4].err, "save: no running version to record: /velt/etc/srg.sro: No such file or directory\n");
  EXPECT_EQ(r[4].out, kSaved0);
}

}  // namespace
