// Read-only views of CMOS for tools: a boot parameter's text and the
// partition byte.
#include <cerrno>

#include "cmos_device.h"
#include "cmos_tags.h"
#include "foundation/status.h"
#include "startup_config.h"

using namespace startcfg;

extern "C" const char* startcfg_cmos_tag_value_get(const char* tag) {
  if (tag == nullptr) return nullptr;
  const startcfg_cmos_tag* row = cmos_tag_find(tag);
  return row != nullptr ? row->get(row->tag) : nullptr;
}

extern "C" uint32_t startcfg_cmos_partition_byte_get(uint8_t* byte) {
  if (byte == nullptr) return sys_status(EINVAL);
  unsigned char b = 0;
  if (uint32_t st = cmos_read_whole(kCmosPartition, &b); st != kOk) return st;
  *byte = b;
  return kOk;
}
