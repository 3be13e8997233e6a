// SPDX-License-Identifier: LGPL-2.1-or-later
// How a benchmark run ends.  `make bench` judges every goal (`met` or
// `MISSED`, exit 1 on a miss); with --smoke (`make bench-smoke`, in CI) a
// benchmark runs short and shows its figures unjudged: it exits 0 whenever
// it ran, so that CI sees it build and run while a shared machine's noise
// cannot fail it.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "bench_clock.h"

namespace bench {

class Mode {
 public:
  // --smoke anywhere; any other argument is an operand, and more than
  // `operands` of them is a usage error.
  Mode(int argc, char** argv, std::size_t operands = 0) {
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--smoke") == 0)
        smoke_ = true;
      else
        operands_.push_back(argv[i]);
    }
    if (operands_.size() > operands) die("usage: [--smoke]" + std::string(operands > 0 ? " [WORDS]" : ""));
  }

  bool smoke() const { return smoke_; }
  // The `i`-th operand, or null.
  const char* operand(std::size_t i) const { return i < operands_.size() ? operands_[i] : nullptr; }
  // `judged` runs, or `smoke` of them in a smoke run.
  int runs(int judged, int smoke) const { return smoke_ ? smoke : judged; }
  const char* verdict(bool met) const { return smoke_ ? "not judged (smoke run)" : met ? "met" : "MISSED"; }
  int exit_status(bool met) const { return smoke_ || met ? 0 : 1; }

 private:
  bool smoke_ = false;
  std::vector<const char*> operands_;
};

}  // namespace bench
