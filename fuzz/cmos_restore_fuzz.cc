// SPDX-License-Identifier: LGPL-2.1-or-later
// Fuzzes the CMOS restore with arbitrary staging snapshot files.  The
// restore returns 0; it changes no CMOS byte but the six tags' values; a
// tag the file does not give keeps its value; and a tag it gives ends as
// its setter stores the last value the file has for it, so that setting
// those values again changes nothing.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmos/cmos_tags.h"
#include "cmos_memory.h"
#include "startup_config.h"

namespace {

const char* const kBinDir = "/var/sysmgr/startup-cfg/bin";
const char* const kSnapshot = "/var/sysmgr/startup-cfg/bin/cmos-snapshot";

// The last value the file gives each row, found the way the file format
// reads: pieces of at most 511 bytes, each ending at its first line feed;
// a piece's text ends at a NUL; the tag runs to the first colon, the value
// to the first line feed.  Worked out here independently of the library.
struct LastValue {
  bool given = false;
  std::string text;
};

std::vector<LastValue> last_values(const uint8_t* data, std::size_t size, std::size_t rows) {
  std::vector<LastValue> last(rows);
  std::size_t pos = 0;
  while (pos < size) {
    std::size_t end = pos;
    while (end < size && end - pos < 511)
      if (data[end++] == '\n') break;
    std::string piece(reinterpret_cast<const char*>(data + pos), end - pos);
    pos = end;
    piece.resize(std::strlen(piece.c_str()));
    const std::size_t colon = piece.find(':');
    if (colon == std::string::npos) continue;
    const std::string tag = piece.substr(0, colon);
    std::string value = piece.substr(colon + 1);
    value.resize(std::min(value.size(), value.find('\n')));
    for (std::size_t r = 0; r < rows; ++r) {
      if (tag == startcfg::startcfg_cmos_tag_table[r].tag) {
        last[r] = {true, value};
        break;
      }
    }
  }
  return last;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::require(mkdir(kBinDir, 0755) == 0 || errno == EEXIST, "cannot create the staging bin directory");
  fuzz::checked_row_count();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::size_t rows = fuzz::checked_row_count();
  std::FILE* f = std::fopen(kSnapshot, "wb");
  fuzz::require(f != nullptr, "cannot create the snapshot file");
  fuzz::require(std::fwrite(data, 1, size, f) == size, "cannot write the snapshot file");
  fuzz::require(std::fclose(f) == 0, "cannot close the snapshot file");

  const fuzz::CmosImage before = fuzz::read_cmos();
  fuzz::require(startcfg_cmos_restore(1, 1) == 0, "the restore did not return 0");
  const fuzz::CmosImage after = fuzz::read_cmos();

  std::vector<fuzz::CmosField> fields;
  for (std::size_t r = 0; r < rows; ++r) fields.push_back(fuzz::cmos_field(startcfg::startcfg_cmos_tag_table[r].tag));
  fuzz::require(fuzz::same_outside(before, after, fields.data(), fields.size()),
                "the restore changed CMOS outside the six tags' values");

  const std::vector<LastValue> last = last_values(data, size, rows);
  for (std::size_t r = 0; r < rows; ++r) {
    const startcfg_cmos_tag& row = startcfg::startcfg_cmos_tag_table[r];
    if (!last[r].given) {
      const std::size_t at = static_cast<std::size_t>(fields[r].type) * fuzz::kCmosRecord;
      fuzz::require(std::memcmp(before.data() + at, after.data() + at, fields[r].size) == 0,
                    "the restore changed a tag the file does not give");
      continue;
    }
    fuzz::require(row.set(row.tag, last[r].text.c_str()) == 0, "a setter did not return 0");
  }
  fuzz::require(fuzz::read_cmos() == after, "a tag does not hold the last value the file gives it");
  return 0;
}
