// seeded_bytes N SEED: N bytes of a xorshift64* stream seeded with SEED on
// standard output.  The fixtures that need incompressible data take it
// from here instead of /dev/urandom, so that every run sees the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: seeded_bytes N SEED\n");
    return 2;
  }
  unsigned long long left = std::strtoull(argv[1], nullptr, 10);
  // A zero state would stay zero: the seed is mixed with a constant.
  uint64_t x = std::strtoull(argv[2], nullptr, 10) ^ 0x9E3779B97F4A7C15ull;
  unsigned char buf[8192];
  while (left > 0) {
    std::size_t n = 0;
    for (; n < sizeof buf && n < left; n += 8) {
      x ^= x >> 12;
      x ^= x << 25;
      x ^= x >> 27;
      const uint64_t v = x * 0x2545F4914F6CDD1Dull;
      for (int b = 0; b < 8; ++b) buf[n + b] = static_cast<unsigned char>(v >> (8 * b));
    }
    if (n > left) n = left;
    if (std::fwrite(buf, 1, n, stdout) != n) return 1;
    left -= n;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
