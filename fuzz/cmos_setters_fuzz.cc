// SPDX-License-Identifier: LGPL-2.1-or-later
// Fuzzes the six CMOS setters and getters.  The first byte picks a row of
// the tag table, the rest up to a NUL is the setter's text.  The setter
// returns 0 and writes nothing but its own value; the getter then gives at
// most 15 characters, and that text set again stores the same bytes and
// reads back as the same text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cmos/cmos_tags.h"
#include "cmos_memory.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::checked_row_count();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const startcfg_cmos_tag& row = startcfg::startcfg_cmos_tag_table[data[0] % fuzz::checked_row_count()];
  const fuzz::CmosField field = fuzz::cmos_field(row.tag);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  const fuzz::CmosImage before = fuzz::read_cmos();
  fuzz::require(row.set(row.tag, text.c_str()) == 0, "the setter did not return 0");
  const fuzz::CmosImage first = fuzz::read_cmos();
  fuzz::require(fuzz::same_outside(before, first, &field, 1), "the setter wrote outside its value");

  const char* got = row.get(row.tag);
  fuzz::require(got != nullptr, "the getter gave no text");
  // The buffer holds 20 bytes; strnlen keeps a missing NUL from reading past it.
  fuzz::require(strnlen(got, sizeof startcfg::cmos_tag_text_buffer) <= 15, "the getter's text is longer than 15");
  const std::string t1(got);

  fuzz::require(row.set(row.tag, t1.c_str()) == 0, "the setter did not return 0 for the getter's text");
  fuzz::require(fuzz::read_cmos() == first, "the getter's text set again stores other bytes");
  got = row.get(row.tag);
  fuzz::require(got != nullptr && t1 == got, "the getter's text set again reads back differently");
  return 0;
}
