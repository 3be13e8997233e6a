// Checking what a slot holds: every category archive against its gzip CRC
// and tar structure, the boot directory, the labels; and the verdict a load
// or a save draws from it.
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
  std::string path;    // the archive, or the category directory when it has none
  bool holds = false;  // anything stored: an archive or other entries
  std::string member;  // "archive damaged": the first damaged member, when known
  // "archive damaged": where and what ("member ./a: CRC mismatch", "after
  // member ./a: bad header checksum", "not gzip").
  std::string fault;
};

struct SlotReport {
  uint32_t slot;
  bool label = false;  // the VDC-1 label
  std::vector<CategoryState> categories;
  bool ok = false;
};

SlotReport verify_slot(uint32_t slot);
void print_report(const SlotReport& report);

// What a slot offers a load or a save of the VDC (0: every VDC).
enum class Health {
  kSound,    // labelled, every archive whole, something stored
  kEmpty,    // labelled and whole, but nothing stored: only what a stamp or an erase leaves
  kDamaged,  // a damaged archive, a missing category directory or no VDC-1 label
};

struct Verdict {
  Health health;
  std::string why;  // kDamaged: the first fault, "<path> is damaged (FAULT)" or "<path> is missing"
  std::string path = {};    // kDamaged: the path of that fault
  std::string member = {};  // kDamaged: its first damaged member, when known
};

Verdict judge(const SlotReport& report, uint16_t vdc);

}  // namespace startcfg_tool
