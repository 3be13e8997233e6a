// SPDX-License-Identifier: LGPL-2.1-or-later
// CMOS device access over the emulated /dev/cmos.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cmos/cmos_device.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using startcfg::kCmosRead;
using startcfg::kCmosWrite;
using startcfg::startcfg_cmos_access;
using testing_support::cmos_bytes;
using testing_support::set_cmos_bytes;
using testing_support::write_file;

// Calls startcfg_cmos_access() directly in both directions and checks each side of the transfer:
// the caller's buffer, the stored bytes through cmos_bytes(), and the opens and counts in
// /sim/cmos.log. Success is 0 and failure is -1 with errno set. Faults are switched on through
// /sim/cmos-fault, and a short read is among the cases that still return 0.
STARTCFG_SWITCH(CmosDevice);

// The two directions are not symmetric. A read turns the stored bytes 0A 01 02 03 into the host
// integer 0x0A010203, while a write stores the buffer's bytes in the order they lie in memory. On
// a little-endian host a value just read therefore needs converting before it is written back.
TEST(CmosDevice, AddressTypesAreNetworkOrderOnTheDevice) {
  set_cmos_bytes(1, std::string("\x0A\x01\x02\x03", 4));
  uint32_t ip = 0;
  ASSERT_EQ(startcfg_cmos_access(kCmosRead, 1, &ip), 0);
  EXPECT_EQ(ip, 0x0A010203u);

  const unsigned char mask[4] = {255, 255, 255, 0};
  // One pointer parameter serves reads and writes, so the const has to be cast away even though a
  // write only takes bytes from it.
  ASSERT_EQ(startcfg_cmos_access(kCmosWrite, 2, const_cast<unsigned char*>(mask)), 0);
  EXPECT_EQ(cmos_bytes(2, 4), std::string("\xFF\xFF\xFF\x00", 4));
  uint32_t back = 0;
  ASSERT_EQ(startcfg_cmos_access(kCmosRead, 2, &back), 0);
  EXPECT_EQ(back, 0xFFFFFF00u);
}

// A read fills exactly the type's value bytes of the caller's buffer, and
// a write stores exactly that many.
TEST(CmosDevice, ValueSizesFollowTheType) {
  const struct {
    int type;
    std::size_t size;
  } cases[] = {{5, 2}, {7, 1}, {8, 16}, {9, 4}, {10, 1}, {14, 1}, {200, 1}, {255, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Filling all 128 bytes with one value means that a read of too many bytes would overwrite the
    // 0xEE marks in buf. Equal bytes also keep byte order out of this check.
    set_cmos_bytes(c.type, std::string(128, '\x5A'));
    unsigned char buf[32];
    std::memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(startcfg_cmos_access(kCmosRead, c.type, buf), 0);
    for (std::size_t i = 0; i < sizeof buf; ++i) EXPECT_EQ(buf[i], i < c.size ? 0x5A : 0xEE) << i;

    set_cmos_bytes(c.type, std::string(128, '\0'));
    std::memset(buf, 0x11, sizeof buf);
    ASSERT_EQ(startcfg_cmos_access(kCmosWrite, c.type, buf), 0);
    // Looks at 32 bytes, beyond the largest value size of 16. For type 5 that is two bytes of 0x11
    // and then thirty zeros.
    EXPECT_EQ(cmos_bytes(c.type, 32), std::string(c.size, '\x11') + std::string(32 - c.size, '\0'));
  }
}

// Every transfer passes the type's value size as its count, on a device
// opened for that one transfer.
TEST(CmosDevice, TransferCountIsTheValueSize) {
  unsigned char buf[16] = {};
  ASSERT_EQ(startcfg_cmos_access(kCmosRead, 7, buf), 0);
  ASSERT_EQ(startcfg_cmos_access(kCmosWrite, 8, buf), 0);
  ASSERT_EQ(startcfg_cmos_access(kCmosRead, 1, buf), 0);
  ASSERT_EQ(startcfg_cmos_access(kCmosWrite, 228, buf), 0);
  EXPECT_EQ(testing_support::read_file("/sim/cmos.log"),
            "open\nread 7 1\nopen\nwrite 8 16\nopen\nread 1 4\nopen\nwrite 228 1\n");
}

TEST(CmosDevice, InvalidTypesAreRefusedAndLeaveTheBufferAlone) {
  for (int type : {0, -1, 11, 13, 256, 100000}) {
    SCOPED_TRACE(type);
    unsigned char buf[4] = {1, 2, 3, 4};
    // Reset before each call, so that the EINVAL of an earlier one cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(startcfg_cmos_access(kCmosRead, type, buf), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(startcfg_cmos_access(kCmosWrite, type, buf), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(std::memcmp(buf, "\1\2\3\4", 4), 0);
  }
  EXPECT_EQ(testing_support::read_file("/sim/cmos.log"), "") << "the device is never opened";
}

TEST(CmosDevice, FailedTransfersAreEio) {
  set_cmos_bytes(10, "\x07");
  unsigned char b = 0x33;
  write_file("/sim/cmos-fault", "read");
  errno = 0;
  EXPECT_EQ(startcfg_cmos_access(kCmosRead, 10, &b), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(b, 0x33) << "a failed read leaves the buffer alone";
  EXPECT_EQ(startcfg_cmos_access(kCmosWrite, 10, &b), 0) << "only reads fail";

  write_file("/sim/cmos-fault", "write");
  errno = 0;
  b = 0x44;
  EXPECT_EQ(startcfg_cmos_access(kCmosWrite, 10, &b), -1);
  EXPECT_EQ(errno, EIO);
  // The stored byte went from 0x07 to 0x33 with the write made under the read fault, and the
  // failed write of 0x44 left it there.
  EXPECT_EQ(cmos_bytes(10, 1), "\x33");
}

// The return value does not tell a short read from a whole one. With two of four bytes delivered,
// 0A 01 is followed by zeros and the result is 0x0A010000. The buffers start as 0xFF and 0xEE, so
// the zeros must come from the call.
TEST(CmosDevice, ShortReadLeavesTheRestZero) {
  set_cmos_bytes(1, std::string("\x0A\x01\x02\x03", 4));
  set_cmos_bytes(8, std::string(16, '\x7F'));
  write_file("/sim/cmos-fault", "short-read 2");
  uint32_t ip = 0xFFFFFFFF;
  ASSERT_EQ(startcfg_cmos_access(kCmosRead, 1, &ip), 0);
  EXPECT_EQ(ip, 0x0A010000u);
  unsigned char entry[16];
  std::memset(entry, 0xEE, sizeof entry);
  ASSERT_EQ(startcfg_cmos_access(kCmosRead, 8, entry), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(entry), 16), std::string(2, '\x7F') + std::string(14, '\0'));
}

}  // namespace
