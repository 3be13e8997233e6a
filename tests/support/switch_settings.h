// SPDX-License-Identifier: LGPL-2.1-or-later
// The simulated switch a suite's cases run in, stated beside the cases:
//
//   STARTCFG_SWITCH(CmosNoDevice, "--no-cmos --vmachine");
//   STARTCFG_SWITCH(CmosDevice);  // sim/switch's defaults
//   // One instantiation of a parameterised suite,
//   // INSTANTIATE_TEST_SUITE_P(Unmounted1, JsonSweep, ...):
//   STARTCFG_SWITCH_P(Unmounted1, JsonSweep, "--max-vdc 2 --unmounted 1");
//
// The options are sim/switch's, written as on its command line (split at
// spaces).  Every suite of a test program states its switch once, under
// the name GoogleTest lists it by; a suite without one, or a statement that
// names no suite, stops the program before it lists or runs anything.
// Started outside a switch, the program runs each case it is asked for in a
// fresh switch with its suite's options (support/test_main.cc).
#pragma once

#include <initializer_list>

namespace testing_support {

// Records the options of `suite`'s switch; answers 0 (for a static's
// initialiser).
int state_switch(const char* suite, std::initializer_list<const char*> options);

}  // namespace testing_support

#define STARTCFG_SWITCH_JOIN2(a, b) a##b
#define STARTCFG_SWITCH_JOIN(a, b) STARTCFG_SWITCH_JOIN2(a, b)
#define STARTCFG_SWITCH(suite, ...)                                                    \
  [[maybe_unused]] static const int STARTCFG_SWITCH_JOIN(startcfg_switch_, __LINE__) = \
      ::testing_support::state_switch(#suite, {__VA_ARGS__})
#define STARTCFG_SWITCH_P(prefix, suite, ...)                                          \
  [[maybe_unused]] static const int STARTCFG_SWITCH_JOIN(startcfg_switch_, __LINE__) = \
      ::testing_support::state_switch(#prefix "/" #suite, {__VA_ARGS__})
