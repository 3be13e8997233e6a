// SPDX-License-Identifier: LGPL-2.1-or-later
// The configuration every benchmark saves: about 5 MiB of staging per VDC
// in every category, the same bytes on every run and for every VDC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// Fills the staging tree of the VDC; answers the bytes written.
std::size_t build_vdc(uint16_t vdc);

// The category directories of VDCs 2 to `vdcs` in both slots, as the
// slot initialization makes them (the library makes VDC 1's only).
void make_slot_dirs(uint16_t vdcs);

// The switch every save, load and check benchmark starts from: staging
// cleared into the trees of every VDC the switch has, each filled by
// build_vdc() and labelled, and both slots' directories made; nothing is
// saved yet.
struct Configuration {
  uint16_t vdcs;              // the highest VDC number
  std::size_t staging_bytes;  // of every VDC together
};
Configuration build_configuration();

}  // namespace bench
