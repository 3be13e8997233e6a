// SPDX-License-Identifier: LGPL-2.1-or-later
// Fuzzes the tool's tar.gz reader: any bytes are judged without a crash or
// an allocation beyond its budget (make fuzz sets a malloc limit), the
// verdict does not depend on how the bytes arrive (all at once or a few at
// a time), and the sink sees each member as begin, data in pieces of at
// most a chunk that add up to its size, end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sha256.h"
#include "targz.h"

namespace {

using startcfg_tool::kTarChunk;
using startcfg_tool::TarMember;
using startcfg_tool::TarScan;

void check(bool ok) {
  if (!ok) std::abort();
}

struct Checker : startcfg_tool::TarSink {
  bool open = false;
  uint64_t got = 0;
  startcfg_tool::Sha256 hash;
  std::string digests;  // of every member read whole, in order

  void begin(const TarMember&) override {
    check(!open);
    open = true;
    got = 0;
    hash = startcfg_tool::Sha256();
  }
  void data(std::string_view piece) override {
    check(open && !piece.empty() && piece.size() <= kTarChunk);
    got += piece.size();
    hash.update(piece);
  }
  void end(const TarMember& m) override {
    check(open);
    open = false;
    const bool file = m.type == '0' || m.type == '\0' || m.type == '7';
    check(got == (file ? m.size : 0));
    digests += startcfg_tool::hex(hash.finish());
  }
};

TarScan scan(const uint8_t* data, std::size_t size, std::size_t read_size, Checker& sink) {
  std::size_t at = 0;
  return startcfg_tool::scan_targz(
      [&](unsigned char* buf, std::size_t n) {
        const std::size_t take = std::min({n, read_size, size - at});
        if (take > 0) std::memcpy(buf, data + at, take);
        at += take;
        return static_cast<ssize_t>(take);
      },
      &sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Checker whole, bits;
  const TarScan a = scan(data, size, size + 1, whole);
  const TarScan b = scan(data, size, 3, bits);
  check(a.sound == b.sound && a.error == b.error && a.member == b.member && a.after == b.after &&
        a.members == b.members);
  check(whole.digests == bits.digests);
  check(a.sound != !a.error.empty());
  return 0;
}
