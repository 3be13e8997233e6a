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

#include "fault_text.h"
#include "test_files.h"

namespace {

using testing_support::capture;
using testing_support::read_file;
using testing_support::shell;
using testing_support::without_fault;
using testing_support::write_file;

struct StepRun {
  int code;
  std::string out, err;
};

const std::string kRefusedUnloaded =
    " (nothing loaded since a reboot, or the load failed), and slot 0 holds ";
const std::string kSaved0 = "saved staging (vdc all) into slot 0, now current\n";
const std::string kSaved1 = "saved staging (vdc all) into slot 1, now current\n";
const std::string kRecorded =
    "recorded the running version 7.0(3)I7(1) (/velt/etc/srg.sro) in staging's ascii/srg.sro for vdc 1, 2\n";

// The running SRG file of a simulated switch of that version.
std::string srg_file(const std::string& version) { return version + "\nbuilt-by: sim\n"; }

// "save refused: staging is not valid for <vdcs> ..." with slot 0 current.
std::string refused_unloaded(const std::string& vdcs, bool one) {
  return "save refused: staging is not valid for " + vdcs + kRefusedUnloaded + (one ? "its" : "their") +
         " configuration, which this save would replace; run 'startcfg load' first, or add --force to save staging "
         "as it is\n";
}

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
    const int st = shell(std::string(SIM_SWITCH) + " --state '" + dir_ + "/state' --bind '" + work +
                         "' --max-vdc 2 " + options + " -- bash " + work + "/boot.sh");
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
  // Overwrites 8 bytes in the middle of a slot's file, as failing flash
  // would.
  void damage(int s, const std::string& path) const {
    const std::string f = dir_ + "/state/slot" + std::to_string(s) + "/" + path;
    ASSERT_EQ(shell("printf XXXXXXXX | dd of='" + f + "' bs=1 seek=$(( $(stat -c %s '" + f +
                    "') / 2 )) conv=notrunc status=none"),
              0);
  }

  // The first boot of a new switch: a configuration for both VDCs saved
  // into slot 0, which becomes current.
  void first_save() {
    const auto r = boot({"$T init",
                         "echo 'hostname sw1' > $S/ascii/system.cfg && head -c 200000 /dev/urandom > $S/bin/state.bin && "
                         "echo image > $S/boot/kickstart && echo 'hostname v2' > $S/vdc_2/ascii/system.cfg",
                         "$T save"});
    ASSERT_EQ(r[1].code, 0) << r[1].err;
    ASSERT_EQ(r[2].code, 0) << r[2].err;
    ASSERT_EQ(r[2].out, kRecorded + kSaved0);
    ASSERT_EQ(slot_file(0, "ascii/srg.sro"), srg_file("7.0(3)I7(1)"));
  }

  // A second boot that loads slot 0, changes the configuration and saves
  // it into slot 1; with `options` "--damage tar", every archive the save
  // writes is damaged (tar still exits 0).
  void second_save(const std::string& options = "") {
    const auto r = boot({"$T load", "echo 'hostname sw2' > $S/ascii/system.cfg", "$T save"}, options);
    ASSERT_EQ(r[0].code, 0) << r[0].err;
    ASSERT_EQ(r[2].code, 0) << r[2].err;
    ASSERT_EQ(r[2].out, kSaved1);
  }

  std::string dir_;
};

// Staging that no load filled never replaces what the current slot holds.
TEST_F(Reboot, SaveOfStagingNeverLoadedIsRefused) {
  first_save();
  const struct {
    const char* before;  // a step of the same boot, before the save
    const char* save;
    std::string err;
  } cases[] = {
      {"$T init", "$T save", refused_unloaded("vdc 1, 2", false)},  // the empty staging area
      {"$T init", "$T save --vdc 2", refused_unloaded("vdc 2", true)},
      {"$T init && $T load --vdc 2", "$T save", refused_unloaded("vdc 1", true)},
      {"$T init && $T load --vdc 2", "$T save --vdc 1 --no-cmos --verify", refused_unloaded("vdc 1", true)},
      {"$T load", "$T save --slot 0",
       "save refused: slot 0 is the current slot, and a save cut short in it would leave no whole configuration; "
       "save into slot 1 (the default), or add --force to write slot 0 in place\n"},
  };
  const std::string slot0 = slot(0), slot1 = slot(1);
  for (const auto& c : cases) {
    const auto r = boot({c.before, c.save});
    ASSERT_EQ(r[0].code, 0) << c.before << ": " << r[0].err;
    EXPECT_EQ(r[1].code, 1) << c.save;
    EXPECT_EQ(without_fault(r[1].err), c.err) << c.save;
    EXPECT_EQ(r[1].out, "") << c.save;
    EXPECT_EQ(slot(0), slot0) << c.save << ": slot 0 changed";
    EXPECT_EQ(slot(1), slot1) << c.save << ": slot 1 changed";
  }

  // Loaded, the same staging saves; so does a VDC loaded alone.
  auto r = boot({"$T load", "$T save"});
  EXPECT_EQ(r[1].code, 0) << r[1].err;
  EXPECT_EQ(r[1].out, kSaved1);
  r = boot({"$T load --vdc 2", "$T save --vdc 2 --no-cmos"});
  EXPECT_EQ(r[1].code, 0) << r[1].err;
  EXPECT_EQ(r[1].out, "saved staging (vdc 2) into slot 0, now current\n");
}

// --force saves staging as it is, and writes the current slot in place; a
// slot named that is not the current one needs no --force.
TEST_F(Reboot, ForceOverridesTheRefusals) {
  first_save();
  const std::string slot0 = slot_content(0);
  auto r = boot({"$T init", "$T save --force", "$T status"});
  EXPECT_EQ(r[1].code, 0) << r[1].err;
  EXPECT_EQ(without_fault(r[1].err), "");
  EXPECT_EQ(r[1].out, kRecorded + kSaved1);
  EXPECT_EQ(slot_content(0), slot0);
  EXPECT_EQ(capture("tar tzf " + dir_ + "/state/slot1/bin/bin_cfg.tar.gz"), "./\n./cmos-snapshot\n")
      << "the empty staging area, as asked";

  const std::string slot1 = slot_content(1);
  r = boot({"$T load", "echo 'hostname sw3' > $S/ascii/system.cfg", "$T save --slot 1 --force"});
  EXPECT_EQ(r[2].code, 0) << r[2].err;
  EXPECT_EQ(r[2].out, kSaved1);
  EXPECT_EQ(slot_content(0), slot0);
  EXPECT_NE(slot_content(1), slot1);
  EXPECT_EQ(capture("tar xzOf " + dir_ + "/state/slot1/ascii/ascii_cfg.tar.gz system.cfg"), "hostname sw3\n");

  r = boot({"$T load", "$T save --slot 0"});
  EXPECT_EQ(r[1].code, 0) << r[1].err;
  EXPECT_EQ(r[1].out, kSaved0);
}

// A load that failed leaves staging not valid: the save that follows is
// refused, and nothing on flash changes.
TEST_F(Reboot, SaveAfterAFailedLoadIsRefused) {
  first_save();
  const std::string slot0 = slot(0), slot1 = slot(1);
  // Staging RAM too small for bin/state.bin: the extraction fails.
  const auto r = boot({"$T load", "$T save", "$T status | sed -n '/^staging/,/^$/p'"}, "--staging-size 65536");
  EXPECT_EQ(r[0].code, 1);
  EXPECT_EQ(without_fault(r[0].err),
            "load failed: restoring slot 0 (vdc all) into staging: STARTCFG_ERR_CMD (0x401E0004): a command failed, "
            "or its command line did not fit its buffer; staging is left partly filled and not valid; 'startcfg --log "
            "- load' shows the failing command\n");
  EXPECT_EQ(r[1].code, 1);
  EXPECT_EQ(without_fault(r[1].err), refused_unloaded("vdc 1, 2", false));
  EXPECT_EQ(r[2].out, "staging\n  vdc 1   not valid\n  vdc 2   not valid\n\n");
  EXPECT_EQ(slot(0), slot0);
  EXPECT_EQ(slot(1), slot1);
}

// The current slot damaged by its save, the other one sound: load falls
// back to the sound one, save will not overwrite it.
TEST_F(Reboot, DamagedCurrentSlotWithASoundOther) {
  first_save();
  second_save("--damage tar");  // slot 1, current, every archive damaged
  const std::string slot0 = slot(0), slot1 = slot(1);
  const std::string why = "/mnt/cfg/1/log/log_cfg.tar.gz is damaged";
  const std::string refused =
      "save refused: slot 1, the current slot, failed verification (" + why +
      "), and this save would overwrite slot 0, the last sound configuration; 'startcfg save --slot 1 --force' "
      "saves into the damaged slot instead, keeping slot 0 (after 'startcfg load', which falls back to slot 0, to "
      "go back to its configuration)\n";
  const std::string fallback = "load: slot 1, the current slot, failed verification: " + why + "; loading slot 0 instead\n";
  const std::string loaded = "loaded slot 0 into staging (vdc all)\nCMOS boot parameters restored from the snapshot and read back\n";

  const auto r = boot({"$T verify", "$T init && $T save", "$T load --no-verify", "$T save", "$T load --strict",
                       "cat $S/ascii/system.cfg", "$T save", "$T load", "$T load --slot 1", "$T save --no-cmos"});
  EXPECT_EQ(r[0].code, 1);
  std::string fault;
  without_fault(r[0].err, &fault);
  EXPECT_NE(fault, "") << "the fault named: " << r[0].err;
  for (const auto& later : r) {
    std::string again;
    without_fault(later.err, &again);
    if (!again.empty()) {
      EXPECT_EQ(again, fault) << "the same fault each time: " << later.err;
    }
  }
  EXPECT_EQ(without_fault(r[0].err), "verify: slot 1 failed verification: " + why + "; 'startcfg load' falls back to slot 0\n");
  EXPECT_EQ(r[1].code, 1);
  EXPECT_EQ(without_fault(r[1].err), refused);
  EXPECT_EQ(r[2].code, 1);
  EXPECT_EQ(without_fault(r[2].err),
            "load failed: restoring slot 1 (vdc all) into staging: STARTCFG_ERR_CMD (0x401E0004): a command failed, "
            "or its command line did not fit its buffer; " +
                why +
                "; staging is left partly filled and not valid; without --no-verify, load checks the slot first and "
                "falls back to a sound one\n");
  EXPECT_EQ(r[3].code, 1);
  EXPECT_EQ(without_fault(r[3].err), refused) << "after the failed load";
  EXPECT_EQ(r[4].code, 1) << "--strict";
  EXPECT_EQ(without_fault(r[4].err), fallback);
  EXPECT_EQ(r[4].out, loaded);
  EXPECT_EQ(r[5].out, "hostname sw1\n") << "slot 0's configuration";
  EXPECT_EQ(r[6].code, 1);
  EXPECT_EQ(without_fault(r[6].err), refused) << "valid staging does not make slot 0 expendable";
  EXPECT_EQ(r[7].code, 0);
  EXPECT_EQ(without_fault(r[7].err), fallback);
  EXPECT_EQ(r[7].out, loaded);
  EXPECT_EQ(r[8].code, 1);
  EXPECT_EQ(without_fault(r[8].err), "load failed: slot 1 failed verification: " + why +
                          "; staging left as it was; --no-verify loads it as it is\n");
  EXPECT_EQ(r[9].code, 1);
  EXPECT_EQ(slot(0), slot0);
  EXPECT_EQ(slot(1), slot1);

  // The way on: saved into the damaged slot, slot 0 kept.
  const auto fixed = boot({"$T load", "$T save --slot 1 --force", "$T verify", "$T save"});
  EXPECT_EQ(fixed[1].code, 0) << fixed[1].err;
  EXPECT_EQ(fixed[1].out, kSaved1);
  EXPECT_EQ(fixed[2].code, 0) << fixed[2].out;
  EXPECT_EQ(fixed[3].code, 0) << fixed[3].err;
  EXPECT_EQ(fixed[3].out, kSaved0) << "both slots sound: the ordinary save again";
}

// With nothing sound to fall back on, load stops and says what each slot is.
TEST_F(Reboot, DamagedCurrentSlotWithNothingToFallBackOn) {
  const auto first = boot({"$T init", "echo 'hostname sw1' > $S/ascii/system.cfg", "$T save"}, "--damage tar");
  ASSERT_EQ(first[2].code, 0) << first[2].err;
  const std::string slot0 = slot(0), slot1 = slot(1);
  const auto r = boot({"$T load", "$T init && $T save"});
  EXPECT_EQ(r[0].code, 1);
  EXPECT_EQ(without_fault(r[0].err),
            "load failed: slot 0, the current slot, failed verification: /mnt/cfg/0/log/log_cfg.tar.gz is damaged, "
            "and slot 1 holds no sound configuration either (it is empty); staging left as it was; 'startcfg load "
            "--no-verify' loads slot 0 as it is\n");
  EXPECT_EQ(r[1].code, 1);
  EXPECT_EQ(without_fault(r[1].err), refused_unloaded("vdc 1, 2", false)) << "the empty slot 1 is no configuration to keep";
  EXPECT_EQ(slot(0), slot0);
  EXPECT_EQ(slot(1), slot1);
}

// A save records the running version where staging has none, so that the
// slot says which version wrote it.
TEST_F(Reboot, SaveRecordsTheRunningVersion) {
  auto r = boot({"$T init", "echo x > $S/ascii/system.cfg && echo '6.2(8)' > $S/vdc_2/ascii/srg.sro", "$T save"},
                "--running-version '9.9(9)'");
  ASSERT_EQ(r[2].code, 0) << r[2].err;
  EXPECT_EQ(r[2].out,
            "recorded the running version 9.9(9) (/velt/etc/srg.sro) in staging's ascii/srg.sro for vdc 1\n" + kSaved0);
  EXPECT_EQ(slot_file(0, "ascii/srg.sro"), srg_file("9.9(9)")) << "the running SRG file, whole";
  EXPECT_EQ(slot_file(0, "vdc_2/ascii/srg.sro"), "6.2(8)\n") << "a version already there stays";

  r = boot({"$T version check", "$T load", "$T save", "rm $S/ascii/srg.sro /velt/etc/srg.sro", "$T save"},
           "--running-version '9.9(10)'");
  EXPECT_EQ(r[0].out, "stored configuration written by 9.9(9), running 9.9(10) (newer)\n");
  EXPECT_EQ(r[2].code, 0) << r[2].err;
  EXPECT_EQ(r[2].out, kSaved1) << "staging holds the loaded version";
  EXPECT_EQ(slot_file(1, "ascii/srg.sro"), srg_file("9.9(9)"));
  EXPECT_EQ(r[4].code, 0) << r[4].err;
  EXPECT_EQ(without_fault(r[4].err), "save: no running version to record: /velt/etc/srg.sro: No such file or directory\n");
  EXPECT_EQ(r[4].out, kSaved0);
}

}  // namespace
