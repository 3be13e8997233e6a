// SPDX-License-Identifier: LGPL-2.1-or-later
// seeded_bytes N SEED: N bytes of the seeded stream of SEED on standard
// output, for the fixtures that shell lines build (seeded_noise.h).
#include <cstdio>
#include <cstdlib>

#include "seeded_noise.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: seeded_bytes N SEED\n");
    return 2;
  }
  unsigned long long left = std::strtoull(argv[1], nullptr, 10);
  testing_support::SeededNoise noise(std::strtoull(argv[2], nullptr, 10));
  unsigned char buf[8192];  // a multiple of 8: the stream runs on unbroken
  while (left > 0) {
    const std::size_t n = left < sizeof buf ? static_cast<std::size_t>(left) : sizeof buf;
    noise.fill(buf, n);
    if (std::fwrite(buf, 1, n, stdout) != n) return 1;
    left -= n;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
