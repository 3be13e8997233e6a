// SPDX-License-Identifier: LGPL-2.1-or-later
// SHA-256, the one digest of the library and the tool: fed in pieces, shown
// as hex, or taken of a descriptor's bytes.  On x86 it uses the CPU's SHA
// extensions when the CPU has them.  Built without exceptions and with no
// allocation, so the library can call it anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace startcfg {

inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kSha256HexSize = 2 * kSha256Size + 1;  // with the NUL

// Compresses `count` 64-byte blocks at `p` into `state` (a, b, ..., h):
// the work of a Sha256, one implementation per kind of CPU
// (digest/sha256_blocks.h).
using Sha256Blocks = void (*)(uint32_t state[8], const uint8_t* p, std::size_t count);

class Sha256 {
 public:
  // With the fastest block function this CPU runs.
  Sha256();
  // With the given one: for comparing them.
  explicit Sha256(Sha256Blocks blocks);

  void update(const void* data, std::size_t n);
  // The digest of everything fed; the object is spent.
  void finish(uint8_t out[kSha256Size]);

 private:
  Sha256Blocks blocks_;
  uint32_t state_[8];
  uint8_t buf_[64];
  std::size_t filled_ = 0;  // bytes waiting in buf_ for a whole block
  uint64_t bytes_ = 0;
};

// `digest` in lowercase hex, NUL-terminated.
void sha256_hex(const uint8_t digest[kSha256Size], char out[kSha256HexSize]);

// The digest of `fd`'s bytes from its current offset to its end, read in
// 64 KiB pieces on the stack (a read a signal interrupts is made again),
// and how many there were (`bytes` may be null).  False with errno set on
// a read error; the outputs are then untouched.
bool sha256_fd(int fd, uint8_t out[kSha256Size], uint64_t* bytes);

}  // namespace startcfg
