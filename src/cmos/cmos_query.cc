// SPDX-License-Identifier: LGPL-2.1-or-later
// CMOS for tools: a boot parameter's text, read or written one at a time,
// and the partition byte.
#include <cerrno>
#include <cstring>

#include "cmos_device.h"
#include "cmos_forms.h"
#include "cmos_tags.h"
#include "foundation/status.h"
#include "startup_config.h"

using namespace startcfg;

extern "C" const char* startcfg_cmos_tag_value_get(const char* tag) {
  if (tag == nullptr) return nullptr;
  const startcfg_cmos_tag* row = cmos_tag_find(tag);
  return row != nullptr ? row->get(row->tag) : nullptr;
}

extern "C" uint32_t startcfg_cmos_tag_read(const char* tag, char* text, uint32_t size) {
  const startcfg_cmos_tag* row = tag != nullptr ? cmos_tag_find(tag) : nullptr;
  // A buffer with no room at all is refused before the device is asked.
  if (row == nullptr || text == nullptr || size == 0) return sys_status(EINVAL);
  const char* value = nullptr;
  if (uint32_t st = row->read(&value); st != kOk) return st;
  const std::size_t len = std::strlen(value);
  if (len >= size) return sys_status(EINVAL);
  std::memcpy(text, value, len + 1);
  return kOk;
}

extern "C" uint32_t startcfg_cmos_tag_check(const char* tag, const char* text) {
  const startcfg_cmos_tag* row = tag != nullptr ? cmos_tag_find(tag) : nullptr;
  const CmosFormCheck valid = tag != nullptr ? cmos_form_check(tag) : nullptr;
  if (row == nullptr || text == nullptr || valid == nullptr || !valid(text)) return sys_status(EINVAL);
  return kOk;
}

extern "C" uint32_t startcfg_cmos_tag_write(const char* tag, const char* text) {
  // The setters store zero for text that does not parse, so "abc" for the modem would write 0
  // without this check. Passing it also proves that the tag has a row.
  if (uint32_t st = startcfg_cmos_tag_check(tag, text); st != kOk) return st;
  const startcfg_cmos_tag* row = cmos_tag_find(tag);
  return row->set(row->tag, text);
}

extern "C" uint32_t startcfg_cmos_partition_byte_get(uint8_t* byte) {
  if (byte == nullptr) return sys_status(EINVAL);
  unsigned char b = 0;
  // Read into a local, so a failed read leaves the caller's byte unchanged.
  if (uint32_t st = cmos_read_whole(kCmosPartition, &b); st != kOk) return st;
  *byte = b;
  return kOk;
}
