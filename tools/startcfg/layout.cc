// SPDX-License-Identifier: LGPL-2.1-or-later
#include "layout.h"

#include <sys/stat.h>

#include <cstring>

#include "startup_config.h"
#include "vdc.h"

namespace startcfg_tool {

// Answers the commands' questions about VDC numbers, slot and staging paths, boot parameters and
// files. It keeps no state: each answer is fetched anew from the library, the VDC service or the
// file system. Failure comes back as a value, such as nullopt, an empty string, false or a status,
// and it is for the caller to word it.
std::vector<uint16_t> known_vdcs() {
  std::vector<uint16_t> v;
  const int highest = get_max_allowed_vdc();
  // n is an int so that it can step past 65535 and end the loop; a 16-bit counter would wrap to 0.
  for (int n = 1; n <= highest && n <= 65535; ++n) v.push_back(static_cast<uint16_t>(n));
  // With a highest number below 1 the list is still not empty: VDC 1 is assumed.
  if (v.empty()) v.push_back(1);
  return v;
}

std::string vdc_list(const std::vector<uint16_t>& vdcs) {
  std::string text = "vdc ";
  for (std::size_t i = 0; i < vdcs.size(); ++i) text += (i ? ", " : "") + std::to_string(vdcs[i]);
  return text;
}

startcfg_save_form save_form(const std::string& name) {
  for (unsigned c = 0; c < STARTCFG_CATEGORY_COUNT; ++c)
    if (name == startcfg_category_name(c)) return startcfg_category_save_form(c);
  return STARTCFG_SAVE_ARCHIVE;
}

std::optional<std::string> cmos_value(const char* tag) {
  std::string value;
  if (cmos_read(tag, value) != 0) return std::nullopt;
  return value;
}

uint32_t cmos_read(const char* tag, std::string& value) {
  char text[32];
  const uint32_t st = startcfg_cmos_tag_read(tag, text, sizeof text);
  // value is written only on success, so after a failure the caller's string is as it was.
  if (st == 0) value = text;
  return st;
}

std::string cmos_form_expected(const std::string& tag, const std::string& text) {
  // The library's own check, so that what is refused here is what a write
  // would refuse.
  if (startcfg_cmos_tag_check(tag.c_str(), text.c_str()) == 0) return "";
  // Reached only for a refused text. The tag's index just picks the wording, and a tag without a
  // case of its own gets the 0 to 255 one.
  switch (startcfg_cmos_tag_index(tag.c_str())) {
    case STARTCFG_CMOS_TAG_CONSOLE:
      return "two numbers from -128 to 127 with one blank between them, as '9 -1'";
    case STARTCFG_CMOS_TAG_MGMT_IP:
    case STARTCFG_CMOS_TAG_MGMT_GW:
      return "an IPv4 address, four numbers from 0 to 255 joined by dots without leading zeros, as '10.1.2.3'";
    case STARTCFG_CMOS_TAG_MGMT_MASK:
      return "a network mask, a dotted quad whose one bits are contiguous from the top, as '255.255.255.0'";
    case STARTCFG_CMOS_TAG_MODEM:
      return "a number from -128 to 127";
    default:
      return "a number from 0 to 255";
  }
}

std::string cmos_tag_names() {
  std::string names;
  for (const char* tag : kCmosTags) names += (names.empty() ? "" : ", ") + std::string(tag);
  return names;
}

std::string slot_root(uint32_t slot, uint16_t vdc) {
  const char* p = get_cfg_path(slot, vdc);
  // A std::string must not be built from a null pointer, so a slot without a path gives an empty
  // string.
  return p != nullptr ? p : "";
}

std::string staging_root(uint16_t vdc) { return startcfg_get_ramfs_path(vdc); }

std::optional<int64_t> label_time(uint32_t slot, uint16_t vdc) {
  struct stat st;
  if (stat((slot_root(slot, vdc) + "/" STARTCFG_LABEL_FILE).c_str(), &st) != 0) return std::nullopt;
  // The time is cut to 32 unsigned bits before it is widened, so the result is never negative: -1
  // would read as 4294967295.
  return static_cast<int64_t>(static_cast<uint32_t>(st.st_mtime));
}

bool exists(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a dangling link counts as absent, as does a path that cannot
  // be reached.
  return stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace startcfg_tool
