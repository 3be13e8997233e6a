// A gzip-compressed tar archive read in one pass (zlib): every gzip
// member's CRC and length checked against its trailer, every tar header's
// checksum and sizes, the data of each member read through.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace startcfg_tool {

struct TarMember {
  std::string name;  // as stored; GNU long names and pax paths resolved
  char type = '0';   // '0' regular file, '5' directory, '2' symbolic link, '1' hard link, ...
  uint32_t mode = 0;
  uint64_t size = 0;
  std::string link;  // the target of a link
};

struct TarScan {
  bool sound = false;
  std::size_t members = 0;  // members read whole
  // When not sound: what was wrong ("CRC mismatch", "truncated", "bad
  // header checksum", ...) and the member it was found in (empty when
  // before the first member or after the last).
  std::string error;
  std::string member;
  bool after = false;  // the fault lies after `member` (in the next header), not inside it
};

// `visit`, when given, is called for each member once its data has been
// read, with that data (regular files; empty for others).  The archive is
// only known sound once the scan has ended: a caller that uses what it was
// shown checks TarScan::sound.
using TarVisitor = std::function<void(const TarMember&, std::string_view data)>;
TarScan scan_targz(const std::string& path, const TarVisitor& visit = {});

}  // namespace startcfg_tool
