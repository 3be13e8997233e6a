// SPDX-License-Identifier: LGPL-2.1-or-later
// What the CMOS fuzz targets share: the simulated switch's CMOS memory read
// straight from its file, and where each tag's value lies in it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace fuzz {

inline constexpr std::size_t kCmosTypes = 256;
inline constexpr std::size_t kCmosRecord = 128;
using CmosImage = std::array<unsigned char, kCmosTypes * kCmosRecord>;

// The memory /sim/cmos holds; bytes past the end of the file read as zero,
// as the device gives them.
CmosImage read_cmos();

// The CMOS type and value size of a tag of the table.
struct CmosField {
  int32_t type;
  std::size_t size;
};
CmosField cmos_field(const char* tag);

// True when `a` and `b` differ at most in the value bytes of `fields`.
bool same_outside(const CmosImage& a, const CmosImage& b, const CmosField* fields, std::size_t count);

// Prints `what` and aborts, which libFuzzer reports with the input, when
// `ok` is false.
void require(bool ok, const char* what);

// Checks once that the tag table holds the six rows the targets know, in
// their order; returns the number of rows.
std::size_t checked_row_count();

}  // namespace fuzz
