// SHA-256 (FIPS 180-2), fed in pieces: what diff tells contents apart by.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace startcfg_tool {

using Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  void update(std::string_view data);
  // The digest of everything fed; the object is spent.
  Digest finish();

 private:
  void block(const uint8_t* p);

  uint32_t h_[8];
  uint8_t buf_[64];
  std::size_t filled_ = 0;
  uint64_t bytes_ = 0;
};

Digest sha256(std::string_view data);
std::string hex(const Digest& d);

}  // namespace startcfg_tool
