// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cmos_tags.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cmos_device.h"
#include "foundation/status.h"
#include "startup_config.h"

namespace startcfg {

char cmos_tag_text_buffer[20];

namespace {

__attribute__((format(printf, 1, 2))) const char* text(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(cmos_tag_text_buffer, sizeof cmos_tag_text_buffer, fmt, ap);
  va_end(ap);
  return cmos_tag_text_buffer;
}

// Each reader formats what it read into the tag text buffer and answers how
// the read went (cmos_read_whole).  A failed read leaves the zero value, so
// it gives the zero text; the getters show that text and drop the status.
uint32_t address_read(int32_t type, const char** out) {
  uint32_t host = 0;
  const uint32_t st = cmos_read_whole(type, &host);
  in_addr a{};
  a.s_addr = htonl(host);
  *out = text("%s", inet_ntoa(a));
  return st;
}

uint32_t byte_read(int32_t type, unsigned char* b) {
  *b = 0;
  return cmos_read_whole(type, b);
}

// Setters write whatever the text parses to (zero where it does not) and
// answer STARTCFG_ERR_CMOS when the write failed.
uint32_t write_value(int32_t type, void* value) {
  // The errno detail is dropped here; callers of a setter learn only that the write failed.
  return startcfg_cmos_access(kCmosWrite, type, value) == 0 ? kOk : STARTCFG_ERR_CMOS;
}

// inet_aton already yields network order, which is how the device access writes the bytes, so no
// swap belongs here.
uint32_t address_set(int32_t type, const char* s) {
  in_addr a{};
  inet_aton(s, &a);
  return write_value(type, &a.s_addr);
}

uint32_t byte_set(int32_t type, const char* s) {
  int v = 0;
  std::sscanf(s, "%d", &v);
  // The cast keeps the low eight bits: "-1" is stored as 255 and "300" as 44.
  unsigned char b = static_cast<unsigned char>(v);
  return write_value(type, &b);
}

uint32_t console_read(const char** out) {
  // Signed bytes make 0xFF print as -1, matching the -128 to 127 range the console form accepts.
  signed char v[2] = {0, 0};
  const uint32_t st = cmos_read_whole(kCmosConsole, v);
  *out = text("%d %d", v[0], v[1]);
  return st;
}
uint32_t mgmt_ip_read(const char** out) { return address_read(kCmosMgmtIp, out); }
uint32_t mgmt_mask_read(const char** out) { return address_read(kCmosMgmtMask, out); }
uint32_t mgmt_gw_read(const char** out) { return address_read(kCmosMgmtGw, out); }
// The byte is shown signed, so 200 reads as -56; the boot mode below shows the same byte as 200.
uint32_t modem_read(const char** out) {
  unsigned char b;
  const uint32_t st = byte_read(kCmosModem, &b);
  *out = text("%d", static_cast<int>(static_cast<signed char>(b)));
  return st;
}
uint32_t bootmode_read(const char** out) {
  unsigned char b;
  const uint32_t st = byte_read(kCmosBootMode, &b);
  *out = text("%d", static_cast<int>(b));
  return st;
}

// Makes a getter from a reader at compile time. The tag is ignored because the reader already
// fixes the CMOS type.
template <uint32_t (*Read)(const char**)>
const char* shown(const char*) {
  const char* out = nullptr;
  Read(&out);
  return out;
}

const char* startcfg_cmos_console_get(const char* tag) { return shown<console_read>(tag); }
uint32_t startcfg_cmos_console_set(const char*, const char* s) {
  // Both start at zero, so a text with a single number, such as "5", writes 5 and 0.
  int a = 0, b = 0;
  std::sscanf(s, "%d %d", &a, &b);
  unsigned char v[2] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b)};
  return write_value(kCmosConsole, v);
}

const char* startcfg_cmos_mgmt_ip_get(const char* tag) { return shown<mgmt_ip_read>(tag); }
uint32_t startcfg_cmos_mgmt_ip_set(const char*, const char* s) { return address_set(kCmosMgmtIp, s); }
const char* startcfg_cmos_mgmt_mask_get(const char* tag) { return shown<mgmt_mask_read>(tag); }
uint32_t startcfg_cmos_mgmt_mask_set(const char*, const char* s) { return address_set(kCmosMgmtMask, s); }
const char* startcfg_cmos_mgmt_gw_get(const char* tag) { return shown<mgmt_gw_read>(tag); }
uint32_t startcfg_cmos_mgmt_gw_set(const char*, const char* s) { return address_set(kCmosMgmtGw, s); }

const char* startcfg_cmos_modem_get(const char* tag) { return shown<modem_read>(tag); }
uint32_t startcfg_cmos_modem_set(const char*, const char* s) { return byte_set(kCmosModem, s); }

const char* startcfg_cmos_bootmode_get(const char* tag) { return shown<bootmode_read>(tag); }
uint32_t startcfg_cmos_bootmode_set(const char*, const char* s) { return byte_set(kCmosBootMode, s); }

// How each boot parameter of the public tag table is read and written.
struct Access {
  const char* (*get)(const char* tag);
  uint32_t (*set)(const char* tag, const char* text);
  uint32_t (*read)(const char** text);
};

// Being constexpr lets the assertion below test each tag during the build. An unknown tag yields
// three null pointers, which is what that assertion looks for.
constexpr Access access_of(unsigned tag) {
  switch (tag) {
    case STARTCFG_CMOS_TAG_CONSOLE:
      return {startcfg_cmos_console_get, startcfg_cmos_console_set, console_read};
    case STARTCFG_CMOS_TAG_MGMT_IP:
      return {startcfg_cmos_mgmt_ip_get, startcfg_cmos_mgmt_ip_set, mgmt_ip_read};
    case STARTCFG_CMOS_TAG_MGMT_MASK:
      return {startcfg_cmos_mgmt_mask_get, startcfg_cmos_mgmt_mask_set, mgmt_mask_read};
    case STARTCFG_CMOS_TAG_MGMT_GW:
      return {startcfg_cmos_mgmt_gw_get, startcfg_cmos_mgmt_gw_set, mgmt_gw_read};
    case STARTCFG_CMOS_TAG_MODEM:
      return {startcfg_cmos_modem_get, startcfg_cmos_modem_set, modem_read};
    case STARTCFG_CMOS_TAG_BOOTMODE:
      return {startcfg_cmos_bootmode_get, startcfg_cmos_bootmode_set, bootmode_read};
    default:
      return {nullptr, nullptr, nullptr};
  }
}

// A tag the public table gains is not a boot parameter until it is read
// and written here.
#define STARTCFG_CMOS_ACCESS_CHECK_(id, tag) \
  static_assert(access_of(STARTCFG_CMOS_TAG_##id).get != nullptr, "no access for " tag);
STARTCFG_CMOS_TAG_TABLE(STARTCFG_CMOS_ACCESS_CHECK_)
#undef STARTCFG_CMOS_ACCESS_CHECK_

}  // namespace

// The rows in the public table's order, which is the snapshot's.
#define STARTCFG_CMOS_ROW_(id, tag)                                                   \
  {tag, access_of(STARTCFG_CMOS_TAG_##id).get, access_of(STARTCFG_CMOS_TAG_##id).set, \
   access_of(STARTCFG_CMOS_TAG_##id).read},
// The closing row's null tag ends every walk over the table, so it must stay last.
const startcfg_cmos_tag startcfg_cmos_tag_table[] = {
    STARTCFG_CMOS_TAG_TABLE(STARTCFG_CMOS_ROW_){nullptr, nullptr, nullptr, nullptr},
};
#undef STARTCFG_CMOS_ROW_

// The tag must not be null, since strcmp reads it; callers test that first. The match is exact,
// and the row returned belongs to the static table.
const startcfg_cmos_tag* cmos_tag_find(const char* tag) {
  for (const startcfg_cmos_tag* row = startcfg_cmos_tag_table; row->tag != nullptr; ++row)
    if (std::strcmp(row->tag, tag) == 0) return row;
  return nullptr;
}

}  // namespace startcfg
