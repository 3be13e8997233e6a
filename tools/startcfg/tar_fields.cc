// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tar_fields.h"

#include <grp.h>
#include <pwd.h>

#include <cstring>

namespace startcfg_tool::tar {

namespace {

bool blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A user or group name that resolves; the last one found is remembered,
// since an archive's members mostly share their owner.
bool known(const std::string& name, std::string& last, bool (*resolves)(const char*)) {
  if (name.empty()) return false;
  if (name == last) return true;
  if (!resolves(name.c_str())) return false;
  last = name;
  return true;
}

bool known_user(const std::string& name) {
  static std::string last;
  return known(name, last, [](const char* n) { return getpwnam(n) != nullptr; });
}

bool known_group(const std::string& name) {
  static std::string last;
  return known(name, last, [](const char* n) { return getgrnam(n) != nullptr; });
}

}  // namespace

std::string text(const unsigned char* h, Field f) {
  const char* p = reinterpret_cast<const char*>(h + f.at);
  return std::string(p, strnlen(p, f.len));
}

// As GNU tar reads a field: one leading NUL and leading blanks skipped,
// octal digits ended by a NUL or a blank, or base-256 (a first byte of
// 0x80, or 0xff for a negative value).
std::optional<Number> number(const unsigned char* h, Field f, bool octal_only) {
  const unsigned char* p = h + f.at;
  const unsigned char* const end = p + f.len;
  p += *p == 0;
  while (true) {
    if (p == end) return std::nullopt;  // blanks only
    if (!blank(*p)) break;
    ++p;
  }
  Number n;
  if (*p >= '0' && *p <= '7') {
    for (; p != end && *p >= '0' && *p <= '7'; ++p) {
      if (n.value >> 61) return std::nullopt;  // overflow
      n.value = n.value << 3 | static_cast<uint64_t>(*p - '0');
    }
  } else if (!octal_only && (*p == 0x80 || *p == 0xff)) {
    n.negative = (*p & 0x40) != 0;
    uint64_t v = *p++ & 0x3f;
    if (n.negative) v ^= 0x3f;  // two's complement: work on the complement
    for (; p != end; ++p) {
      if (v >> 55) return std::nullopt;
      v = v << 8 | (n.negative ? static_cast<uint8_t>(~*p) : *p);
    }
    n.value = n.negative ? v + 1 : v;
    return n;
  }
  if (p != end && *p != 0 && !blank(*p)) return std::nullopt;
  return n;
}

std::optional<uint64_t> unsigned_number(const unsigned char* h, Field f, uint64_t max) {
  const auto n = number(h, f, false);
  if (!n || (n->negative && n->value != 0) || n->value > max) return std::nullopt;
  return n->value;
}

// The mode and time always, the owner's numbers when the names do not
// resolve, the device numbers of a device.
bool fields_sound(const unsigned char* h) {
  if (!number(h, kMode, false) || !number(h, kMtime, false)) return false;
  if (!known_user(text(h, kUname)) && !unsigned_number(h, kUid, UINT32_MAX)) return false;
  if (!known_group(text(h, kGname)) && !unsigned_number(h, kGid, UINT32_MAX)) return false;
  const char type = static_cast<char>(h[kTypeflag]);
  if (type == '3' || type == '4')
    return unsigned_number(h, kDevMajor, UINT32_MAX) && unsigned_number(h, kDevMinor, UINT32_MAX);
  return true;
}

// The sum of the header with its checksum field read as blanks, taken over
// unsigned or over signed bytes: tar accepts either.
bool checksum_sound(const unsigned char* h) {
  long unsigned_sum = 0, signed_sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const bool in_field = i >= kChksum.at && i < kChksum.at + kChksum.len;
    unsigned_sum += in_field ? ' ' : h[i];
    signed_sum += in_field ? ' ' : static_cast<signed char>(h[i]);
  }
  const auto recorded = number(h, kChksum, true);
  if (!recorded || recorded->value > INT32_MAX) return false;
  const long sum = static_cast<long>(recorded->value);
  return sum == unsigned_sum || sum == signed_sum;
}

// NULs after the records end them.
bool parse_pax(std::string_view data, Pax* pax) {
  std::size_t at = 0;
  while (true) {
    std::size_t p = at;
    while (p < data.size() && (data[p] == ' ' || data[p] == '\t')) ++p;
    if (p == data.size() || data[p] == '\0') return true;
    if (data[p] < '0' || data[p] > '9') return false;
    uint64_t len = 0;
    for (; p < data.size() && data[p] >= '0' && data[p] <= '9'; ++p) {
      if (len > (UINT64_MAX - 9) / 10) return false;
      len = len * 10 + static_cast<uint64_t>(data[p] - '0');
    }
    if (len > data.size() - at) return false;
    const std::size_t next = at + static_cast<std::size_t>(len);
    const std::size_t after_len = p;
    while (p < data.size() && (data[p] == ' ' || data[p] == '\t')) ++p;
    if (p == after_len) return false;
    const std::size_t key = p;
    std::size_t eq = key;
    while (eq < data.size() && data[eq] != '=' && data[eq] != '\0') ++eq;
    if (eq >= next || data[eq] != '=') return false;
    if (data[next - 1] != '\n') return false;
    if (pax != nullptr) {
      const std::string_view keyword = data.substr(key, eq - key);
      const std::string_view value = data.substr(eq + 1, next - eq - 2);
      if (keyword == "path") {
        pax->path = std::string(value);
      } else if (keyword == "linkpath") {
        pax->linkpath = std::string(value);
      } else if (keyword == "size") {
        uint64_t v = 0;
        if (value.empty()) return false;
        for (char c : value) {
          if (c < '0' || c > '9' || v > (uint64_t{INT64_MAX} - 9) / 10) return false;
          v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        pax->size = v;
      }
    }
    at = next;
  }
}

}  // namespace startcfg_tool::tar
