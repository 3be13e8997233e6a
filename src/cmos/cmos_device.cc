// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cmos_device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/fd_io.h"
#include "foundation/status.h"
#include "foundation/unique.h"

namespace startcfg {
namespace {

const char* const kCmosDevice = "/dev/cmos";

// What the driver exchanges: the type in host order, then the value.
struct CmosRecord {
  int32_t type;
  unsigned char value[128];
};
static_assert(sizeof(CmosRecord) == 132);

// Type 9 also has four bytes but is left out, so its bytes pass through unswapped.
bool converts(int32_t type) { return type == 1 || type == 2 || type == 3 || type == 4 || type == 6; }

}  // namespace

// The default case covers 14 to 255 with one byte, so 228 gives 1, while 0, 11, 13 and 256 give 0.
std::size_t cmos_value_size(int32_t type) {
  switch (type) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 9:
      return 4;
    case 5:
      return 2;
    case 8:
      return 16;
    case 7:
    case 10:
    case 12:
      return 1;
    default:
      return type >= 14 && type <= 255 ? 1 : 0;
  }
}

bool startcfg_cmos_writable() {
  struct stat st;
  return stat("/vmachine", &st) != 0;
}

int32_t startcfg_cmos_access(int32_t op, int32_t type, void* value, std::size_t* delivered) {
  const std::size_t size = cmos_value_size(type);
  if (size == 0) {
    errno = EINVAL;
    return -1;
  }
  CmosRecord rec{};
  rec.type = type;

  UniqueFd fd(open(kCmosDevice, O_RDWR | O_CLOEXEC));
  if (!fd) {
    errno = ENOENT;
    return -1;
  }
  // Every op other than kCmosRead takes the write branch. With /vmachine present that branch
  // transfers nothing and still answers 0, though the device must have opened.
  if (op == kCmosRead) {
    const ssize_t got = read_some(fd.get(), &rec, size);
    if (got < 0) {
      errno = EIO;
      return -1;
    }
    if (delivered != nullptr) *delivered = static_cast<std::size_t>(got);
    // A short read leaves the unfilled value bytes zero.
    if (converts(type)) {
      uint32_t net;
      std::memcpy(&net, rec.value, sizeof net);
      const uint32_t host = ntohl(net);
      std::memcpy(value, &host, sizeof host);
    } else {
      std::memcpy(value, rec.value, size);
    }
  } else if (startcfg_cmos_writable()) {
    std::memcpy(rec.value, value, size);
    if (write_some(fd.get(), &rec, size) < 0) {
      errno = EIO;
      return -1;
    }
  }
  return 0;
}

uint32_t cmos_read_whole(int32_t type, void* value) {
  std::size_t got = 0;
  if (startcfg_cmos_access(kCmosRead, type, value, &got) != 0) return sys_status();
  return got < cmos_value_size(type) ? STARTCFG_ERR_CMOS : kOk;
}

}  // namespace startcfg
