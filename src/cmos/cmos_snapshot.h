// SPDX-License-Identifier: LGPL-2.1-or-later
// What the save needs to know of the CMOS snapshot's files.
#pragma once

namespace startcfg {

// Removes the snapshot's temporary files (".cmos-snapshot.<pid>.<n>") left
// in `dir` by a snapshot that was cut short before its rename, so that no
// archive of the directory takes one.  Nothing is logged; a file that
// cannot be removed stays.
void remove_stale_snapshot_temps(const char* dir);

}  // namespace startcfg
