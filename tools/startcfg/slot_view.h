// What a slot holds, as the tool sees it on disk (the label, each VDC's
// tree, each category's archive), beside the library's verdict on it:
// verify and status print both; sound or damaged is only the library's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json_out.h"
#include "library_log.h"

namespace startcfg_tool {

struct CategoryView {
  uint16_t vdc;
  std::string category;
  std::string state;  // "archive", "uncompressed", "no archive", "missing"
  std::string path;   // the archive, or the category directory when it has none
};

struct SlotView {
  uint32_t slot;
  bool label = false;                   // the VDC-1 label
  bool holds_file = false;              // any entry but a directory, anywhere in the slot
  std::vector<uint16_t> missing_trees;  // VDCs other than 1 without a tree
  std::vector<CategoryView> categories;
  SlotCheck check;  // the library's verdict, startcfg_slot_verify of every VDC

  bool sound() const { return check.sound(); }
  // Never written: damaged for the library (no label), and nothing in it.
  bool empty() const { return !check.sound() && !label && !holds_file; }
  // "sound", "empty" or "damaged".
  const char* health() const;
};

SlotView view_slot(uint32_t slot);
void print_view(const SlotView& view);
// A slot's health and its first fault, the library's, as status and verify
// print them into their JSON objects.  The library names no member of an
// archive.
void set_health(JsonValue& o, const SlotView& v);

}  // namespace startcfg_tool
