// SPDX-License-Identifier: LGPL-2.1-or-later
// Every exported function given what a careless or hostile caller might
// pass (highest VDC 2): a clear status or the documented answer, never a
// crash, never a cut command, nothing touched that was not named.  The
// sanitizer build runs the same table.  The last test checks that every
// name of the version script is in the table or in kNotCovered.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::capture;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::shell;

const uint32_t kEinval = STARTCFG_ERR_SYS_FROM_ERRNO(EINVAL);
const uint32_t kEnoent = STARTCFG_ERR_SYS_FROM_ERRNO(ENOENT);
const uint32_t kBadSlots[] = {2, 0xFFFFFFFFu};
const uint16_t kBadVdcs[] = {3, 65535};
const int32_t kOddMountArgs[] = {-1, INT32_MIN, INT32_MAX};
const char* kHostnameList[] = {"/etc/hostname", nullptr};
char g_text[16];  // what a CMOS tag read would fill

// Exported names the table leaves out, and why.  A bad-VDC row is also
// missing for startcfg_stamp, which stamps nothing for one and answers 0.
const std::map<std::string, std::string> kNotCovered = {
    {"startcfg_path_buffer", "data, filled by the flash path getters"},
    {"ramfs_path_buffer", "data, filled by the staging path getters"},
    {"lnx_lock_path_buffer", "data, filled by STARTCFG_LCK_PATH_VDC"},
    {"system_files_root_dir_path_buffer", "data, filled by system_files_root_dir"},
    {"startcfg_flash_files_lock", "no argument; creating its lock file is its job"},
    {"startcfg_erase_cmos_ip_addr", "no argument; erasing CMOS is its job"},
    {"startcfg_erase_cmos_bootmode", "no argument; erasing CMOS is its job"},
};

// The switch's writable file systems as they stand: every entry with its
// size and time, but the logs (the platform tools' calls, the debug logs).
// The directory bound from outside that holds the test program (the build
// tree) is left out: the tests running beside this one write there.
std::string world() {
  char exe[4096];
  const ssize_t len = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len <= 0) return "no test program";
  const std::string here = std::string(exe, static_cast<std::size_t>(len));
  std::string line = "find";
  for (const std::string& p : testing_support::writable_places())
    if (p == "/" || here.compare(0, p.size() + 1, p + "/") != 0) line += " '" + p + "'";
  return capture(line +
                 " -xdev ! -name calls.log ! -path '/logflash/debug_logs*' -printf '%p %s %T@\\n' 2>/dev/null"
                 " | LC_ALL=C sort -u");
}

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(startcfg_init_all_slots(), 0u);
    ASSERT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
    ASSERT_EQ(shell("mkdir -p /mnt/cfg/0/vdc_2 /mnt/cfg/1/vdc_2"), 0);
  }
};

// A row names the exported function it calls: the coverage check reads the
// names from the table itself.
struct Case {
  const char* fn;
  std::function<uint32_t()> call;
  uint32_t want;
};

// A call that answers text (a path getter); no value stands for a null
// pointer.
struct TextCase {
  const char* fn;
  std::function<const char*()> call;
  std::optional<std::string> want;
};

// One row: the function by name, the call, the status it must answer.
#define ROW(f, args, want) (Case{#f, [=] { return static_cast<uint32_t>(f args); }, want})
#define VOID_ROW(f, args) \
  (Case{#f,               \
        [=] {             \
          f args;         \
          return 0u;      \
        },                \
        0u})

template <typename F>
struct Named {
  const char* fn;
  F* f;
};
#define NAMED(f) \
  Named<decltype(f)> { #f, f }

using FlashGetter = char*(uint32_t, uint16_t);
using StagingGetter = char*(uint16_t);
using SlotVdcOp = uint32_t(uint32_t, uint16_t);

const std::pair<Named<FlashGetter>, const char*> kFlashGetters[] = {{NAMED(startcfg_logdir_get), "log"},
                                                                    {NAMED(startcfg_bindir_get), "bin"},
                                                                    {NAMED(startcfg_lnxdir_get), "linux"},
                                                                    {NAMED(startcfg_bootdir_get), "boot"},
                                                                    {NAMED(startcfg_asciidir_get), "ascii"},
                                                                    {NAMED(startcfg_debugdir_get), "debug"},
                                                                    {NAMED(startcfg_licensedir_get), "licenses"},
                                                                    {NAMED(startcfg_noerasedir_get), "no-erase"},
                                                                    {NAMED(startcfg_dme_get), "dme"}};
const std::pair<Named<StagingGetter>, const char*> kStagingGetters[] = {
    {NAMED(startcfg_ramfs_logdir_get), "log"},          {NAMED(startcfg_ramfs_bindir_get), "bin"},
    {NAMED(startcfg_ramfs_lnxdir_get), "linux"},        {NAMED(startcfg_ramfs_bootdir_get), "boot"},
    {NAMED(startcfg_ramfs_asciidir_get), "ascii"},      {NAMED(startcfg_ramfs_debugdir_get), "debug"},
    {NAMED(startcfg_ramfs_licensedir_get), "licenses"}, {NAMED(startcfg_ramfs_noerasedir_get), "no-erase"}};
const Named<SlotVdcOp> kChecksums[] = {NAMED(startcfg_log_checksum),     NAMED(startcfg_bin_checksum),
                                       NAMED(startcfg_lnx_checksum),     NAMED(startcfg_boot_checksum),
                                       NAMED(startcfg_ascii_checksum),   NAMED(startcfg_debug_checksum),
                                       NAMED(startcfg_license_checksum), NAMED(startcfg_noerase_checksum)};

std::vector<Case> slot_cases(uint32_t s) {
  std::vector<Case> cases = {
      ROW(startcfg_cmos_snapshot, (s, 1), STARTCFG_ERR_CMOS),
      ROW(startcfg_cmos_restore, (s, 1), STARTCFG_ERR_CMOS),
      ROW(startcfg_stamp, (s, 1), kEinval),
      ROW(startcfg_all_destroy, (s, 0), STARTCFG_ERR_SLOT),
      ROW(startcfg_nonboot_destroy, (s, 1), STARTCFG_ERR_SLOT),
      ROW(startcfg_binary_destroy, (s, 1), STARTCFG_ERR_SLOT),
      ROW(startcfg_debug_destroy, (s, 1), STARTCFG_ERR_SLOT),
      ROW(startcfg_boot_destroy, (s, 1), STARTCFG_ERR_SLOT),
      ROW(startcfg_license_destroy, (s, 1), STARTCFG_ERR_SLOT),
      ROW(startcfg_mirror, (s), STARTCFG_ERR_SLOT),
      ROW(startcfg_slot_verify, (s, 0), STARTCFG_ERR_SLOT),
      ROW(startcfg_slot_report, (s, 0, nullptr, nullptr, nullptr), STARTCFG_ERR_SLOT),
      ROW(startcfg_restore_cfg_to_ramfs, (s, 0), STARTCFG_ERR_SLOT),
      ROW(startcfg_cp_compressed_cfg_to_flash, (s, 0), STARTCFG_ERR_SLOT),
      ROW(startcfg_cp_uncompress_cfg_to_flash, (s, 0), STARTCFG_ERR_SLOT),
      ROW(startcfg_zip, (s, "/tmp/a.tgz", 1), STARTCFG_ERR_SLOT),
      ROW(startcfg_unzip, (s, "/tmp/a.tgz", 1), STARTCFG_ERR_SLOT),
      ROW(startcfg_lnx_add, (s, kHostnameList, 1), STARTCFG_ERR_SLOT),
      ROW(startcfg_lnx_restore, (s, 1), STARTCFG_ERR_SLOT),
      ROW(startcfg_remount, (s, -1), 0),  // a hook that does nothing
      VOID_ROW(startcfg_label_add, (static_cast<int32_t>(s), 1)),
  };
  for (auto [fn, f] : kChecksums) cases.push_back({fn, [s, f] { return f(s, 1); }, STARTCFG_ERR_SLOT});
  return cases;
}

std::vector<TextCase> slot_text_cases(uint32_t s) {
  std::vector<TextCase> cases = {{"get_cfg_path", [s] { return get_cfg_path(s, 1); }, std::nullopt}};
  for (auto [getter, dir] : kFlashGetters)
    cases.push_back({getter.fn, [s, f = getter.f] { return f(s, 1); }, std::nullopt});
  return cases;
}

std::vector<Case> vdc_cases(uint16_t v) {
  std::vector<Case> cases = {
      ROW(startcfg_restore_cfg_to_ramfs, (0, v), kEinval),
      ROW(startcfg_slot_verify, (0, v), kEinval),
      ROW(startcfg_slot_report, (0, v, nullptr, nullptr, nullptr), kEinval),
      ROW(startcfg_cp_compressed_cfg_to_flash, (0, v), kEinval),
      ROW(startcfg_cp_uncompress_cfg_to_flash, (0, v), kEinval),
      ROW(startcfg_ramfs_lnx_add, (kHostnameList, v), kEinval),
      ROW(startcfg_lnx_add, (0, kHostnameList, v), kEinval),
      ROW(startcfg_lnx_restore, (1, v), kEinval),
      ROW(startcfg_zip, (0, "/tmp/a.tgz", v), kEinval),
      ROW(startcfg_unzip, (0, "/tmp/a.tgz", v), kEinval),
      ROW(startcfg_zip_ramfs, ("/tmp/a.tgz", v), kEinval),
      ROW(startcfg_unzip_into_ramfs, ("/tmp/a.tgz", v), kEinval),
      ROW(startcfg_linux_files_lock_common, (v, 0), kEinval),
      ROW(startcfg_linux_files_lock_common, (v, 1), kEinval),
      ROW(startcfg_linux_files_lock_common, (v, -1), kEinval),
      ROW(startcfg_linux_files_unlock, (v), 0),
      // Used as passed: the directories they name do not exist.
      ROW(startcfg_cmos_snapshot, (0, v), kEnoent),
      ROW(startcfg_ramfs_cmos_snapshot, (v), kEnoent),
      ROW(startcfg_cmos_restore, (0, v), kEnoent),
      ROW(is_startup_cfg_ramfs_valid, (v), 0),
      ROW(startcfg_is_binary_config_present, (v), 0),
      ROW(startcfg_is_ascii_config_present, (v), 0),
      VOID_ROW(startcfg_label_add, (0, v)),
      VOID_ROW(startcfg_ramfs_label_add, (v)),
      VOID_ROW(startup_config_set_suspended_vdc, (v, 1)),
  };
  for (auto [fn, f] : {NAMED(startcfg_nonboot_destroy), NAMED(startcfg_binary_destroy), NAMED(startcfg_debug_destroy),
                       NAMED(startcfg_boot_destroy), NAMED(startcfg_license_destroy), NAMED(startcfg_all_destroy)})
    cases.push_back({fn, [v, f] { return f(0, v); }, kEinval});
  for (auto [fn, f] :
       {NAMED(startcfg_write_erase), NAMED(startcfg_write_erase_binary), NAMED(startcfg_write_erase_debug),
        NAMED(startcfg_write_erase_boot), NAMED(startcfg_ramfs_write_erase), NAMED(startcfg_ramfs_write_erase_binary),
        NAMED(startcfg_ramfs_write_erase_debug), NAMED(startcfg_ramfs_write_erase_boot),
        NAMED(startcfg_clear_ramfs_cfg), NAMED(startcfg_ramfs_lnx_restore), NAMED(startcfg_linux_files_lock),
        NAMED(startcfg_linux_files_lock_blocking)})
    cases.push_back({fn, [v, f] { return f(v); }, kEinval});
  // Used as passed; the checksum tool decides, and the simulated one
  // succeeds for any directory.
  for (auto [fn, f] : kChecksums) cases.push_back({fn, [v, f] { return f(0, v); }, 0});
  return cases;
}

// The getters build the path of the VDC as passed and create nothing.
std::vector<TextCase> vdc_text_cases(uint16_t v) {
  const std::string n = std::to_string(v);
  const std::string slot1 = "/mnt/cfg/1/vdc_" + n, staging = "/var/sysmgr/startup-cfg/vdc_" + n;
  std::vector<TextCase> cases = {
      {"get_cfg_path", [v] { return get_cfg_path(1, v); }, slot1},
      {"startcfg_get_ramfs_path", [v] { return startcfg_get_ramfs_path(v); }, staging},
      {"STARTCFG_LCK_PATH_VDC", [v] { return STARTCFG_LCK_PATH_VDC(v); }, "/vdc_" + n + "/velt/etc/sysmgr.lock"},
      {"system_files_root_dir", [v] { return system_files_root_dir(v); }, "/vdc_" + n + "/"},
  };
  for (auto [getter, dir] : kFlashGetters)
    cases.push_back({getter.fn, [v, f = getter.f] { return f(1, v); }, slot1 + "/" + dir});
  for (auto [getter, dir] : kStagingGetters)
    cases.push_back({getter.fn, [v, f = getter.f] { return f(v); }, staging + "/" + dir});
  return cases;
}

std::vector<Case> pointer_cases() {
  return {
      ROW(startcfg_zip, (0, nullptr, 1), kEinval),
      ROW(startcfg_unzip, (0, nullptr, 1), kEinval),
      ROW(startcfg_zip_ramfs, (nullptr, 1), kEinval),
      ROW(startcfg_unzip_into_ramfs, (nullptr, 1), kEinval),
      ROW(startcfg_lnx_add, (0, nullptr, 1), kEinval),
      ROW(startcfg_ramfs_lnx_add, (nullptr, 0), kEinval),
      ROW(startcfg_default_lnx_restore, (nullptr), kEinval),
      ROW(srg_compare_versions, (nullptr, nullptr, nullptr), 0),
      ROW(startcfg_trial_state_get, (nullptr), UINT32_MAX),  // no trial
      {"srg_compare_versions",
       [] {
         uint32_t invalid = 0;
         srg_compare_versions(nullptr, nullptr, &invalid);
         return invalid;
       },
       1},
      ROW(srg_compare_versions, ("7.0(3)", "7.0(4)", nullptr), static_cast<uint32_t>(-1)),  // no flag to write
      ROW(startup_config_mdp_is_compatible, (nullptr, nullptr), 1),
      ROW(startcfg_cmos_partition_byte_get, (nullptr), kEinval),
      ROW(startcfg_cmos_tag_read, (nullptr, g_text, sizeof g_text), kEinval),
      ROW(startcfg_cmos_tag_read, ("NO_SUCH_TAG", g_text, sizeof g_text), kEinval),
      ROW(startcfg_cmos_tag_read, ("MGMT_IP_TAG", nullptr, 16), kEinval),
      ROW(startcfg_cmos_tag_read, ("MGMT_IP_TAG", g_text, 0), kEinval),
      ROW(startcfg_cmos_tag_write, (nullptr, "0"), kEinval),
      ROW(startcfg_cmos_tag_write, ("NO_SUCH_TAG", "0"), kEinval),
      ROW(startcfg_cmos_tag_write, ("BOOTMODE_TAG", nullptr), kEinval),
      ROW(startcfg_cmos_tag_write, ("BOOTMODE_TAG", "300"), kEinval),
      ROW(startcfg_cmos_tag_check, (nullptr, "0"), kEinval),
      ROW(startcfg_cmos_tag_check, ("NO_SUCH_TAG", "0"), kEinval),
      ROW(startcfg_cmos_tag_check, ("BOOTMODE_TAG", nullptr), kEinval),
      // -1, with errno EINVAL.
      {"sysmgr_system_cmd",
       [] {
         errno = 0;
         return sysmgr_system_cmd(nullptr, nullptr, nullptr, nullptr) == -1 ? static_cast<uint32_t>(errno) : 0u;
       },
       EINVAL},
      VOID_ROW(startcfg_logfile_set, (nullptr)),
  };
}

std::vector<TextCase> pointer_text_cases() {
  return {
      {"startcfg_cmos_tag_value_get", [] { return startcfg_cmos_tag_value_get(nullptr); }, std::nullopt},
      {"startcfg_cmos_tag_value_get", [] { return startcfg_cmos_tag_value_get("NO_SUCH_TAG"); }, std::nullopt},
  };
}

// Flags no header names: refused before anything is locked or changed,
// the slot answered -1.
std::vector<Case> flag_cases() {
  std::vector<Case> cases;
  for (uint32_t flags : {0x20u, 0x80000000u, 0xFFFFFFFFu, STARTCFG_VERIFY | 0x100u}) {
    auto slot_of = [flags](auto f) {
      return [flags, f] {
        int32_t slot = 7;
        const uint32_t r = f(flags, &slot);
        return slot == -1 ? r : 0u;
      };
    };
    cases.push_back({"startcfg_boot_load", slot_of(startcfg_boot_load), kEinval});
    cases.push_back({"startcfg_guarded_save", slot_of(startcfg_guarded_save), kEinval});
  }
  return cases;
}

// Arguments that mean nothing (mount hooks) and calls without arguments,
// with slot 0 current (see MeaninglessArguments).
std::vector<Case> other_cases() {
  std::vector<Case> cases = {
      ROW(startcfg_umount_flash_startup_cfg_partitions, (), 0),
      ROW(are_startcfg_partitions_mounted, (), 1),
      ROW(startcfg_flash_files_unlock, (), 0),  // not held
      ROW(startcfg_init_all_slots, (), 0),      // again: everything exists
      ROW(startcfg_boot_confirm, (), 0),        // no trial
      ROW(startcfg_trial_slot_get, (), UINT32_MAX),
      // Any number of jobs is taken (more than the most is capped) and
      // changes nothing until a save or load.
      VOID_ROW(startcfg_jobs_set, (0xFFFFFFFFu)),
      VOID_ROW(startcfg_jobs_set, (0)),
  };
  for (int32_t m : kOddMountArgs) {
    cases.push_back(ROW(startcfg_mount_flash_startup_cfg_partitions, (m), 0));
    cases.push_back(ROW(startcfg_currcfg_get, (m), 0));
    cases.push_back(ROW(startcfg_nextcfg_get, (m), 1));
  }
  return cases;
}

// Codes that are no status of the library, nor an error number it names.
std::vector<TextCase> other_text_cases() {
  const std::string unknown = "unknown status: not a status code of libstartup-config";
  return {
      {"startcfg_status_text", [] { return startcfg_status_text(0xFFFFFFFFu); }, unknown},
      {"startcfg_status_text", [] { return startcfg_status_text(0x801E1000u); }, unknown},
      {"startcfg_status_text", [] { return startcfg_status_text(STARTCFG_ERR_SYS | 0xFFFu); },
       "STARTCFG_ERR_SYS: a system call failed: an error number this library does not name"},
  };
}

void run(const std::vector<Case>& cases) {
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.want) << c.fn;
}

void run(const std::vector<TextCase>& cases) {
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const char* got = c.call();
    if (!c.want) {
      EXPECT_EQ(got, nullptr) << c.fn;
    } else {
      ASSERT_NE(got, nullptr) << c.fn;
      EXPECT_EQ(std::string(got), *c.want) << c.fn;
    }
  }
}

STARTCFG_SWITCH(BadInput, "--max-vdc 2");

TEST_F(BadInput, SlotsOutOfRange) {
  const std::string before = world();
  for (uint32_t s : kBadSlots) {
    SCOPED_TRACE("slot " + std::to_string(s));
    run(slot_cases(s));
    run(slot_text_cases(s));
  }
  EXPECT_EQ(world(), before);
}

TEST_F(BadInput, VdcsAboveTheHighest) {
  const std::string before = world();
  for (uint16_t v : kBadVdcs) {
    SCOPED_TRACE("vdc " + std::to_string(v));
    run(vdc_cases(v));
    run(vdc_text_cases(v));
  }
  EXPECT_EQ(world(), before);
}

TEST_F(BadInput, UnknownFlags) {
  const std::string before = world();
  run(flag_cases());
  EXPECT_EQ(world(), before);
}

TEST_F(BadInput, NullPointers) {
  const std::string before = world();
  run(pointer_cases());
  run(pointer_text_cases());
  EXPECT_EQ(world(), before);
}

TEST_F(BadInput, MeaninglessArguments) {
  ASSERT_EQ(startcfg_stamp(0, 1), 0u);
  const std::string before = world();
  run(other_cases());
  run(other_text_cases());
  EXPECT_EQ(world(), before);
}

// Caller paths of 511, 512 and 4000 characters are refused or fail as a
// whole: no command is cut to fit, nothing is archived under another name.
TEST_F(BadInput, LongPaths) {
  for (std::size_t len : {511u, 512u, 4000u}) {
    SCOPED_TRACE(len);
    std::string path = "/tmp/" + std::string(len - 5, 'p');
    for (std::size_t i = 100; i < path.size(); i += 100) path[i] = '/';
    LogCapture log;
    EXPECT_NE(startcfg_zip(0, path.c_str(), 1), 0u);
    EXPECT_NE(startcfg_zip_ramfs(path.c_str(), 2), 0u);
    EXPECT_NE(startcfg_unzip(0, path.c_str(), 1), 0u);
    EXPECT_NE(startcfg_unzip_into_ramfs(path.c_str(), 1), 0u);
    const char* list[] = {path.c_str(), nullptr};
    EXPECT_EQ(startcfg_lnx_add(0, list, 1), 0u) << "a missing file is a warning";
    EXPECT_EQ(startcfg_ramfs_lnx_add(list, 0), 0u);
    EXPECT_EQ(startcfg_default_lnx_restore(list), 0u);
  }
  EXPECT_EQ(testing_support::paths_named("ppp*"), "");
  EXPECT_EQ(shell("test -e /mnt/cfg/0/linux/linux_files.tar"), 1);
}

// A list entry that names an existing file only once cut is not archived.
TEST_F(BadInput, SystemFilePathThatWouldBeCut) {
  ASSERT_EQ(shell("mkdir -p /vdc_2/etc && echo v > /vdc_2/etc/x"), 0);
  std::string entry = std::string(509 - 7, '/') + "etc/x";  // "/vdc_2/" + entry is 514 characters
  entry += "yz";
  const char* list[] = {entry.c_str(), nullptr};
  EXPECT_EQ(startcfg_ramfs_lnx_add(list, 2), 0u);
  EXPECT_EQ(shell("test -e /var/sysmgr/startup-cfg/vdc_2/linux/linux_files.tar"), 1);
}

TEST_F(BadInput, TenThousandListEntries) {
  std::vector<std::string> names;
  for (int i = 0; i < 10000; ++i) names.push_back("/etc/missing-" + std::to_string(i));
  names[5000] = "/etc/hostname";
  std::vector<const char*> list;
  for (const auto& n : names) list.push_back(n.c_str());
  list.push_back(nullptr);
  EXPECT_EQ(startcfg_lnx_add(0, list.data(), 1), 0u);
  EXPECT_EQ(capture("tar tf /mnt/cfg/0/linux/linux_files.tar"), "etc/hostname\n");
  EXPECT_EQ(startcfg_default_lnx_restore(list.data()), 0u);
}

// The names of the version script's global lists, every node's, one "name;" a line.
std::set<std::string> exported_names() {
  std::istringstream map(read_file(STARTCFG_VERSION_SCRIPT));
  std::set<std::string> names;
  bool global = false;
  for (std::string line; std::getline(map, line);) {
    line.erase(0, line.find_first_not_of(" \t"));
    if (line.starts_with("global:")) global = true;
    if (line.starts_with("local:")) global = false;
    if (global && line.size() > 1 && line.back() == ';' &&
        line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") == line.size() - 1)
      names.insert(line.substr(0, line.size() - 1));
  }
  return names;
}

STARTCFG_SWITCH(BadInputTable, "--max-vdc 2");

// A function exported later cannot slip past the table: it needs a row or
// a reason in kNotCovered.
TEST(BadInputTable, CoversEveryExportedName) {
  const std::set<std::string> exported = exported_names();
  ASSERT_TRUE(exported.count("startcfg_zip")) << "no names read from " STARTCFG_VERSION_SCRIPT;

  std::set<std::string> covered;
  auto add = [&](const auto& cases) {
    for (const auto& c : cases) covered.insert(c.fn);
  };
  for (uint32_t s : kBadSlots) {
    add(slot_cases(s));
    add(slot_text_cases(s));
  }
  for (uint16_t v : kBadVdcs) {
    add(vdc_cases(v));
    add(vdc_text_cases(v));
  }
  add(pointer_cases());
  add(pointer_text_cases());
  add(flag_cases());
  add(other_cases());
  add(other_text_cases());

  for (const auto& n : exported)
    EXPECT_TRUE(covered.count(n) || kNotCovered.count(n)) << n << ": exported, not in the table nor in kNotCovered";
  for (const auto& n : covered) EXPECT_TRUE(exported.count(n)) << n << ": in the table, not exported";
  for (const auto& [n, why] : kNotCovered) {
    EXPECT_TRUE(exported.count(n)) << n << ": in kNotCovered, not exported";
    EXPECT_FALSE(covered.count(n)) << n << ": in kNotCovered and in the table";
  }
}

}  // namespace
