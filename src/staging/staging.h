// SPDX-License-Identifier: LGPL-2.1-or-later
// Staging operations other parts of the library build on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace startcfg {

// Creates the nine category directories (mode 777) of exactly this VDC.
uint32_t init_ramfs_startup_cfg(uint16_t vdc);

// Empties VDC 1's category directories and removes its label; the vdc_<n>
// trees and stray files under the staging root stay.
uint32_t startcfg_clear_ramfs_default_vdc_cfg();

// startcfg_restore_cfg_to_ramfs, for the VDCs `loads` accepts (every VDC
// when null): a VDC it does not is cleared, left empty and not valid.
uint32_t restore_to_staging(uint32_t slot, uint16_t vdc, bool (*loads)(uint32_t slot, uint16_t vdc));

// startcfg_cp_compressed_cfg_to_flash; with `trial`, the slot becomes
// current on trial (its trial file written before the stamp), and without,
// a trial file left in it is removed before the stamp.
uint32_t commit_to_flash(uint32_t slot, uint16_t vdc, bool trial);

// The entry's name: `entry` past "<dir>/", into `dest` (zero-filled first).
void startcfg_filename_extract(const char* dir, const char* entry, char* dest, std::size_t size);

}  // namespace startcfg
