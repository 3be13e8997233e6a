// SPDX-License-Identifier: LGPL-2.1-or-later
// A library call timed against its baseline: both sides in every round,
// which goes first alternating, so that drift in the machine's speed hits
// both alike, and their medians compared.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bench_clock.h"

namespace bench {

struct Comparison {
  std::string what;
  double goal;  // the library's median over the baseline's, at most
  std::function<void()> library, baseline;
  std::vector<double> library_ms{}, baseline_ms{};

  double library_median() const { return median(library_ms); }
  double baseline_median() const { return median(baseline_ms); }
  double ratio() const { return library_median() / baseline_median(); }
  bool met() const { return ratio() <= goal; }
};

inline double time_ms(const std::function<void()>& f) {
  const double t = now_ms();
  f();
  return now_ms() - t;
}

// `rounds` rounds, each timing every comparison in turn.
inline void run_rounds(std::vector<Comparison>& comparisons, int rounds) {
  for (int r = 0; r < rounds; ++r) {
    for (Comparison& c : comparisons) {
      if (r % 2) c.baseline_ms.push_back(time_ms(c.baseline));
      c.library_ms.push_back(time_ms(c.library));
      if (r % 2 == 0) c.baseline_ms.push_back(time_ms(c.baseline));
    }
  }
}

}  // namespace bench
