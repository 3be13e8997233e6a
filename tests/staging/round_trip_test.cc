// SPDX-License-Identifier: LGPL-2.1-or-later
// Save and load end to end (highest VDC 4): staging committed into the
// next slot, cleared, and restored from the current slot.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "slots/slots.h"
#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::exists;
using testing_support::LogCapture;
using testing_support::shell;
using testing_support::tree_digest;

// Takes one tree of files through a complete save and load and demands the same tree back. Staging
// is filled for VDCs 1 to 4 and digested, committed into the next slot, cleared, and restored from
// the slot that the commit made current. Between the two halves the slot's layout is checked for
// each VDC.
const std::string kStaging = "/var/sysmgr/startup-cfg";

// VDC 1 is the root itself and the others sit below it: number 3 gives
// /var/sysmgr/startup-cfg/vdc_3 here and, for slot 0, /mnt/cfg/0/vdc_3 in slot_root.
std::string staging_root(int n) { return n == 1 ? kStaging : kStaging + "/vdc_" + std::to_string(n); }
std::string slot_root(int s, int n) {
  return "/mnt/cfg/" + std::to_string(s) + (n == 1 ? "" : "/vdc_" + std::to_string(n));
}

// Files in every category of every VDC: nested directories, modes, an empty
// category (licenses), the SRG file and a backup of it.
void fill_staging() {
  ASSERT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
  for (int n = 1; n <= 4; ++n) {
    const std::string r = staging_root(n), v = std::to_string(n);
    // The VDC number seeds the blob and appears in the log and the hostname, so contents that end
    // up under the wrong VDC change a digest.
    ASSERT_EQ(shell("cd " + r + " && echo log" + v + " > log/messages && mkdir -p bin/sub/deep && " +
                    testing_support::seeded_bytes(3000, static_cast<unsigned>(n)) +
                    " > bin/sub/deep/blob && chmod 600 bin/sub/deep/blob && "
                    "echo lnx > linux/linux_files.tar && echo kernel > boot/image && chmod 644 boot/image && "
                    "printf 'hostname sw" +
                    v +
                    "\\n' > ascii/running.cfg && echo '7.0(3)I7(1)' > ascii/srg.sro && "
                    "echo old > ascii/srg.sro.bak && echo dbg > debug/trace && echo keep > no-erase/keep && "
                    "echo meta > dme/meta.db && touch cfglabel.sysmgr"),
              0);
  }
  // Only VDC 1's staging has this file, yet the commit places a copy in the slot's dme directory
  // of each VDC.
  ASSERT_EQ(shell("echo hash > " + kStaging + "/dme/shmetafiles.hash"), 0);
}

STARTCFG_SWITCH(RoundTrip, "--max-vdc 4");

TEST(RoundTrip, EveryFileComesBack) {
  fill_staging();
  // Indexed by VDC number, so element 0 stays unused.
  std::string before[5];
  for (int n = 1; n <= 4; ++n) before[n] = tree_digest(staging_root(n));

  const uint32_t next = startcfg_nextcfg_get(1);
  // The slot must be laid out first, because a commit does not create missing category
  // directories.
  ASSERT_EQ(startcfg::init_startup_slot(next, 0), 0u);
  ASSERT_EQ(startcfg_cp_compressed_cfg_to_flash(next, 0), 0u);
  ASSERT_EQ(startcfg_currcfg_get(1), static_cast<int32_t>(next));

  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const std::string s = slot_root(static_cast<int>(next), n);
    for (const char* c : {"log", "bin", "linux", "debug", "licenses", "no-erase", "dme"})
      EXPECT_TRUE(exists(s + "/" + c + "/" + c + "_cfg.tar.gz")) << c;
    // Boot files are copied as they are, never archived.
    EXPECT_FALSE(exists(s + "/boot/boot_cfg.tar.gz"));
    struct stat st;
    ASSERT_EQ(stat((s + "/boot/image").c_str(), &st), 0);
    // Masks the write bits of group and others, which the commit strips.
    EXPECT_EQ(st.st_mode & 022, 0u);
    EXPECT_TRUE(exists(s + "/ascii/ascii_cfg.tar.gz"));
    EXPECT_TRUE(exists(s + "/ascii/srg.sro"));
    EXPECT_FALSE(exists(s + "/ascii/srg.sro.bak"));
    // It lies loose beside dme_cfg.tar.gz. The restore unpacks the archive and ignores loose
    // files, so VDCs 2 to 4 do not gain the file in staging.
    EXPECT_EQ(testing_support::read_file(s + "/dme/shmetafiles.hash"), "hash\n");
    EXPECT_TRUE(exists(s + "/cfglabel.sysmgr"));
    // Status 1 is grep finding no match. The pattern covers the backup's name too, so neither file
    // is in the archive.
    EXPECT_EQ(shell("tar tzf " + s + "/ascii/ascii_cfg.tar.gz | grep -q srg.sro"), 1);
  }

  ASSERT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(is_startup_cfg_ramfs_valid(static_cast<uint16_t>(n)), 0u);
  ASSERT_EQ(startcfg_restore_cfg_to_ramfs(static_cast<uint32_t>(startcfg_currcfg_get(1)), 0), 0u);
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(is_startup_cfg_ramfs_valid(static_cast<uint16_t>(n)), 1u);
    // Without -f, rm answers 1 for a file that does not exist.
    ASSERT_EQ(shell("rm " + staging_root(n) + "/ascii/srg.sro.bak"), 1) << "the backup is not restored";
    // The fixture's backup is the only difference.
    std::string want = before[n];
    const auto pos = want.find("./ascii/srg.sro.bak ");
    ASSERT_NE(pos, std::string::npos);
    // The extra 1 takes the newline along, so no blank line stays in the expected text.
    want.erase(pos, want.find('\n', pos) - pos + 1);
    EXPECT_EQ(tree_digest(staging_root(n)), want);
  }
}

}  // namespace
