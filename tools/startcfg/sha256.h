// SPDX-License-Identifier: LGPL-2.1-or-later
// SHA-256 fed in pieces, what diff tells contents apart by: the shared
// digest (src/digest/sha256.h) in the tool's terms, string views in and
// an array out.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "digest/sha256.h"

namespace startcfg_tool {

using Digest = std::array<uint8_t, startcfg::kSha256Size>;

class Sha256 {
 public:
  void update(std::string_view data) { hash_.update(data.data(), data.size()); }
  // The digest of everything fed; the object is spent.
  Digest finish() {
    Digest d;
    hash_.finish(d.data());
    return d;
  }

 private:
  startcfg::Sha256 hash_;
};

inline Digest sha256(std::string_view data) {
  Sha256 s;
  s.update(data);
  return s.finish();
}

inline std::string hex(const Digest& d) {
  char s[startcfg::kSha256HexSize];
  startcfg::sha256_hex(d.data(), s);
  return s;
}

}  // namespace startcfg_tool
