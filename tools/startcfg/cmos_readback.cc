// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cmos_readback.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "cli.h"
#include "json_errors.h"
#include "layout.h"

namespace startcfg_tool {

namespace {

// The values a restore of the staging snapshot `path` writes, as it reads
// the file: "TAG:value" lines, the later line of a tag deciding, unknown
// tags and lines without a colon left out.
std::vector<std::pair<const char*, std::string>> snapshot_values(const std::string& path) {
  // A vector keeps the order in which the values were decided, so a mismatch is reported in the
  // order of the snapshot's lines.
  std::vector<std::pair<const char*, std::string>> values;
  std::FILE* f = std::fopen(path.c_str(), "re");
  // A snapshot that cannot be opened gives an empty list, and cmos_matches_snapshot then answers
  // true without reading CMOS.
  if (f == nullptr) return values;
  char line[512];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    const std::size_t colon = l.find(':');
    if (colon == std::string::npos) continue;
    // Only the first colon separates: "TAG:a:b" has the value "a:b".
    const std::string tag = l.substr(0, colon);
    for (const char* known : kCmosTags) {
      if (tag != known) continue;
      // Dropping the earlier pair keeps at most one per tag. The new pair holds `known`, from
      // kCmosTags, because `tag` dies with this round of the loop.
      std::erase_if(values, [&](const auto& v) { return tag == v.first; });
      values.emplace_back(known, l.substr(colon + 1));
    }
  }
  std::fclose(f);
  return values;
}

}  // namespace

std::string vmachine_note() {
  return exists("/vmachine") ? " (/vmachine exists: on a virtual machine CMOS writes reach no device)" : "";
}

void report_unreadable(const char* what, const char* tag, uint32_t st) {
  const std::string line = std::string(what) + ": " + tag + ": unable to read the CMOS value: " + describe(st);
  std::fprintf(stderr, "%s\n", line.c_str());
  note_error(line, st);
}

std::string cmos_snapshot_path(uint16_t vdc) {
  return staging_root(vdc) + "/" + startcfg_category_name(STARTCFG_CATEGORY_BIN) + "/" STARTCFG_CMOS_SNAPSHOT_FILE;
}

// A mismatch does not end the loop, so one call names each value that differs or cannot be read.
bool cmos_matches_snapshot(const char* what, uint16_t vdc) {
  bool matches = true;
  for (const auto& [tag, want] : snapshot_values(cmos_snapshot_path(vdc))) {
    std::string now;
    if (const uint32_t rs = cmos_read(tag, now); rs != 0) {
      report_unreadable(what, tag, rs);
      matches = false;
    } else if (now != want) {
      // An empty answer of cmos_form_expected selects the virtual machine note, itself empty
      // without /vmachine; another answer marks the snapshot's own value as not valid.
      error_line("%s: %s: the snapshot holds '%s', CMOS now holds '%s'%s\n", what, tag, want.c_str(), now.c_str(),
                 cmos_form_expected(tag, want).empty() ? vmachine_note().c_str() : " (not a valid value)");
      matches = false;
    }
  }
  return matches;
}

}  // namespace startcfg_tool
