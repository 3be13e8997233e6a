// SPDX-License-Identifier: LGPL-2.1-or-later
// A gzip-compressed tar archive read in one pass (zlib): every gzip
// member's CRC and length checked against its trailer, every tar header's
// checksum and sizes, the data of each member read through.  It streams in
// a fixed budget: the compressed and the inflated bytes pass through
// buffers of kTarChunk bytes, a member's data reaches the caller in pieces
// of at most that size, and the only header data kept (a GNU long name, a
// pax header) is refused beyond kTarMetaLimit bytes, whatever the archive
// declares.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace startcfg_tool {

inline constexpr std::size_t kTarChunk = 64 * 1024;
inline constexpr std::size_t kTarMetaLimit = 64 * 1024;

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

// What a scan shows of each member: its header, then the data of a
// regular file in pieces, then its end once the data is read whole.  The
// archive is only known sound once the scan has ended: a caller that uses
// what it was shown checks TarScan::sound.
class TarSink {
 public:
  virtual ~TarSink() = default;
  virtual void begin(const TarMember&) {}
  virtual void data(std::string_view) {}
  virtual void end(const TarMember&) {}
};

// The archive's bytes, read into `buf` (at most `n`): the number read, 0 at
// the end, -1 with errno set on failure.
using TarSource = std::function<ssize_t(unsigned char* buf, std::size_t n)>;

TarScan scan_targz(const std::string& path, TarSink* sink = nullptr);
TarScan scan_targz(const TarSource& source, TarSink* sink = nullptr);

}  // namespace startcfg_tool
