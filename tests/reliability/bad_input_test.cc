// Every exported function given what a careless or hostile caller might
// pass (highest VDC 2): a clear status or the documented answer, never a
// crash, never a cut command, nothing touched that was not named.  The
// sanitizer build runs the same table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "startup_config.h"
#include "test_support.h"

namespace {

using testing_support::capture;
using testing_support::LogCapture;
using testing_support::shell;

const uint32_t kEinval = STARTCFG_ERR_SYS_FROM_ERRNO(EINVAL);
const uint32_t kBadSlots[] = {2, 0xFFFFFFFFu};
const uint16_t kBadVdcs[] = {3, 65535};
const char* kHostnameList[] = {"/etc/hostname", nullptr};

// The switch's writable file systems as they stand: every entry with its
// size and time, but the logs (the platform tools' calls, the debug logs).
// A directory bound from outside that holds the working directory (the
// build tree) is left out: the tests running beside this one write there.
std::string world() {
  char here[4096];
  if (::getcwd(here, sizeof here) == nullptr) return "no working directory";
  const std::string cwd = std::string(here) + "/";
  std::string line = "find";
  for (const std::string& p : testing_support::writable_places())
    if (p == "/" || cwd.compare(0, p.size() + 1, p + "/") != 0) line += " '" + p + "'";
  return capture(line + " -xdev ! -name calls.log ! -path '/logflash/debug_logs*' -printf '%p %s %T@\\n' 2>/dev/null"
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

struct Case {
  const char* name;
  std::function<uint32_t()> call;
  uint32_t want;
};

TEST_F(BadInput, SlotsOutOfRange) {
  std::vector<Case> cases;
  for (uint32_t s : kBadSlots) {
    const auto n = std::to_string(s);
    cases.push_back({"cmos_snapshot", [s] { return startcfg_cmos_snapshot(s, 1); }, STARTCFG_ERR_CMOS});
    cases.push_back({"cmos_restore", [s] { return startcfg_cmos_restore(s, 1); }, STARTCFG_ERR_CMOS});
    cases.push_back({"stamp vdc 1", [s] { return startcfg_stamp(s, 1); }, kEinval});
    cases.push_back({"all_destroy", [s] { return startcfg_all_destroy(s, 0); }, STARTCFG_ERR_SLOT});
    cases.push_back({"nonboot_destroy", [s] { return startcfg_nonboot_destroy(s, 1); }, STARTCFG_ERR_SLOT});
    cases.push_back({"binary_destroy", [s] { return startcfg_binary_destroy(s, 1); }, STARTCFG_ERR_SLOT});
    cases.push_back({"debug_destroy", [s] { return startcfg_debug_destroy(s, 1); }, STARTCFG_ERR_SLOT});
    cases.push_back({"boot_destroy", [s] { return startcfg_boot_destroy(s, 1); }, STARTCFG_ERR_SLOT});
    cases.push_back({"license_destroy", [s] { return startcfg_license_destroy(s, 1); }, STARTCFG_ERR_SLOT});
    for (auto* f : {startcfg_log_checksum, startcfg_bin_checksum, startcfg_lnx_checksum, startcfg_boot_checksum,
                    startcfg_ascii_checksum, startcfg_debug_checksum, startcfg_license_checksum,
                    startcfg_noerase_checksum})
      cases.push_back({"checksum", [s, f] { return f(s, 1); }, STARTCFG_ERR_SLOT});
    cases.push_back({"mirror", [s] { return startcfg_mirror(s); }, STARTCFG_ERR_SLOT});
    cases.push_back({"restore", [s] { return startcfg_restore_cfg_to_ramfs(s, 0); }, STARTCFG_ERR_SLOT});
    cases.push_back({"commit", [s] { return startcfg_cp_compressed_cfg_to_flash(s, 0); }, STARTCFG_ERR_SLOT});
    cases.push_back({"uncompressed commit", [s] { return startcfg_cp_uncompress_cfg_to_flash(s, 0); }, STARTCFG_ERR_SLOT});
    cases.push_back({"zip", [s] { return startcfg_zip(s, "/tmp/a.tgz", 1); }, STARTCFG_ERR_SLOT});
    cases.push_back({"unzip", [s] { return startcfg_unzip(s, "/tmp/a.tgz", 1); }, STARTCFG_ERR_SLOT});
    cases.push_back({"lnx_add", [s] { return startcfg_lnx_add(s, kHostnameList, 1); }, STARTCFG_ERR_SLOT});
    cases.push_back({"lnx_restore", [s] { return startcfg_lnx_restore(s, 1); }, STARTCFG_ERR_SLOT});
  }
  const std::string before = world();
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.want) << c.name;
  for (uint32_t s : kBadSlots) {
    EXPECT_EQ(get_cfg_path(s, 1), nullptr);
    EXPECT_EQ(startcfg_bindir_get(s, 1), nullptr);
    startcfg_label_add(static_cast<int32_t>(s), 1);
  }
  EXPECT_EQ(world(), before);
}

TEST_F(BadInput, VdcsAboveTheHighest) {
  std::vector<Case> cases;
  for (uint16_t v : kBadVdcs) {
    for (auto* f : {startcfg_nonboot_destroy, startcfg_binary_destroy, startcfg_debug_destroy, startcfg_boot_destroy,
                    startcfg_license_destroy, startcfg_all_destroy})
      cases.push_back({"destroy", [v, f] { return f(0, v); }, kEinval});
    for (auto* f : {startcfg_write_erase, startcfg_write_erase_binary, startcfg_write_erase_debug,
                    startcfg_write_erase_boot, startcfg_ramfs_write_erase, startcfg_ramfs_write_erase_binary,
                    startcfg_ramfs_write_erase_debug, startcfg_ramfs_write_erase_boot, startcfg_clear_ramfs_cfg,
                    startcfg_ramfs_lnx_restore, startcfg_linux_files_lock, startcfg_linux_files_lock_blocking})
      cases.push_back({"range operation", [v, f] { return f(v); }, kEinval});
    cases.push_back({"restore", [v] { return startcfg_restore_cfg_to_ramfs(0, v); }, kEinval});
    cases.push_back({"commit", [v] { return startcfg_cp_compressed_cfg_to_flash(0, v); }, kEinval});
    cases.push_back({"uncompressed commit", [v] { return startcfg_cp_uncompress_cfg_to_flash(0, v); }, kEinval});
    cases.push_back({"ramfs_lnx_add", [v] { return startcfg_ramfs_lnx_add(kHostnameList, v); }, kEinval});
    cases.push_back({"unlock", [v] { return startcfg_linux_files_unlock(v); }, 0});
    // Used as passed: their directory does not exist.
    cases.push_back({"cmos_snapshot", [v] { return startcfg_cmos_snapshot(0, v); }, 0x801E0002u});
    cases.push_back({"ramfs_cmos_snapshot", [v] { return startcfg_ramfs_cmos_snapshot(v); }, 0x801E0002u});
    cases.push_back({"valid", [v] { return is_startup_cfg_ramfs_valid(v); }, 0});
    cases.push_back({"binary present", [v] { return startcfg_is_binary_config_present(v); }, 0});
    cases.push_back({"ascii present", [v] { return startcfg_is_ascii_config_present(v); }, 0});
  }
  const std::string before = world();
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.want) << c.name;
  for (uint16_t v : kBadVdcs) {
    startcfg_ramfs_label_add(v);
    startup_config_set_suspended_vdc(v, 1);
  }
  EXPECT_EQ(world(), before);
}

TEST_F(BadInput, NullPointers) {
  const std::string before = world();
  EXPECT_EQ(startcfg_zip(0, nullptr, 1), kEinval);
  EXPECT_EQ(startcfg_unzip(0, nullptr, 1), kEinval);
  EXPECT_EQ(startcfg_zip_ramfs(nullptr, 1), kEinval);
  EXPECT_EQ(startcfg_unzip_into_ramfs(nullptr, 1), kEinval);
  EXPECT_EQ(startcfg_lnx_add(0, nullptr, 1), kEinval);
  EXPECT_EQ(startcfg_ramfs_lnx_add(nullptr, 0), kEinval);
  EXPECT_EQ(startcfg_default_lnx_restore(nullptr), kEinval);
  uint32_t invalid = 0;
  EXPECT_EQ(srg_compare_versions(nullptr, nullptr, &invalid), 0);
  EXPECT_EQ(invalid, 1u);
  EXPECT_EQ(srg_compare_versions("7.0(3)", "7.0(4)", nullptr), -1) << "no flag to write";
  EXPECT_EQ(startup_config_mdp_is_compatible(nullptr, nullptr), 1u);
  EXPECT_EQ(startcfg_cmos_tag_value_get(nullptr), nullptr);
  EXPECT_EQ(startcfg_cmos_partition_byte_get(nullptr), kEinval);
  errno = 0;
  EXPECT_EQ(sysmgr_system_cmd(nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  startcfg_logfile_set(nullptr);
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
    if (len == 4000) {
      EXPECT_NE(log.text().find("command line does not fit its 1024-byte buffer, not run"), std::string::npos);
    }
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

}  // namespace
