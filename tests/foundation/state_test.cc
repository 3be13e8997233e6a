// SPDX-License-Identifier: LGPL-2.1-or-later
// Process-wide state as the load-time initializer leaves it (highest VDC 4).
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "foundation/log.h"
#include "foundation/state.h"
#include "foundation/vdc_range.h"
#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using startcfg::highest_vdc;
using startcfg::lock_fd_slot;
using startcfg::startup_config_is_suspended_vdc;

// Checks what is kept per VDC number on a switch whose highest VDC is 4: lock descriptors,
// suspended flags, the walk of a VDC range, and the log stream. The test of the loaded state reads
// the flags before another test sets one, so it stands first. Numbers above 4 probe the edge,
// where setting a flag leaves no trace.
STARTCFG_SWITCH(State, "--max-vdc 4");

TEST(State, LoadedWithTheHighestVdcOfTheSystem) {
  ASSERT_EQ(highest_vdc(), 4);
  for (uint16_t v = 0; v <= 4; ++v) {
    ASSERT_NE(lock_fd_slot(v), nullptr) << v;
    EXPECT_EQ(*lock_fd_slot(v), -1) << v;
    EXPECT_FALSE(startup_config_is_suspended_vdc(v)) << v;
  }
  EXPECT_EQ(lock_fd_slot(5), nullptr);
}

TEST(State, SuspendedFlags) {
  startup_config_set_suspended_vdc(3, 1);
  EXPECT_TRUE(startup_config_is_suspended_vdc(3));
  EXPECT_FALSE(startup_config_is_suspended_vdc(2));
  startup_config_set_suspended_vdc(3, 0);
  EXPECT_FALSE(startup_config_is_suspended_vdc(3));
  // The flag is a truth value: 2 reads back as suspended just as 1 does.
  startup_config_set_suspended_vdc(4, 2);
  EXPECT_TRUE(startup_config_is_suspended_vdc(4));
}

TEST(State, VdcAboveTheHighestIsNeverSuspended) {
  startup_config_set_suspended_vdc(5, 1);
  startup_config_set_suspended_vdc(65535, 1);
  EXPECT_FALSE(startup_config_is_suspended_vdc(5));
  EXPECT_FALSE(startup_config_is_suspended_vdc(65535));
}

TEST(State, VdcRanges) {
  struct Case {
    uint16_t vdc;
    std::vector<uint16_t> walk;
  } cases[] = {{0, {1, 2, 3, 4}}, {1, {1}}, {3, {3}}, {9, {9}}, {65535, {65535}}};
  for (const auto& c : cases) {
    std::vector<uint16_t> got;
    // 0 walks 1 to 4 and leaves out 0 itself; another number walks just itself, even 9, which is
    // above the highest.
    for (uint16_t n : startcfg::VdcRange(c.vdc)) got.push_back(n);
    EXPECT_EQ(got, c.walk) << c.vdc;
  }
}

TEST(State, LogStreamIsTheCallersUntilReset) {
  {
    testing_support::LogCapture log;
    // Set to a known value first, so that a log call that changed errno would show.
    errno = EIO;
    startcfg::log("%s: Invoked for vdc %d\n", "op", 2);
    EXPECT_EQ(errno, EIO) << "logging keeps errno for the status that follows";
    EXPECT_EQ(log.text(), "op: Invoked for vdc 2\n");
  }
  EXPECT_EQ(startcfg::log_stream(), nullptr);
  startcfg::log("nowhere\n");  // no stream: nothing happens
}

}  // namespace
