// SPDX-License-Identifier: LGPL-2.1-or-later
// The fields of a tar header and of a pax extended header, read as GNU tar
// reads them when it lists an archive: what the tar.gz reader judges a
// header by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace startcfg_tool::tar {

inline constexpr std::size_t kBlock = 512;

// Header field offsets and lengths (POSIX ustar, GNU).
struct Field {
  std::size_t at, len;
};
inline constexpr Field kName{0, 100}, kMode{100, 8}, kUid{108, 8}, kGid{116, 8}, kSize{124, 12}, kMtime{136, 12},
    kChksum{148, 8}, kLinkname{157, 100}, kMagic{257, 6}, kUname{265, 32}, kGname{297, 32}, kDevMajor{329, 8},
    kDevMinor{337, 8}, kPrefix{345, 155};
inline constexpr std::size_t kTypeflag = 156;

std::string text(const unsigned char* h, Field f);

struct Number {
  bool negative = false;
  uint64_t value = 0;
};

// A numeric field: octal, or (unless `octal_only`) base-256; nullopt where
// tar reports the field and fails, an overflow included.
std::optional<Number> number(const unsigned char* h, Field f, bool octal_only);
// A field that must hold a value from 0 to `max`.
std::optional<uint64_t> unsigned_number(const unsigned char* h, Field f, uint64_t max);

// The fields GNU tar decodes when it lists a member, and the checksum.
bool fields_sound(const unsigned char* h);
bool checksum_sound(const unsigned char* h);

struct Pax {
  std::optional<std::string> path, linkpath;
  std::optional<uint64_t> size;
};

// The records of a pax extended header ("LEN KEY=VALUE\n"); false where
// tar reports a malformed header.  `pax` null: checked only (a global
// header).
bool parse_pax(std::string_view data, Pax* pax);

}  // namespace startcfg_tool::tar
