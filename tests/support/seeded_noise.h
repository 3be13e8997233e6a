// SPDX-License-Identifier: LGPL-2.1-or-later
// Bytes that do not compress, the same for the same seed: a xorshift64*
// stream.  Every fixture that needs such data takes it from here, in
// process or through the seeded_bytes program, which writes this stream,
// so that every run sees the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

class SeededNoise {
 public:
  // A zero state would stay zero: the seed is mixed with a constant.
  explicit SeededNoise(uint64_t seed) : x_(seed ^ 0x9E3779B97F4A7C15ull) {}

  // The next eight bytes, lowest first.
  uint64_t next() {
    x_ ^= x_ >> 12;
    x_ ^= x_ << 25;
    x_ ^= x_ >> 27;
    return x_ * 0x2545F4914F6CDD1Dull;
  }

  // The next `n` bytes into `out`.
  void fill(unsigned char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 8) {
      const uint64_t v = next();
      for (std::size_t b = 0; b < 8 && i + b < n; ++b) out[i + b] = static_cast<unsigned char>(v >> (8 * b));
    }
  }

 private:
  uint64_t x_;
};

// `n` bytes of the stream of `seed`.
inline std::string seeded_noise(std::size_t n, uint64_t seed) {
  std::string s(n, '\0');
  SeededNoise(seed).fill(reinterpret_cast<unsigned char*>(s.data()), n);
  return s;
}

}  // namespace testing_support
