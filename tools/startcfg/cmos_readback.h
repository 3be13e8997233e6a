// SPDX-License-Identifier: LGPL-2.1-or-later
// CMOS read back after a write: a write that failed or went nowhere, or a
// snapshot value the restore could not write as given (300.1.1.1 becomes
// 0.0.0.0), shows only there.
#pragma once

#include <cstdint>
#include <string>

namespace startcfg_tool {

// " (/vmachine exists: ...)" when CMOS writes reach no device, else "".
std::string vmachine_note();
// "<what>: <tag>: unable to read the CMOS value: <status>" on stderr.
void report_unreadable(const char* what, const char* tag, uint32_t st);

// The staging snapshot of the VDC's boot parameters.
std::string cmos_snapshot_path(uint16_t vdc);
// Reads back every value the staging snapshot of the VDC gives, as a
// restore reads the file; each one that cannot be read or differs is named
// on stderr under `what`.  Answers whether every one matched.
bool cmos_matches_snapshot(const char* what, uint16_t vdc);

}  // namespace startcfg_tool
