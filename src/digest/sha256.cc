// SPDX-License-Identifier: LGPL-2.1-or-later
// Sha256 over the block functions of sha256_blocks.cc: the buffering of
// pieces into blocks and the final padding; the hex form; a descriptor's
// digest.
#include "digest/sha256.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "digest/sha256_blocks.h"

namespace startcfg {

Sha256::Sha256() : Sha256(sha256_blocks_best()) {}

Sha256::Sha256(Sha256Blocks blocks)
    : blocks_(blocks), state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::update(const void* data, std::size_t n) {
  if (n == 0) return;  // data may then be null, which memcpy must not see
  const auto* p = static_cast<const uint8_t*>(data);
  bytes_ += n;
  if (filled_ > 0) {
    const std::size_t take = n < 64 - filled_ ? n : 64 - filled_;
    std::memcpy(buf_ + filled_, p, take);
    filled_ += take, p += take, n -= take;
    if (filled_ < 64) return;
    blocks_(state_, buf_, 1);
    filled_ = 0;
  }
  // Whole blocks straight from the caller's bytes, in one call.
  if (n >= 64) {
    blocks_(state_, p, n / 64);
    p += n & ~std::size_t{63};
    n &= 63;
  }
  if (n > 0) std::memcpy(buf_, p, n);
  filled_ = n;
}

void Sha256::finish(uint8_t out[kSha256Size]) {
  // A 1 bit, zeros up to 8 bytes before a block's end (in a block of their
  // own when the length no longer fits this one), the length in bits.
  const uint64_t bits = bytes_ * 8;
  buf_[filled_++] = 0x80;
  if (filled_ > 56) {
    std::memset(buf_ + filled_, 0, 64 - filled_);
    blocks_(state_, buf_, 1);
    filled_ = 0;
  }
  std::memset(buf_ + filled_, 0, 56 - filled_);
  for (int i = 0; i < 8; ++i) buf_[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  blocks_(state_, buf_, 1);
  for (std::size_t i = 0; i < kSha256Size; ++i) out[i] = static_cast<uint8_t>(state_[i / 4] >> (24 - 8 * (i % 4)));
}

void sha256_hex(const uint8_t digest[kSha256Size], char out[kSha256HexSize]) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < kSha256Size; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 15];
  }
  out[2 * kSha256Size] = '\0';
}

bool sha256_fd(int fd, uint8_t out[kSha256Size], uint64_t* bytes) {
  Sha256 h;
  uint64_t total = 0;
  uint8_t buf[64 * 1024];
  for (;;) {
    // The library's read wrapper (foundation/fd_io.h) is not linked into
    // the tool, so the same EINTR policy is written out here.
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    h.update(buf, static_cast<std::size_t>(n));
    total += static_cast<uint64_t>(n);
  }
  h.finish(out);
  if (bytes != nullptr) *bytes = total;
  return true;
}

}  // namespace startcfg
