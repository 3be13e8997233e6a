#include "layout.h"

#include <sys/stat.h>

#include <cstring>

#include "startup_config.h"
#include "vdc.h"

namespace startcfg_tool {

std::vector<uint16_t> known_vdcs() {
  std::vector<uint16_t> v;
  const int highest = get_max_allowed_vdc();
  for (int n = 1; n <= highest && n <= 65535; ++n) v.push_back(static_cast<uint16_t>(n));
  if (v.empty()) v.push_back(1);
  return v;
}

std::optional<std::string> cmos_value(const char* tag) {
  std::string value;
  if (cmos_read(tag, value) != 0) return std::nullopt;
  return value;
}

uint32_t cmos_read(const char* tag, std::string& value) {
  char text[32];
  const uint32_t st = startcfg_cmos_tag_read(tag, text, sizeof text);
  if (st == 0) value = text;
  return st;
}

namespace {

// A decimal number lo..hi as `cmos get` prints it: a minus only before a
// number that is not 0, no plus, no leading zero.  `at` moves past it.
bool decimal(const std::string& s, std::size_t& at, long lo, long hi) {
  std::size_t i = at;
  const bool negative = i < s.size() && s[i] == '-';
  if (negative) ++i;
  const std::size_t first = i;
  long n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - first < 4) n = n * 10 + (s[i++] - '0');
  const std::size_t digits = i - first;
  if (digits == 0 || (digits > 1 && s[first] == '0') || (i < s.size() && s[i] >= '0' && s[i] <= '9')) return false;
  if (negative && n == 0) return false;
  n = negative ? -n : n;
  if (n < lo || n > hi) return false;
  at = i;
  return true;
}

bool dotted_quad(const std::string& s, uint32_t& address) {
  std::size_t at = 0;
  address = 0;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0 && (at >= s.size() || s[at++] != '.')) return false;
    const std::size_t from = at;
    if (at < s.size() && s[at] == '-') return false;
    if (!decimal(s, at, 0, 255)) return false;
    address = address << 8 | static_cast<uint32_t>(std::stoul(s.substr(from, at - from)));
  }
  return at == s.size();
}

}  // namespace

std::string cmos_form_expected(const std::string& tag, const std::string& text) {
  std::size_t at = 0;
  uint32_t a = 0;
  if (tag == "CONSOLE_TAG") {
    if (decimal(text, at, -128, 127) && at < text.size() && text[at++] == ' ' && decimal(text, at, -128, 127) &&
        at == text.size())
      return "";
    return "two numbers from -128 to 127 with one blank between them, as '9 -1'";
  }
  if (tag == "MGMT_IP_TAG" || tag == "MGMT_GW_TAG") {
    if (dotted_quad(text, a)) return "";
    return "an IPv4 address, four numbers from 0 to 255 joined by dots without leading zeros, as '10.1.2.3'";
  }
  if (tag == "MGMT_MASK_TAG") {
    if (dotted_quad(text, a) && ((~a & (~a + 1)) == 0)) return "";
    return "a network mask, a dotted quad whose one bits are contiguous from the top, as '255.255.255.0'";
  }
  if (tag == "MODEM_TAG") {
    if (decimal(text, at, -128, 127) && at == text.size()) return "";
    return "a number from -128 to 127";
  }
  if (decimal(text, at, 0, 255) && at == text.size() && text[0] != '-') return "";
  return "a number from 0 to 255";
}

std::string cmos_tag_names() {
  std::string names;
  for (const char* tag : kCmosTags) names += (names.empty() ? "" : ", ") + std::string(tag);
  return names;
}

std::string slot_root(uint32_t slot, uint16_t vdc) {
  const char* p = get_cfg_path(slot, vdc);
  return p != nullptr ? p : "";
}

std::string staging_root(uint16_t vdc) { return startcfg_get_ramfs_path(vdc); }

std::optional<int64_t> label_time(uint32_t slot, uint16_t vdc) {
  struct stat st;
  if (stat((slot_root(slot, vdc) + "/cfglabel.sysmgr").c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(static_cast<uint32_t>(st.st_mtime));
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace startcfg_tool
