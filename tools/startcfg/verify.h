// Checking what a slot holds: every category archive against its gzip CRC
// and tar structure, the boot directory, the labels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace startcfg_tool {

struct CategoryState {
  uint16_t vdc;
  std::string category;
  std::string state;  // "archive ok", "archive damaged", "uncompressed", "no archive", "missing"
  bool ok;
};

struct SlotReport {
  uint32_t slot;
  bool label = false;  // the VDC-1 label
  std::vector<CategoryState> categories;
  bool ok = false;
};

SlotReport verify_slot(uint32_t slot);
void print_report(const SlotReport& report);

}  // namespace startcfg_tool
