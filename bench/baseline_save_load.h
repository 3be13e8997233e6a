// SPDX-License-Identifier: LGPL-2.1-or-later
// The baseline of save_load_bench: the library's save and load of VDCs
// 1..N done without the library, its command lines composed here on their
// own and run as the library runs them.  Each program is started directly
// (bench/spawn.h), the archive lines at nice 10; the flushes are the
// library's, at the same places; what the library does in-process (the
// flushes, a save's records (baseline_record.h), the load's copy of the
// SRG file with fileutil_cp, the labels) is done in-process here too.  The
// benchmark checks that both sides ran the same lines and made the same
// flushes.
//
// One after the other (`wide` 0): every line in the library's walk order.
// `wide` J: the archive lines J at once in walk order, the other lines one
// after the other beside them on this one thread, as the library's
// pipeline does its in-place work, and a save's digests on J threads: the
// library's work without its largest-first order and its log buffers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace baseline {

// Each answers the lines it ran, as the library's log shows them ("Executing
// "LINE"."), in the order started; the lines and the programs' output go to
// `log_fd`.  A line that fails where the library's would fail the operation
// ends the benchmark.
// A save of `vdc` (0: VDCs 1..`vdcs`; 1: VDC 1 alone) into `slot`; a load
// of VDCs 1..`vdcs` from it.
std::vector<std::string> commit(uint32_t slot, uint16_t vdc, uint16_t vdcs, uint32_t wide, int log_fd);
std::vector<std::string> restore(uint32_t slot, uint16_t vdcs, uint32_t wide, int log_fd);

}  // namespace baseline
