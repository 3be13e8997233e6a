// SPDX-License-Identifier: LGPL-2.1-or-later
// On a virtual machine (/vmachine present) CMOS writes reach no device,
// while reads still do.
#include <gtest/gtest.h>

#include <string>

#include "cmos/cmos_device.h"
#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using namespace startcfg;
using testing_support::cmos_bytes;
using testing_support::read_file;
using testing_support::set_cmos_bytes;

// Runs device access and the erase calls with writes suppressed, and compares the device's bytes
// and the simulator's logs. A suppressed write still reports success, so the return value alone
// cannot tell whether anything was stored.
STARTCFG_SWITCH(CmosVmachine, "--vmachine");

TEST(CmosVmachine, WritesAreSuppressedReadsStillRead) {
  EXPECT_FALSE(startcfg_cmos_writable());
  set_cmos_bytes(10, "\x05");
  // Differs from the stored 5, so a write that got through and a read that did nothing would both
  // show.
  unsigned char b = 9;
  EXPECT_EQ(startcfg_cmos_access(kCmosWrite, 10, &b), 0);
  EXPECT_EQ(cmos_bytes(10, 1), "\x05");
  EXPECT_EQ(read_file("/sim/cmos.log"), "open\n") << "opened, nothing written";
  EXPECT_EQ(startcfg_cmos_access(kCmosRead, 10, &b), 0);
  EXPECT_EQ(b, 5);
}

TEST(CmosVmachine, ErasesChangeNothingButStillRunTheScript) {
  set_cmos_bytes(1, "\x0A\x01\x02\x03");
  set_cmos_bytes(10, "\x05");
  const std::string before = read_file("/sim/cmos");
  EXPECT_EQ(startcfg_erase_cmos_ip_addr(), 0u);
  EXPECT_EQ(startcfg_erase_cmos_bootmode(), 0u);
  EXPECT_EQ(read_file("/sim/cmos"), before);
  // The two erases together leave one line: the script runs once, not once per call.
  EXPECT_EQ(read_file("/sim/calls.log"), "/etc/rc.d/rcS.d/S45syncipcmos\n");
}

}  // namespace
