// Slot operations other parts of the library build on.
#pragma once

#include <cstdint>

namespace startcfg {

// Brings the slot into shape for one VDC or (VDC 0) every VDC: the VDC
// root, the nine category directories with mode 755, and lost+found for
// VDC 1.  Nothing is removed.  The slot must be valid.
uint32_t init_startup_slot(uint32_t slot, uint16_t vdc);

// Removes the slot's VDC-1 label and flushes its file system: from then on
// the slot is no configuration (not current, no fallback), until a stamp
// labels it again once it is whole.  0, or the status of the removal
// (logged for `op`); a slot without the label is no failure.
uint32_t unlabel_slot(const char* op, uint32_t slot);

// Mount hook for one slot root; the partitions are always mounted here.
uint32_t startcfg_umount_partition(const char* path);

}  // namespace startcfg
