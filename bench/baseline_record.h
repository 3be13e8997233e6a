// SPDX-License-Identifier: LGPL-2.1-or-later
// The record work of the save baseline (baseline_save_load.h): the record
// of each tree a save writes (the format of STARTCFG_RECORD_FILE in
// startup_config_layout.h), composed here on its own and written where and
// as the library writes it, each write flushed as the library flushes it,
// so that the flush traces of both sides match.  The digests are taken
// with the library's SHA-256 (startcfg_digest).
#pragma once

#include <cstdint>

namespace baseline {

// Before a save of `vdc` (0: VDCs 1..`vdcs`; 1: VDC 1 alone, the one
// single-VDC save the benchmark times) into `slot` changes anything: VDC
// 1's record says a save is writing the slot, written in place and
// flushed, then the slot's file system flushed.  For VDC 1 alone, only
// when VDC 1's record reads, its list of trees kept.
void open_records(uint32_t slot, uint16_t vdc);

// After the save's lines: each tree's files walked, hashed on `threads`
// threads (every tree at once), and its record written in place and
// flushed, the trees other than VDC 1's first, VDC 1's (with the list of
// trees) last.  For VDC 1 alone, its tree, its list of trees naming it
// under the new save, when its record reads.
void seal_records(uint32_t slot, uint16_t vdc, uint16_t vdcs, uint32_t threads);

}  // namespace baseline
