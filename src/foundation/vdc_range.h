// SPDX-License-Identifier: LGPL-2.1-or-later
// The VDCs an operation walks: VDC 0 stands for 1 to the highest VDC.
#pragma once

#include <cstdint>

#include "state.h"

namespace startcfg {

// True for VDC 0 (every VDC) and for every VDC of the system.
inline bool known_vdc(uint16_t vdc) { return vdc <= highest_vdc(); }

// For operations whose callers must name a VDC of the system: logs that
// `vdc` is above the highest and answers STARTCFG_ERR_SYS for EINVAL, so
// that nothing is built for a VDC that does not exist.
uint32_t refuse_unknown_vdc(const char* op, uint16_t vdc);

// The checks of an operation on one slot and a VDC its callers must name:
// STARTCFG_ERR_SLOT for a slot not below the slot count, the refusal above
// for an unknown VDC, else 0.
uint32_t check_slot_and_vdc(const char* op, uint32_t slot, uint16_t vdc);

class VdcRange {
 public:
  explicit VdcRange(uint16_t vdc) : first_(vdc == 0 ? 1 : vdc), last_(vdc == 0 ? highest_vdc() : vdc) {}

  uint16_t first() const { return first_; }
  uint16_t last() const { return last_; }

  // Counts in 32 bits so that a last VDC of 65535 still ends the walk.
  class iterator {
   public:
    explicit iterator(uint32_t n) : n_(n) {}
    uint16_t operator*() const { return static_cast<uint16_t>(n_); }
    iterator& operator++() {
      ++n_;
      return *this;
    }
    bool operator!=(const iterator& o) const { return n_ != o.n_; }

   private:
    uint32_t n_;
  };
  iterator begin() const { return iterator(first_); }
  // An empty walk when the highest VDC is 0 (first 1, last 0).
  iterator end() const { return iterator(last_ >= first_ ? uint32_t{last_} + 1 : first_); }

 private:
  uint16_t first_;
  uint16_t last_;
};

}  // namespace startcfg
