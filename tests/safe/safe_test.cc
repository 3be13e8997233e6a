// SPDX-License-Identifier: LGPL-2.1-or-later
// The slot check, the start-up load with fallback and the guarded save
// over the states a switch can be in (highest VDC 2).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "slot_states.h"
#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::capture;
using testing_support::contains;
using testing_support::exists;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::set_tool_rule;
using testing_support::shell;
using testing_support::write_file;
using namespace slot_states;

// Slot 1's records removed: the slot as a save before records left it.
#define UNRECORD "rm /mnt/cfg/1/cfgrecord.sysmgr /mnt/cfg/1/vdc_2/cfgrecord.sysmgr; "

// ---- The slot check ---------------------------------------------------

struct VerifyCase {
  const char* name;
  const char* change;  // shell line run on the saved switch
  uint16_t vdc;
  uint32_t want;
  const char* line;  // the verdict line, when damaged
};

// One byte of `f` inverted in place, at `at` bytes before its end: the
// size stays.
#define FLIP(f, at)                        \
  "f=" f "; n=$(( $(stat -c %s $f) - " #at \
  " )); b=$(od -An -tu1 -j $n -N 1 $f); "  \
  "printf \"\\\\$(printf %03o $(( b ^ 255 )))\" | dd of=$f bs=1 seek=$n conv=notrunc status=none"

const VerifyCase kVerifyCases[] = {
    {"Sound", "true", 0, 0, nullptr},
    {"NoLabel", "rm /mnt/cfg/1/cfglabel.sysmgr", 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/cfglabel.sysmgr: the slot holds no label"},
    // Every kind of stored file, changed in place with its size kept,
    // truncated, removed, or added where a load would read it.
    {"ArchiveByte", FLIP("/mnt/cfg/1/bin/bin_cfg.tar.gz", 8), 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/bin/bin_cfg.tar.gz: its content differs from its record's (SHA-256)"},
    {"ArchiveTruncated", "truncate -s 20 /mnt/cfg/1/vdc_2/ascii/ascii_cfg.tar.gz", 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/vdc_2/ascii/ascii_cfg.tar.gz: its size differs from its record's"},
    {"ArchiveGrown", "echo x >> /mnt/cfg/1/dme/dme_cfg.tar.gz", 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/dme/dme_cfg.tar.gz: its size differs"},
    {"ArchiveOfAnotherSave", "cp /mnt/cfg/0/ascii/ascii_cfg.tar.gz /mnt/cfg/1/ascii/", 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/ascii/ascii_cfg.tar.gz: its "},
    {"ArchiveRemoved", "rm /mnt/cfg/1/licenses/licenses_cfg.tar.gz", 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/licenses/licenses_cfg.tar.gz: its record names it, and it is missing"},
    {"ArchiveIsDirectory", "rm /mnt/cfg/1/log/log_cfg.tar.gz && mkdir /mnt/cfg/1/log/log_cfg.tar.gz", 0,
     STARTCFG_ERR_DAMAGED, "slot 1 is damaged: /mnt/cfg/1/log/log_cfg.tar.gz: it is not of the kind"},
    {"BootByte", FLIP("/mnt/cfg/1/boot/boot.cfg", 1), 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/boot/boot.cfg: its content differs"},
    {"BootTruncated", "truncate -s 2 /mnt/cfg/1/boot/boot.cfg", 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/boot/boot.cfg: its size differs"},
    {"BootRemoved", "rm /mnt/cfg/1/boot/boot.cfg", 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/boot/boot.cfg: its record names it, and it is missing"},
    {"BootAdded", "echo x > /mnt/cfg/1/boot/extra.cfg", 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/boot/extra.cfg: its record does not name it, and a load would read it"},
    {"SrgByte", FLIP("/mnt/cfg/1/ascii/srg.sro", 2), 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/ascii/srg.sro: its content differs"},
    // Beside an archive, a file no load reads is no damage.
    {"UnreadFileAdded", "echo x > /mnt/cfg/1/bin/notes", 0, 0, nullptr},
    // The record itself: missing, cut short, changed, of another save.
    {"RecordMissing", "rm /mnt/cfg/1/cfgrecord.sysmgr", 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/cfgrecord.sysmgr: the slot's record is missing"},
    {"TreeRecordMissing", "rm /mnt/cfg/1/vdc_2/cfgrecord.sysmgr", 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/vdc_2/cfgrecord.sysmgr: the record of the vdc's tree is missing"},
    {"NoVdcTree", "rm -r /mnt/cfg/1/vdc_2", 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/vdc_2/cfgrecord.sysmgr: the record of the vdc's tree is missing"},
    {"RecordTruncated", "truncate -s 100 /mnt/cfg/1/cfgrecord.sysmgr", 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/cfgrecord.sysmgr: is garbled: it ends before its end line"},
    {"RecordChanged", "sed -i 's/ascii/ASCII/' /mnt/cfg/1/vdc_2/cfgrecord.sysmgr", 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/vdc_2/cfgrecord.sysmgr: is garbled: an entry line does not parse"},
    {"RecordDigest", "sed -i 's/^save 1/save 2/' /mnt/cfg/1/cfgrecord.sysmgr", 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/cfgrecord.sysmgr: is garbled: its text does not match its own digest"},
    {"RecordOfAnotherSave", "cp /mnt/cfg/0/vdc_2/cfgrecord.sysmgr /mnt/cfg/1/vdc_2/", 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/vdc_2/cfgrecord.sysmgr: the record is of another save"},
    // The first mismatch in walk order is named; VDC 1 alone does not look
    // into vdc_2.
    {"FirstInOrder", "truncate -s 20 /mnt/cfg/1/vdc_2/log/log_cfg.tar.gz /mnt/cfg/1/dme/dme_cfg.tar.gz", 0,
     STARTCFG_ERR_DAMAGED, "slot 1 is damaged: /mnt/cfg/1/dme/dme_cfg.tar.gz: its size differs"},
    {"OtherVdcNotLooked", "truncate -s 20 /mnt/cfg/1/vdc_2/log/log_cfg.tar.gz", 1, 0, nullptr},
    {"OneVdc", "truncate -s 20 /mnt/cfg/1/vdc_2/log/log_cfg.tar.gz", 2, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/vdc_2/log/log_cfg.tar.gz: its size differs"},
    // A slot without records (saved before them, or by hand) is judged by
    // reading its archives through tar.
    {"UnrecordedSound", UNRECORD, 0, 0, nullptr},
    {"UnrecordedNoVdcTree", "rm /mnt/cfg/1/cfgrecord.sysmgr; rm -r /mnt/cfg/1/vdc_2", 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/vdc_2: the tree of the vdc is missing"},
    {"UnrecordedNoCategory", UNRECORD "rm -r /mnt/cfg/1/licenses", 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/licenses: the category directory is missing"},
    {"UnrecordedBadCrc", UNRECORD FLIP("/mnt/cfg/1/bin/bin_cfg.tar.gz", 8), 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1/bin/bin_cfg.tar.gz: the archive does not read whole"},
    {"UnrecordedFirstInOrder",
     UNRECORD "truncate -s 20 /mnt/cfg/1/vdc_2/log/log_cfg.tar.gz /mnt/cfg/1/dme/dme_cfg.tar.gz", 0,
     STARTCFG_ERR_DAMAGED, "slot 1 is damaged: /mnt/cfg/1/dme/dme_cfg.tar.gz: the archive does not read whole"},
    // Labelled, nothing stored, no record: no save completed there.
    {"UnrecordedEmpty", "find /mnt/cfg/1 -type f ! -name cfglabel.sysmgr -delete", 0, STARTCFG_ERR_DAMAGED,
     "slot 1 is damaged: /mnt/cfg/1: the slot holds no configuration"},
};

void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class SlotVerify : public ::testing::TestWithParam<std::tuple<VerifyCase, uint32_t>> {};

TEST_P(SlotVerify, Verdict) {
  const auto& [c, jobs] = GetParam();
  two_saves();
  startcfg_jobs_set(jobs);
  ASSERT_EQ(shell(c.change), 0) << c.change;
  LogCapture log;
  EXPECT_EQ(startcfg_slot_verify(1, c.vdc), c.want);
  const std::string text = log.text();
  EXPECT_EQ(contains(text, "is damaged"), c.line != nullptr) << text;
  if (c.line != nullptr) {
    EXPECT_TRUE(contains(text, std::string("startcfg_slot_verify: ") + c.line)) << text;
  }
  // The listings are not the log's.
  EXPECT_FALSE(contains(text, "./system.cfg")) << text;
}

STARTCFG_SWITCH_P(Cases, SlotVerify, "--max-vdc 2 --wrap tar");

INSTANTIATE_TEST_SUITE_P(Cases, SlotVerify,
                         ::testing::Combine(::testing::ValuesIn(kVerifyCases), ::testing::Values(1u, 4u)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) + "_jobs" +
                                  std::to_string(std::get<1>(test.param));
                         });

STARTCFG_SWITCH(SlotVerifyInput, "--max-vdc 2 --wrap tar");

TEST(SlotVerifyInput, BadSlotAndVdcAndEmptySlot) {
  ASSERT_EQ(startcfg_init_all_slots(), 0u);
  EXPECT_EQ(startcfg_slot_verify(2, 0), STARTCFG_ERR_SLOT);
  EXPECT_EQ(startcfg_slot_verify(0, 3), STARTCFG_ERR_SYS_FROM_ERRNO(EINVAL));
  // A slot never written to holds no configuration.
  EXPECT_EQ(startcfg_slot_verify(0, 0), STARTCFG_ERR_DAMAGED);
}

// ---- The load at start-up and the save that follows -------------------

struct BootCase {
  const char* name;
  std::function<void()> arrange;
  uint32_t load;        // what startcfg_boot_load answers
  int32_t loaded;       // and which slot it loaded (then current)
  const char* staging;  // what staging then holds, "|"-separated by VDC
  uint32_t save;        // what startcfg_guarded_save answers after the running system's change
  int32_t saved;
  int32_t current;    // the current slot after the save
  const char* slots;  // what each slot loads after it, " / "-separated: staging as above, or "x" when damaged
};

// A plain save of C into slot 0 that fails at its twelfth archive, in
// vdc 2, VDC 1's ascii and boot written: a slot left with its old label
// (A) over files of two saves.
void mixed_slot_0() {
  stage("C");
  startcfg_ramfs_label_add(0);
  startcfg_jobs_set(1);
  set_tool_rule("tar", "2@12");
  ASSERT_NE(startcfg_cp_compressed_cfg_to_flash(0, 0), 0u);
  set_tool_rule("tar", "wrap");
  startcfg_jobs_set(0);
  ASSERT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
}

const BootCase kBootCases[] = {
    // A new switch: nothing to load, and the first save builds its slot.
    {"FirstBoot", [] {}, 0, -1, "-|-", 0, 0, 0, "changed|- / x"},
    {"CurrentSound", two_saves, 0, 1, "B|B", 0, 0, 0, "changed|B / B|B"},
    // The other slot is loaded and made current; the save then writes the
    // damaged one, and A stays whole in slot 0.
    {"CurrentDamaged", [] { two_saves(), damage(1); }, 0, 0, "A|A", 0, 1, 1, "A|A / changed|A"},
    {"CurrentLostEveryArchive",
     [] {
       two_saves();
       ASSERT_EQ(shell("rm /mnt/cfg/1/*/*_cfg.tar.gz /mnt/cfg/1/vdc_2/*/*_cfg.tar.gz"), 0);
     },
     0, 0, "A|A", 0, 1, 1, "A|A / changed|A"},
    {"CurrentRestoreFails",
     [] {
       two_saves();
       set_tool_rule("tar", "2@1");  // the load's first extraction: no check runs tar
     },
     0, 0, "A|A", 0, 1, 1, "A|A / changed|A"},
    // Nothing can be loaded, so staging is not valid and the save is
    // refused: both slots stay as they were.
    {"BothDamaged", [] { two_saves(), damage(0), damage(1); }, STARTCFG_ERR_DAMAGED, -1, "-|-", STARTCFG_ERR_REFUSED,
     -1, 1, "x / x"},
    // A save that failed half-way left slot 0 mixed: never a fallback.
    {"CurrentDamagedOtherMixed", [] { two_saves(), mixed_slot_0(), damage(1); }, STARTCFG_ERR_DAMAGED, -1, "-|-",
     STARTCFG_ERR_REFUSED, -1, 1, "x / x"},
    {"CurrentSoundOtherMixed", [] { two_saves(), mixed_slot_0(); }, 0, 1, "B|B", 0, 0, 0, "changed|B / B|B"},
    // One save on a new switch: slot 1 has the stamp's label over nothing.
    // It holds no configuration, so a damaged slot 0 is not given up for it.
    {"OtherNeverSaved",
     [] {
       new_switch();
       stage("A");
       startcfg_ramfs_label_add(0);
       ASSERT_EQ(startcfg_cp_compressed_cfg_to_flash(0, 0), 0u);
       ASSERT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
       damage(0);
     },
     STARTCFG_ERR_DAMAGED, -1, "-|-", STARTCFG_ERR_REFUSED, -1, 0, "x / x"},
    // Labelled and emptied by a write erase: an empty configuration, loaded.
    {"Erased",
     [] {
       two_saves();
       ASSERT_EQ(startcfg_write_erase(0), 0u);
     },
     0, 1, "-|-", 0, 0, 0, "changed|- / -|-"},
};

void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }

class BootThenSave : public ::testing::TestWithParam<BootCase> {};

TEST_P(BootThenSave, SoundConfigurationKept) {
  const BootCase& c = GetParam();
  c.arrange();
  LogCapture log;
  int32_t loaded = 7, saved = 7;
  EXPECT_EQ(startcfg_boot_load(0, &loaded), c.load) << log.text();
  EXPECT_EQ(loaded, c.loaded);
  EXPECT_EQ(staged(), c.staging);
  EXPECT_EQ(valid(), c.load == 0 && c.loaded >= 0) << "staging valid after the load";
  EXPECT_TRUE(exists(kStaging + "/bin")) << "staging has its trees";
  if (c.loaded >= 0) {
    EXPECT_EQ(startcfg_currcfg_get(1), c.loaded) << "what runs is current";
  }
  if (c.loaded >= 0 && exists(kStaging + "/ascii/srg.sro")) {
    // The version check reads the slot that was loaded.
    char stored[32] = "";
    ASSERT_EQ(startup_config_mdp_is_compatible(stored, nullptr), 0u);
    EXPECT_EQ(std::string(stored) + "\n", read_file(kStaging + "/ascii/srg.sro"));
  }
  if (c.load == 0 && c.loaded == 0) {
    EXPECT_TRUE(contains(log.text(), "startcfg_boot_load: falling back: slot 1, the current slot, could not be loaded"))
        << log.text();
    EXPECT_TRUE(contains(log.text(), "(copy it out with \"startcfg archive zip --slot 1\" before the next save"))
        << log.text();
  }

  set_tool_rule("tar", "wrap");  // the rule of the arrangement ends here
  if (exists(kStaging + "/ascii")) write_file(kConfigs[0], "changed");
  EXPECT_EQ(startcfg_guarded_save(0, &saved), c.save) << log.text();
  EXPECT_EQ(saved, c.saved);
  EXPECT_EQ(startcfg_currcfg_get(1), c.current);
  EXPECT_FALSE(contains(log.text(), "mirroring")) << "no repair copies one slot over the other" << log.text();
  EXPECT_EQ(loads(0) + " / " + loads(1), c.slots) << log.text();
}

STARTCFG_SWITCH_P(States, BootThenSave, "--max-vdc 2 --wrap tar");

INSTANTIATE_TEST_SUITE_P(States, BootThenSave, ::testing::ValuesIn(kBootCases),
                         [](const auto& test) { return std::string(test.param.name); });

STARTCFG_SWITCH(BootLoad, "--max-vdc 2 --wrap tar");

TEST(BootLoad, StrictDoesNotFallBack) {
  two_saves();
  damage(1);
  write_file(kConfigs[0], "old");
  startcfg_ramfs_label_add(0);
  int32_t loaded = 7;
  EXPECT_EQ(startcfg_boot_load(STARTCFG_STRICT, &loaded), STARTCFG_ERR_DAMAGED);
  EXPECT_EQ(loaded, -1);
  EXPECT_EQ(is_startup_cfg_ramfs_valid(1), 0u) << "a failed load leaves nothing valid";
  EXPECT_EQ(startcfg_boot_load(STARTCFG_STRICT, nullptr), STARTCFG_ERR_DAMAGED);
}

TEST(BootLoad, RestoresCmosUnlessAsked) {
  two_saves();
  stage("B");
  ASSERT_EQ(startcfg_cmos_tag_write("MODEM_TAG", "5"), 0u);
  startcfg_ramfs_label_add(0);
  ASSERT_EQ(startcfg_guarded_save(0, nullptr), 0u);  // the snapshot holds 5
  ASSERT_EQ(startcfg_cmos_tag_write("MODEM_TAG", "9"), 0u);
  ASSERT_EQ(startcfg_boot_load(STARTCFG_NO_CMOS, nullptr), 0u);
  EXPECT_STREQ(startcfg_cmos_tag_value_get("MODEM_TAG"), "9");
  ASSERT_EQ(startcfg_boot_load(0, nullptr), 0u);
  EXPECT_STREQ(startcfg_cmos_tag_value_get("MODEM_TAG"), "5");
}

// ---- The save's guards ------------------------------------------------

STARTCFG_SWITCH(GuardedSave, "--max-vdc 2 --wrap tar");

TEST(GuardedSave, NeverLoadedStagingIsRefusedUnlessForced) {
  two_saves();
  stage("half");
  LogCapture log;
  int32_t saved = 7;
  EXPECT_EQ(startcfg_guarded_save(0, &saved), STARTCFG_ERR_REFUSED);
  EXPECT_EQ(saved, -1);
  EXPECT_TRUE(contains(log.text(), "startcfg_guarded_save: refused: staging of vdc 1 is not valid")) << log.text();
  EXPECT_EQ(startcfg_currcfg_get(1), 1);
  EXPECT_FALSE(exists(kStaging + "/bin/cmos-snapshot")) << "nothing changed, staging included";
  EXPECT_EQ(startcfg_guarded_save(STARTCFG_FORCE, &saved), 0u);
  EXPECT_EQ(saved, 0);
  EXPECT_TRUE(valid()) << "what was saved is valid";
}

TEST(GuardedSave, StagingWithoutItsTreesIsRefused) {
  two_saves();
  ASSERT_EQ(shell("rm -r " + kStaging + "/vdc_2/dme"), 0);
  LogCapture log;
  EXPECT_EQ(startcfg_guarded_save(STARTCFG_FORCE, nullptr), STARTCFG_ERR_REFUSED);
  EXPECT_TRUE(contains(log.text(), "refused: staging of vdc 2 has no dme directory; nothing was changed"))
      << log.text();
}

// Flash that did not keep what the save wrote: the written slot no longer
// matches the record the save wrote (the simulated switch damages an
// archive just before the stamp).
TEST(GuardedSave, VerifyRollsBackADamagedWrite) {
  two_saves();
  ASSERT_EQ(startcfg_boot_load(0, nullptr), 0u);
  const std::string bin = "/mnt/cfg/0/vdc_2/bin/bin_cfg.tar.gz";
  int32_t saved = 7;
  LogCapture log;
  setenv("SIM_DAMAGE_AT_STAMP", bin.c_str(), 1);
  EXPECT_EQ(startcfg_guarded_save(STARTCFG_VERIFY, &saved), STARTCFG_ERR_DAMAGED);
  unsetenv("SIM_DAMAGE_AT_STAMP");
  EXPECT_EQ(saved, -1);
  EXPECT_EQ(startcfg_currcfg_get(1), 1) << "the previous slot is current again";
  EXPECT_TRUE(contains(log.text(), bin + ": its content differs from its record's")) << log.text();
  EXPECT_TRUE(contains(log.text(), "slot 0 fails verification after the save; slot 1 is current again")) << log.text();
  // No tar reads an archive for either check.
  EXPECT_FALSE(contains(log.text(), "-tzf")) << log.text();
}

// What a file system check leaves of directories cut in their making:
// files where the written slot's tree needs directories.  That slot is no
// configuration, so the save clears them and writes it whole.
TEST(GuardedSave, FilesWhereTheTreeNeedsDirectoriesAreCleared) {
  two_saves();
  ASSERT_EQ(startcfg_boot_load(0, nullptr), 0u);
  ASSERT_EQ(shell("rm -r /mnt/cfg/0/boot /mnt/cfg/0/vdc_2 && echo x > /mnt/cfg/0/boot && echo y > /mnt/cfg/0/vdc_2"),
            0);
  LogCapture log;
  int32_t saved = 7;
  EXPECT_EQ(startcfg_guarded_save(STARTCFG_VERIFY, &saved), 0u) << log.text();
  EXPECT_EQ(saved, 0);
  EXPECT_TRUE(contains(log.text(), "/mnt/cfg/0/boot is not a directory, and the slot written needs one there: removed"))
      << log.text();
  EXPECT_EQ(startcfg_slot_verify(0, 0), 0u) << log.text();
}

TEST(GuardedSave, RecordsTheRunningVersionAtEverySave) {
  two_saves();
  ASSERT_EQ(startcfg_boot_load(0, nullptr), 0u);
  char stored[32] = "", running[32] = "";
  for (const char* version : {"7.0(3)I7(1)", "6.2(1)", "6.2(1)"}) {
    write_file("/velt/etc/srg.sro", std::string(version) + "\n");
    ASSERT_EQ(startcfg_guarded_save(0, nullptr), 0u);
    ASSERT_EQ(startup_config_mdp_is_compatible(stored, running), 0u);
    EXPECT_STREQ(stored, version);
    EXPECT_EQ(read_file(kStaging + "/vdc_2/ascii/srg.sro"), std::string(version) + "\n");
  }
}

TEST(GuardedSave, HeldFlashLockStaysHeld) {
  ASSERT_EQ(startcfg_boot_load(0, nullptr), 0u);
  ASSERT_EQ(startcfg_flash_files_lock(), 0u);
  ASSERT_EQ(startcfg_guarded_save(0, nullptr), 0u);
  // Another process cannot take it: the caller's lock was kept.
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open("/tmp/sysmgr_startcfg_flash.lock", O_WRONLY);
    _exit(fd >= 0 && lockf(fd, F_TEST, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the lock is free";
  startcfg_flash_files_unlock();
}

// ---- The library's own writes ------------------------------------------

// Each operation that writes a slot in place, run on the current slot of a
// loaded switch: both slots still verify afterwards, and the next start-up
// load takes the current one.
struct OwnWrite {
  const char* name;
  std::function<uint32_t()> run;
};

const char* const kLinuxFiles[] = {"/etc/hostname", nullptr};

const OwnWrite kOwnWrites[] = {
    {"Mirror", [] { return startcfg_mirror(1); }},
    {"MirrorOlder", [] { return startcfg_mirror(0); }},
    {"BinaryDestroy", [] { return startcfg_binary_destroy(1, 2); }},
    {"BootDestroy", [] { return startcfg_boot_destroy(1, 1); }},
    {"NonbootDestroy", [] { return startcfg_nonboot_destroy(1, 0); }},
    {"WriteErase", [] { return startcfg_write_erase(0); }},
    {"WriteEraseBoot", [] { return startcfg_write_erase_boot(0); }},
    {"WriteEraseBinary", [] { return startcfg_write_erase_binary(1); }},
    {"Checksum", [] { return startcfg_boot_checksum(1, 1); }},
    {"LinuxFiles", [] { return startcfg_lnx_add(1, const_cast<const char**>(kLinuxFiles), 1); }},
    {"Unpack",
     [] {
       const uint32_t r = startcfg_zip(0, "/tmp/tree.tgz", 1);
       return r != 0 ? r : startcfg_unzip(1, "/tmp/tree.tgz", 1);
     }},
    {"UncompressedCommit",
     [] {
       startcfg_ramfs_label_add(0);
       return startcfg_cp_uncompress_cfg_to_flash(1, 0);
     }},
    {"Commit",
     [] {
       startcfg_ramfs_label_add(0);
       return startcfg_cp_compressed_cfg_to_flash(0, 2);
     }},
};

void PrintTo(const OwnWrite& c, std::ostream* os) { *os << c.name; }

class OwnWrites : public ::testing::TestWithParam<OwnWrite> {};

TEST_P(OwnWrites, LeaveBothSlotsSound) {
  two_saves();
  ASSERT_EQ(startcfg_boot_load(0, nullptr), 0u);
  LogCapture log;
  ASSERT_EQ(GetParam().run(), 0u) << log.text();
  EXPECT_EQ(startcfg_slot_verify(0, 0), 0u) << log.text();
  EXPECT_EQ(startcfg_slot_verify(1, 0), 0u) << log.text();
  const int32_t current = startcfg_currcfg_get(1);
  int32_t loaded = 7;
  EXPECT_EQ(startcfg_boot_load(0, &loaded), 0u) << log.text();
  EXPECT_EQ(loaded, current) << log.text();
}

STARTCFG_SWITCH_P(Writes, OwnWrites, "--max-vdc 2 --wrap tar");
INSTANTIATE_TEST_SUITE_P(Writes, OwnWrites, ::testing::ValuesIn(kOwnWrites),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- A VDC tree left by an earlier save ---------------------------------

STARTCFG_SWITCH(StaleVdc, "--max-vdc 2 --wrap tar");

// A save while the switch ran one VDC leaves slot 0's vdc_2 tree from A,
// two saves old; with two VDCs again it is not loaded, not valid, and the
// next save is not refused for it.
TEST(StaleVdc, IsNotLoadedAfterTheVdcCountRose) {
  two_saves();
  ASSERT_EQ(startcfg_boot_load(0, nullptr), 0u);
  write_file(kConfigs[0], "one vdc");
  ASSERT_EQ(shell("echo 1 > /sim/max-vdc && " STARTCFG_TOOL " save -y > /tmp/out 2>&1; st=$?; echo 2 > /sim/max-vdc; "
                  "exit $st"),
            0)
      << read_file("/tmp/out");
  ASSERT_EQ(startcfg_currcfg_get(1), 0);
  EXPECT_EQ(startcfg_slot_verify(0, 0), 0u);
  EXPECT_EQ(startcfg_slot_verify(0, 2), STARTCFG_ERR_DAMAGED) << "named alone, the stale tree is no configuration";
  LogCapture log;
  int32_t loaded = 7;
  ASSERT_EQ(startcfg_boot_load(0, &loaded), 0u) << log.text();
  EXPECT_EQ(loaded, 0);
  EXPECT_EQ(staged(), "one vdc|-");
  EXPECT_EQ(is_startup_cfg_ramfs_valid(1), 1u);
  EXPECT_EQ(is_startup_cfg_ramfs_valid(2), 0u) << "the stale tree is not labelled valid";
  write_file(kConfigs[1], "new vdc 2");
  ASSERT_EQ(startcfg_guarded_save(0, nullptr), 0u) << log.text();
  ASSERT_EQ(startcfg_boot_load(0, nullptr), 0u);
  EXPECT_EQ(staged(), "one vdc|new vdc 2");
}

}  // namespace
