// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cmos_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmos/cmos_tags.h"

namespace fuzz {
namespace {

// Gives the CMOS fuzz targets snapshots of the simulated memory, a comparison that spares chosen
// fields, and a check of the library's tag table against a separate list. Failed checks go through
// require, which aborts, so callers need no error path.
struct KnownTag {
  const char* tag;
  CmosField field;
};
// Written down here rather than taken from the library, so that a wrong
// type or size there shows as a finding.
const KnownTag kKnownTags[] = {
    {"CONSOLE_TAG", {5, 2}}, {"MGMT_IP_TAG", {1, 4}}, {"MGMT_MASK_TAG", {2, 4}},
    {"MGMT_GW_TAG", {3, 4}}, {"MODEM_TAG", {228, 1}}, {"BOOTMODE_TAG", {10, 1}},
};
constexpr std::size_t kKnownCount = sizeof kKnownTags / sizeof kKnownTags[0];

}  // namespace

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

CmosImage read_cmos() {
  // The braces zero the array; fread leaves the tail of a short read untouched, so without them it
  // would be indeterminate.
  CmosImage image{};
  std::FILE* f = std::fopen("/sim/cmos", "rb");
  require(f != nullptr, "/sim/cmos cannot be read (not in the simulated switch?)");
  const std::size_t n = std::fread(image.data(), 1, image.size(), f);
  require(n == image.size() || std::feof(f), "/sim/cmos read error");
  std::fclose(f);
  return image;
}

CmosField cmos_field(const char* tag) {
  for (const KnownTag& k : kKnownTags)
    if (std::strcmp(k.tag, tag) == 0) return k.field;
  require(false, "a tag of the table is not one of the six");
  return {};
}

bool same_outside(const CmosImage& a, const CmosImage& b, const CmosField* fields, std::size_t count) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    bool inside = false;
    for (std::size_t f = 0; f < count && !inside; ++f) {
      const std::size_t start = static_cast<std::size_t>(fields[f].type) * kCmosRecord;
      // Type 2 with size 4 covers bytes 256 to 259; byte 260, though in the same record, counts as
      // outside.
      inside = i >= start && i < start + fields[f].size;
    }
    if (!inside) return false;
  }
  return true;
}

std::size_t checked_row_count() {
  // The static initializer walks the table on the first call; later calls reuse the count.
  static const std::size_t rows = [] {
    std::size_t n = 0;
    for (const startcfg_cmos_tag* row = startcfg::startcfg_cmos_tag_table; row->tag != nullptr; ++row, ++n) {
      // The bound is tested first, so a seventh row fails before kKnownTags[6] is read.
      require(n < kKnownCount && std::strcmp(row->tag, kKnownTags[n].tag) == 0,
              "the tag table is not the six known rows in order");
      require(row->get != nullptr && row->set != nullptr, "a table row lacks its getter or setter");
    }
    // A table that ends early passes the loop, so only this catches it.
    require(n == kKnownCount, "the tag table lacks rows");
    return n;
  }();
  return rows;
}

}  // namespace fuzz
