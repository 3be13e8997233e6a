// SPDX-License-Identifier: LGPL-2.1-or-later
// The switch states the tests of the safe load and save start from: two
// VDCs, each save's files tagged with its name, so that what a slot loads
// tells which save wrote it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "startup_config.h"
#include "test_support.h"

namespace slot_states {

using testing_support::exists;
using testing_support::read_file;
using testing_support::shell;
using testing_support::write_file;

inline const std::string kStaging = "/var/sysmgr/startup-cfg";
inline const std::string kConfigs[] = {kStaging + "/ascii/system.cfg", kStaging + "/vdc_2/ascii/system.cfg"};

// What staging holds for both VDCs, "-" for a missing file.
inline std::string staged() {
  std::string s;
  for (const auto& f : kConfigs) s += (s.empty() ? "" : "|") + (exists(f) ? read_file(f) : std::string("-"));
  return s;
}

inline bool valid() { return is_startup_cfg_ramfs_valid(1) == 1 && is_startup_cfg_ramfs_valid(2) == 1; }

// Staging holding `content` in both VDCs, as the running system writes it,
// with a boot file and an SRG file of the same save: each kind of stored
// file a slot holds is then tagged with the save that wrote it.
inline void stage(const std::string& content) {
  ASSERT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
  for (const auto& f : kConfigs) write_file(f, content);
  write_file(kStaging + "/boot/boot.cfg", "boot " + content);
  write_file(kStaging + "/ascii/srg.sro", "7.0(3)I7(1) " + content + "\n");
}

// A new switch's slots, with the trees of both VDCs.
inline void new_switch() {
  ASSERT_EQ(startcfg_init_all_slots(), 0u);
  for (uint32_t s = 0; s < 2; ++s) ASSERT_EQ(startcfg_all_destroy(s, 2), 0u);
}

// A switch with A saved in slot 0 and then B in slot 1 (current); staging
// as after a reboot: empty, not valid.
inline void two_saves() {
  new_switch();
  for (const char* c : {"A", "B"}) {
    stage(c);
    startcfg_ramfs_label_add(0);
    ASSERT_EQ(startcfg_cp_compressed_cfg_to_flash(startcfg_nextcfg_get(1), 0), 0u);
  }
  ASSERT_EQ(startcfg_currcfg_get(1), 1);
  ASSERT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
}

// Cut to 20 bytes, as a flash page lost: neither gzip nor tar reads it.
inline void truncate_file(const std::string& path) { ASSERT_EQ(shell("truncate -s 20 " + path), 0) << path; }
inline void damage(uint32_t slot) {
  truncate_file("/mnt/cfg/" + std::to_string(slot) + "/vdc_2/ascii/ascii_cfg.tar.gz");
}

// What `slot` loads: its staging as staged() shows it, or "x" when it
// fails its check.
inline std::string loads(uint32_t slot) {
  if (startcfg_slot_verify(slot, 0) != 0) return "x";
  if (startcfg_restore_cfg_to_ramfs(slot, 0) != 0) return "restore failed";
  return staged();
}

}  // namespace slot_states
