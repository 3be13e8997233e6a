// SPDX-License-Identifier: LGPL-2.1-or-later
// SHA-256's rate on each block function this CPU has, fed in the 64 KiB
// pieces sha256_fd reads: the slot check hashes every stored file with it.
// The SHA extensions' one must reach 1000 MB/s where the CPU has them, the
// portable one 150 MB/s.  Exits 1 when one misses its goal.
//
//   make bench        (runs this inside a simulated switch)
//   make bench-smoke  (--smoke: one run of each)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bench_mode.h"
#include "digest/sha256.h"
#include "digest/sha256_blocks.h"

using bench::now_ms;
namespace {

constexpr int kRuns = 11;
constexpr std::size_t kBytes = std::size_t{64} << 20;     // a run's bytes: 16 MiB four times over
constexpr std::size_t kPiece = 64 * 1024;                 // as sha256_fd reads
constexpr double kGoalShani = 1000, kGoalPortable = 150;  // MB/s

// Median MB/s of `runs` runs hashing `data` over and over up to kBytes;
// `digest` takes the last run's digest.
double rate(startcfg::Sha256Blocks blocks, const std::vector<uint8_t>& data, int runs, uint8_t* digest) {
  std::vector<double> mb_s;
  for (int r = 0; r < runs; ++r) {
    const double t = now_ms();
    startcfg::Sha256 h(blocks);
    for (std::size_t done = 0; done < kBytes; done += kPiece) h.update(data.data() + done % data.size(), kPiece);
    h.finish(digest);
    mb_s.push_back(kBytes / 1e6 / ((now_ms() - t) / 1e3));
  }
  return bench::median(mb_s);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Mode mode(argc, argv);
  const int runs = mode.runs(kRuns, 1);
  std::vector<uint8_t> data(std::size_t{16} << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);

  std::printf("baseline               none: the goals are fixed rates\n");
  uint8_t portable_digest[startcfg::kSha256Size], shani_digest[startcfg::kSha256Size];
  const double portable = rate(startcfg::sha256_blocks_portable, data, runs, portable_digest);
  const bool portable_met = portable >= kGoalPortable;
  std::printf("portable               %7.0f MB/s (goal: at least %.0f MB/s): %s\n", portable, kGoalPortable,
              mode.verdict(portable_met));

  bool shani_met = true;
  if (const startcfg::Sha256Blocks shani = startcfg::sha256_blocks_shani()) {
    const double got = rate(shani, data, runs, shani_digest);
    // A fast wrong answer is a fault, not a figure: a smoke run fails too.
    if (std::memcmp(portable_digest, shani_digest, sizeof shani_digest) != 0)
      bench::die("the SHA extensions' digest differs from the portable one");
    shani_met = got >= kGoalShani;
    std::printf("SHA extensions         %7.0f MB/s (goal: at least %.0f MB/s): %s\n", got, kGoalShani,
                mode.verdict(shani_met));
  } else {
    std::printf("SHA extensions         not on this CPU: no goal\n");
  }
  std::printf("Sha256() uses          %s\n",
              startcfg::sha256_blocks_best() == startcfg::sha256_blocks_portable ? "portable" : "SHA extensions");
  return mode.exit_status(portable_met && shani_met);
}
