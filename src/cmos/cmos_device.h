// SPDX-License-Identifier: LGPL-2.1-or-later
// The only way to the board's CMOS memory: one typed value per call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace startcfg {

inline constexpr int32_t kCmosRead = 1;
inline constexpr int32_t kCmosWrite = 2;

// CMOS types the library uses by name.
inline constexpr int32_t kCmosMgmtIp = 1;
inline constexpr int32_t kCmosMgmtMask = 2;
inline constexpr int32_t kCmosMgmtGw = 3;
inline constexpr int32_t kCmosConsole = 5;
inline constexpr int32_t kCmosPartition = 7;
inline constexpr int32_t kCmosIpEntry8 = 8;
inline constexpr int32_t kCmosIpEntry9 = 9;
inline constexpr int32_t kCmosBootMode = 10;
inline constexpr int32_t kCmosModem = 228;

// Value bytes of a type; 0 for a type the device does not hold.
std::size_t cmos_value_size(int32_t type);

// Reads (op 1) or writes (op 2) the value of `type`.  Converting types
// (1, 2, 3, 4, 6) read into a host-order uint32_t and write the caller's
// bytes as they lie (network order).  0, or -1 with errno EINVAL (bad type,
// device not opened), ENOENT (no device) or EIO (failed transfer).  Logs
// nothing; a failed call leaves `value` alone.  A read that delivers fewer
// bytes than the type has still answers 0, the rest of the value zero;
// `delivered`, where given, receives the count a successful read delivered.
int32_t startcfg_cmos_access(int32_t op, int32_t type, void* value, std::size_t* delivered = nullptr);

// Reads the whole value of `type` for callers that must not act on part of
// it: 0; STARTCFG_ERR_SYS for the failed read's error number (as above,
// `value` untouched); STARTCFG_ERR_CMOS when the device delivered fewer
// bytes than the type has (`value` then holds what it delivered, zero after).
uint32_t cmos_read_whole(int32_t type, void* value);

// False while /vmachine exists: then writes reach no device.
bool startcfg_cmos_writable();

}  // namespace startcfg
