// SPDX-License-Identifier: LGPL-2.1-or-later
// What a slot holds, as the tool sees it on disk (the label, each VDC's
// tree, each category's archive), beside the library's verdict on it and
// its report of each recorded file: verify and status print both; sound
// or damaged, and how a file compares with its record, is only the
// library's.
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
  std::string dir;    // the category directory
};

struct SlotView {
  uint32_t slot;
  bool label = false;                   // the VDC-1 label
  bool holds_file = false;              // any entry but a directory, anywhere in the slot
  std::vector<uint16_t> missing_trees;  // VDCs other than 1 without a tree
  std::vector<CategoryView> categories;
  SlotCheck check;                          // the library's verdict, startcfg_slot_report of every VDC
  uint32_t holds = STARTCFG_SLOT_NO_LABEL;  // what the library finds it holds (STARTCFG_SLOT_*)
  std::vector<FileReport> files;            // a recorded slot: every file against its record
  std::size_t matching = 0;                 // of `files`, those that match

  bool sound() const { return check.sound(); }
  bool recorded() const { return holds == STARTCFG_SLOT_RECORDED; }
  // A configuration, sound or not: what a load would try.
  bool holds_configuration() const { return holds == STARTCFG_SLOT_RECORDED || holds == STARTCFG_SLOT_UNRECORDED; }
  // No configuration at all: never written (no label, nothing in it), or
  // a label over nothing stored (the other slot's stamps give one).
  // Damaged for the library, but nothing was lost.
  bool empty() const {
    return !sound() && (holds == STARTCFG_SLOT_NOTHING || (holds == STARTCFG_SLOT_NO_LABEL && !label && !holds_file));
  }
  // "sound", "empty" or "damaged".
  const char* health() const;
  // The files that do not match the record: changed, missing, added or
  // ignored.
  std::vector<const FileReport*> unmatched() const;
};

SlotView view_slot(uint32_t slot);
// Whether the library's first fault lies in the category: its archive,
// its directory or an entry under it.
bool fault_in(const SlotView& v, const CategoryView& c);
void print_view(const SlotView& view);
// A slot's health and its first fault, the library's, as status and verify
// print them into their JSON objects.  The library names no member of an
// archive.
void set_health(JsonValue& o, const SlotView& v);
// A file of a report as a JSON object: {vdc, category, name, state}.
JsonValue file_json(const FileReport& f);
// "vdc 1 bin/bin_cfg.tar.gz", the name quoted as diff quotes names.
std::string file_words(const FileReport& f);
// The files that do not match, for one line: "vdc 1 boot/kickstart
// (changed), ..." with at most `most` named and the rest counted.
std::string unmatched_words(const std::vector<const FileReport*>& files, std::size_t most);

}  // namespace startcfg_tool
