// What save checks before it writes: that it would not replace a stored
// configuration with one that was never loaded, nor overwrite the last
// sound slot or the current one; that staging has its directories; and the
// running version recorded beside the configuration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace startcfg_tool {

// The VDCs a load or a save of `vdc` covers (0: every VDC).
std::vector<uint16_t> vdcs_of(uint16_t vdc);
// "vdc 1" or "vdc 1, 2".
std::string vdc_list(const std::vector<uint16_t>& vdcs);

// Why a save of `vdc` into `target` must not go ahead without --force, with
// the way on; empty when it may.  `current` is the current slot, or -1.
std::string save_refusal(int32_t current, uint32_t target, uint16_t vdc);

// The first category directory missing from the staging trees of the save
// and what creates it; empty when none is.
std::string staging_missing(uint16_t vdc);

// Copies the running version file into the ascii directory of each VDC of
// the save whose staging holds none, so that the slot records the version
// that wrote it.  Answers the line that says so (empty when every VDC had
// one); a copy that fails is left out and reported in `warning`.
std::string record_running_version(uint16_t vdc, std::string& warning);

}  // namespace startcfg_tool
