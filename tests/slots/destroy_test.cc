// SPDX-License-Identifier: LGPL-2.1-or-later
// Destroys, checksums and flash write erases (highest VDC 2).  The suite
// runs with rm and mkdir wrappers installed, so a case can make them fail
// by rewriting /sim/fail/<tool>.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "slots/slots.h"
#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::exists;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::set_tool_rule;
using testing_support::shell;
using testing_support::write_file;

// Fills both slots with marker files, runs a destroy or an erase, and looks at which files are
// left, which commands were logged and whether the directories were rebuilt. The Destroy and
// WriteErase tests call populate() before the operation, so each starts from the same files and
// from zeroed rm and mkdir counters. A failure rule is set after populate() and before the
// operation it is meant for. The Checksum test needs no files, as it checks command lines and exit
// status only.
const char* const kCategories[] = {"log", "bin", "linux", "boot", "ascii", "debug", "licenses", "no-erase", "dme"};

// Both slots with a file "f" in every category of VDCs 1 and 2, the
// labels, lost+found, a stray file and a dot file in the slot root.
void populate() {
  // Uses the real rm, so the wrapper neither counts this call nor fails it. The dot file needs a
  // pattern of its own because * skips names that begin with a dot.
  ASSERT_EQ(shell("/sim/real/rm -rf /mnt/cfg/0/* /mnt/cfg/1/* /mnt/cfg/*/.hidden"), 0);
  for (int s = 0; s < 2; ++s) {
    // VDC 1 has the slot root as its tree and VDC 2 the vdc_2 directory below it, so both get the
    // same set of files.
    for (const std::string& root : {"/mnt/cfg/" + std::to_string(s), "/mnt/cfg/" + std::to_string(s) + "/vdc_2"}) {
      for (const char* c : kCategories) {
        ASSERT_EQ(shell("/sim/real/mkdir -p " + root + "/" + c), 0);
        write_file(root + "/" + c + "/f", c);
      }
      write_file(root + "/cfglabel.sysmgr", "");
    }
    const std::string r = "/mnt/cfg/" + std::to_string(s);
    ASSERT_EQ(shell("/sim/real/mkdir " + r + "/lost+found && touch " + r + "/.hidden " + r + "/other"), 0);
  }
  // Zeroed last, so a rule such as 1@2 counts from the operation under test, and a count still at
  // 0 shows that the tool was not run.
  write_file("/sim/fail/rm.count", "0");
  write_file("/sim/fail/mkdir.count", "0");
}

using Op = uint32_t (*)(uint32_t, uint16_t);

// One destroy to run on slot 0, with the files that must be missing afterwards and those that must
// remain. The operation takes the slot first and the VDC second. A file in neither list is not
// checked.
struct DestroyCase {
  const char* name;
  Op op;
  uint16_t vdc;
  std::vector<std::string> gone;  // under /mnt/cfg/0
  std::vector<std::string> kept;
};

// Makes the path of the marker file in each given category, relative to the slot. An empty root
// adds no slash: bin becomes bin/f for VDC 1 and vdc_2/bin/f with the root vdc_2.
std::vector<std::string> files_of(const std::string& root, std::initializer_list<const char*> cats) {
  std::vector<std::string> v;
  for (const char* c : cats) v.push_back(root + std::string(root.empty() ? "" : "/") + c + "/f");
  return v;
}

STARTCFG_SWITCH(Destroy, "--max-vdc 2 --wrap rm --wrap mkdir");

TEST(Destroy, WhatEachOneRemovesAndKeeps) {
  // With auto, the braces give a std::initializer_list<const char*>, which is the type files_of()
  // takes. Its array lives as long as this variable.
  const auto all = {"log", "bin", "linux", "boot", "ascii", "debug", "licenses", "no-erase", "dme"};
  auto join = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // VDC 0 clears the slot as a whole, the stray file and the dot file included. VDC 1 loses its
  // nine categories and its label, while other, lost+found and vdc_2 stay although they lie under
  // the same root.
  const DestroyCase cases[] = {
      {"all, VDC 0",
       startcfg_all_destroy,
       0,
       join(join(files_of("", all), files_of("vdc_2", all)),
            {"cfglabel.sysmgr", "vdc_2/cfglabel.sysmgr", "other", ".hidden"}),
       {}},
      {"all, VDC 1", startcfg_all_destroy, 1, join(files_of("", all), {"cfglabel.sysmgr"}),
       join(files_of("vdc_2", all), {"vdc_2/cfglabel.sysmgr", "lost+found", "other"})},
      {"all, VDC 2", startcfg_all_destroy, 2, join(files_of("vdc_2", all), {"vdc_2/cfglabel.sysmgr"}),
       join(files_of("", all), {"cfglabel.sysmgr"})},
      {"nonboot", startcfg_nonboot_destroy, 1, files_of("", {"log", "bin", "linux", "ascii", "debug", "dme"}),
       join(files_of("", {"boot", "licenses", "no-erase"}), {"cfglabel.sysmgr", "vdc_2/bin/f"})},
      {"binary", startcfg_binary_destroy, 1, {"bin/f"}, {"debug/f", "cfglabel.sysmgr", "vdc_2/bin/f"}},
      {"debug", startcfg_debug_destroy, 1, {"debug/f"}, {"bin/f", "cfglabel.sysmgr"}},
      {"boot", startcfg_boot_destroy, 1, {"boot/f"}, {"bin/f", "vdc_2/boot/f"}},
      {"license", startcfg_license_destroy, 2, {"vdc_2/licenses/f"}, {"licenses/f", "vdc_2/cfglabel.sysmgr"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    populate();
    LogCapture log;
    ASSERT_EQ(c.op(0, c.vdc), 0u);
    for (const auto& p : c.gone) EXPECT_FALSE(exists("/mnt/cfg/0/" + p)) << p;
    for (const auto& p : c.kept) EXPECT_TRUE(exists("/mnt/cfg/0/" + p)) << p;
    EXPECT_TRUE(exists("/mnt/cfg/1/bin/f")) << "the other slot is not touched";
    // Whatever was removed, the category directories must exist afterwards with mode 755: under
    // vdc_2 for VDC 2, at the slot root for VDCs 0 and 1.
    for (const char* cat : kCategories) {
      struct stat st;
      ASSERT_EQ(stat(("/mnt/cfg/0/" + std::string(c.vdc == 2 ? "vdc_2/" : "") + cat).c_str(), &st), 0) << cat;
      EXPECT_EQ(st.st_mode & 07777, 0755u) << cat;
    }
    // Compares two truth values: whether the log opens with the function's own line, and whether
    // the operation is something other than the boot destroy. If the text is missing, find() gives
    // npos, which is not below 40.
    EXPECT_EQ(log.text().rfind("startcfg_", 0) == 0 && log.text().find(": Invoked for vdc") < 40,
              c.op != startcfg_boot_destroy)
        << "every destroy but boot announces itself";
  }
}

TEST(Destroy, AllDestroyLogsAndLines) {
  populate();
  LogCapture log;
  ASSERT_EQ(startcfg_all_destroy(0, 1), 0u);
  const std::string text = log.text();
  // Both commands are searched for as one string, which also fixes their order: the categories go
  // first and the label right after them.
  EXPECT_NE(text.find("Executing \"/bin/rm -rf /mnt/cfg/0/log/* /mnt/cfg/0/bin/* /mnt/cfg/0/linux/* /mnt/cfg/0/boot/* "
                      "/mnt/cfg/0/ascii/* /mnt/cfg/0/debug/* /mnt/cfg/0/licenses/* /mnt/cfg/0/no-erase/* "
                      "/mnt/cfg/0/dme/*\".\nexecuting command: /bin/rm -f /mnt/cfg/0/cfglabel.sysmgr\n"),
            std::string::npos);
  const auto a = text.find("before sync\nafter sync..calling init_startup_slot\n");
  const auto b = text.find("after init_startup_slot\nafter kbootctrl_jsync\n");
  // Both offsets are checked before they are compared, because npos is the largest value and a
  // missing second pair would pass as coming later.
  EXPECT_NE(a, std::string::npos);
  EXPECT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
  // Without a label the removal still succeeds.
  EXPECT_EQ(startcfg_all_destroy(0, 1), 0u);
}

TEST(Destroy, FailedRebuildOmitsTheLastLines) {
  populate();
  // Set after populate(), which uses the real mkdir anyway. The removal needs rm only and
  // succeeds, so the failure falls into the rebuild.
  set_tool_rule("mkdir", "1");
  LogCapture log;
  EXPECT_EQ(startcfg_all_destroy(0, 2), STARTCFG_ERR_CMD);
  EXPECT_NE(log.text().find("after sync..calling init_startup_slot\n"), std::string::npos);
  EXPECT_EQ(log.text().find("after init_startup_slot"), std::string::npos);
}

TEST(Destroy, FailedRemovalIsNotRebuilt) {
  const Op ops[] = {startcfg_all_destroy, startcfg_nonboot_destroy, startcfg_binary_destroy, startcfg_boot_destroy};
  for (Op op : ops) {
    populate();
    set_tool_rule("rm", "1");
    LogCapture log;
    EXPECT_EQ(op(1, 1), STARTCFG_ERR_CMD);
    EXPECT_NE(log.text().find("failed with return code:1\n"), std::string::npos);
    // The rebuild logs this line before anything else, so its absence shows that the operation
    // returned right after the failed rm.
    EXPECT_EQ(log.text().find("init_startup_slot: Invoked"), std::string::npos);
    // Replaces the failing rule, so that it does not outlive the round.
    set_tool_rule("rm", "wrap");
  }
}

TEST(Destroy, BadSlotRemovesNothing) {
  populate();
  const Op ops[] = {startcfg_all_destroy,  startcfg_nonboot_destroy, startcfg_binary_destroy, startcfg_debug_destroy,
                    startcfg_boot_destroy, startcfg_license_destroy, startcfg_bin_checksum};
  for (Op op : ops) EXPECT_EQ(op(2, 1), STARTCFG_ERR_SLOT);
  // populate() left the count at 0, so no wrapped rm was started before the slot number was
  // rejected, not even by the first operation in the list.
  EXPECT_EQ(read_file("/sim/fail/rm.count"), "0");
}

STARTCFG_SWITCH(Checksum, "--max-vdc 2 --wrap rm --wrap mkdir");

TEST(Checksum, LinesAndFailure) {
  LogCapture log;
  EXPECT_EQ(startcfg_boot_checksum(1, 2), 0u);
  // VDC 3 is above the highest VDC of this suite and the call still succeeds: the number only goes
  // into the path here.
  EXPECT_EQ(startcfg_lnx_checksum(1, 3), 0u);
  EXPECT_EQ(log.text(),
            "write_checksum: Invoked for vdc 2\nExecuting \"umask 022; /veltboot/sbin/psscksum -g "
            "/mnt/cfg/1/vdc_2/boot\".\nwrite_checksum: Invoked for vdc 3\nExecuting \"umask 022; "
            "/veltboot/sbin/psscksum -g /mnt/cfg/1/vdc_3/linux\".\n");
  EXPECT_EQ(read_file("/sim/calls.log"),
            "/veltboot/sbin/psscksum -g /mnt/cfg/1/vdc_2/boot\n/veltboot/sbin/psscksum -g /mnt/cfg/1/vdc_3/linux\n");
  // The simulated tool takes its exit status from the file with its name. The 2 turns into
  // STARTCFG_ERR_CMD for the caller and appears in the log as the return code.
  ASSERT_EQ(shell("mkdir -p /sim/tool-exit && echo 2 > /sim/tool-exit/psscksum"), 0);
  log.clear();
  EXPECT_EQ(startcfg_bin_checksum(0, 1), STARTCFG_ERR_CMD);
  EXPECT_NE(log.text().find("command:umask 022; /veltboot/sbin/psscksum -g /mnt/cfg/0/bin failed with return code:2\n"),
            std::string::npos);
}

// The slot roots of the "rm -rf" lines the destroys ran, in order.
std::vector<std::string> removal_roots(const std::string& text, const std::string& first_category) {
  std::vector<std::string> roots;
  const std::string key = "Executing \"/bin/rm -rf ";
  for (auto p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) {
    const auto start = p + key.size();
    const auto end = text.find("/" + first_category, start);
    if (end != std::string::npos && end < text.find('\n', start)) roots.push_back(text.substr(start, end - start));
  }
  return roots;
}

STARTCFG_SWITCH(WriteErase, "--max-vdc 2 --wrap rm --wrap mkdir");

TEST(WriteErase, OrderAndLabelsKept) {
  populate();
  // Makes slot 1 the current one, so that the last check can tell whether the erase left the label
  // times alone.
  ASSERT_EQ(startcfg_stamp(1, 1), 0u);
  LogCapture log;
  ASSERT_EQ(startcfg_write_erase(0), 0u);
  // The VDC changes slowest: both slots are done for VDC 1 before VDC 2 is begun.
  EXPECT_EQ(removal_roots(log.text(), "log"),
            (std::vector<std::string>{"/mnt/cfg/0", "/mnt/cfg/1", "/mnt/cfg/0/vdc_2", "/mnt/cfg/1/vdc_2"}));
  for (const char* p : {"boot/f", "licenses/f", "no-erase/f", "cfglabel.sysmgr", "vdc_2/cfglabel.sysmgr"}) {
    EXPECT_TRUE(exists(std::string("/mnt/cfg/0/") + p)) << p;
    EXPECT_TRUE(exists(std::string("/mnt/cfg/1/") + p)) << p;
  }
  EXPECT_FALSE(exists("/mnt/cfg/1/vdc_2/ascii/f"));
  EXPECT_EQ(startcfg_currcfg_get(1), 1);
}

TEST(WriteErase, BootOfOneVdcTouchesNoCmos) {
  populate();
  // Comes before the erase, since the process doing the background removal starts inside that call
  // and must be adopted to be waited for.
  testing_support::adopt_orphans();  // the background removal, to wait for
  ASSERT_EQ(
      shell("mkdir -p /mnt/pss/mgmt_config && touch /mnt/pss/mgmt_config/x /mnt/cfg/0/vdc_2/bin/bootvar_cfg_sav.1"), 0);
  ASSERT_EQ(startcfg_write_erase_boot(2), 0u);
  EXPECT_EQ(read_file("/sim/cmos.log"), "");
  EXPECT_EQ(read_file("/sim/calls.log"), "") << "no checksum for VDC 2";
  // From bin only the saved boot variables go, as the f beside them shows. The boot directory is
  // emptied for VDC 2, and the one of VDC 1 keeps its file.
  EXPECT_FALSE(exists("/mnt/cfg/0/vdc_2/bin/bootvar_cfg_sav.1"));
  EXPECT_TRUE(exists("/mnt/cfg/0/vdc_2/bin/f"));
  EXPECT_FALSE(exists("/mnt/cfg/1/vdc_2/boot/f"));
  EXPECT_TRUE(exists("/mnt/cfg/1/boot/f"));
  // The removal runs in the background: once it has ended, it is gone.
  testing_support::wait_for_children();
  EXPECT_FALSE(exists("/mnt/pss/mgmt_config"));
}

TEST(WriteErase, BootOfTheDefaultVdcClearsCmosAndChecksumsBin) {
  populate();
  // Nonzero starting values, so that zeros read back later must come from the erase.
  testing_support::set_cmos_bytes(1, "\x0A\x01\x02\x03");
  testing_support::set_cmos_bytes(10, "\x05");
  LogCapture log;
  ASSERT_EQ(startcfg_write_erase_boot(1), 0u);
  EXPECT_EQ(testing_support::cmos_bytes(1, 4), std::string(4, '\0'));
  // The first argument selects a field and is no byte offset: four zeros in field 1 and FF FF FF
  // 00 in field 2 could not overlap. The length is given because a string made from the literal
  // alone would stop at the zero byte.
  EXPECT_EQ(testing_support::cmos_bytes(2, 4), std::string("\xFF\xFF\xFF\x00", 4));
  EXPECT_EQ(testing_support::cmos_bytes(10, 1), std::string(1, '\0'));
  // The whole tool log is compared, so there is exactly one checksum for each slot, slot 0 first.
  EXPECT_EQ(read_file("/sim/calls.log"),
            "/veltboot/sbin/psscksum -g /mnt/cfg/0/bin\n/veltboot/sbin/psscksum -g /mnt/cfg/1/bin\n");
  EXPECT_NE(log.text().find("Executing \"/bin/rm -rf /mnt/cfg/1/bin/bootvar_cfg_sav.*\".\n"), std::string::npos);
}

// The process's children that have ended but were not collected.
int zombie_children() {
  // In a process's stat file the third field is the state and the fourth the parent, so this
  // counts the entries in state Z whose parent is the test. Errors are dropped because a process
  // can vanish while the list is read.
  return std::stoi(testing_support::capture("awk -v p=" + std::to_string(getpid()) +
                                            " '$4 == p && $3 == \"Z\"' /proc/[0-9]*/stat 2>/dev/null | wc -l"));
}

TEST(WriteErase, RepeatedBootErasesLeaveNoZombies) {
  populate();
  // Repeated so that a child left uncollected by each call would add up instead of being missed by
  // chance.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(startcfg_write_erase_boot(2), 0u) << i;
  EXPECT_EQ(zombie_children(), 0);
}

TEST(WriteErase, FailingDestroyOfSlotOneStopsThere) {
  populate();
  set_tool_rule("rm", "1@2");  // the second removal: slot 1, VDC 1
  LogCapture log;
  EXPECT_EQ(startcfg_write_erase_binary(0), STARTCFG_ERR_CMD);
  EXPECT_NE(log.text().find("error in destroying the binary configuration for slot:1\n"), std::string::npos);
  // The order is slot 0 then slot 1 for VDC 1, and VDC 2 after that. The first removal is done,
  // the second fails, and the third is never started, so VDC 2 keeps its file even in slot 0.
  EXPECT_FALSE(exists("/mnt/cfg/0/bin/f"));
  EXPECT_TRUE(exists("/mnt/cfg/1/bin/f"));
  EXPECT_TRUE(exists("/mnt/cfg/0/vdc_2/bin/f"));
}

TEST(WriteErase, DebugErasesEveryVdcInBothSlots) {
  populate();
  ASSERT_EQ(startcfg_write_erase_debug(0), 0u);
  for (const char* p :
       {"/mnt/cfg/0/debug/f", "/mnt/cfg/1/debug/f", "/mnt/cfg/0/vdc_2/debug/f", "/mnt/cfg/1/vdc_2/debug/f"})
    EXPECT_FALSE(exists(p)) << p;
  EXPECT_TRUE(exists("/mnt/cfg/1/vdc_2/bin/f"));
}

}  // namespace
