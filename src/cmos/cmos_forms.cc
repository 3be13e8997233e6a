// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cmos_forms.h"

#include <cstdint>

#include "startup_config_layout.h"

namespace startcfg {

namespace {

// The strict forms: decimal numbers without sign clutter or leading zeros
// (a leading zero would read as octal in an address), nothing around them.
// `p` moves past what was read.
bool decimal(const char*& p, long lo, long hi, long& v) {
  const bool negative = *p == '-';
  const char* d = negative ? p + 1 : p;
  if (*d < '0' || *d > '9' || (d[0] == '0' && d[1] >= '0' && d[1] <= '9')) return false;
  long n = 0;
  for (; *d >= '0' && *d <= '9'; ++d) {
    n = n * 10 + (*d - '0');
    if (n > 1000) return false;
  }
  if (negative) {
    if (n == 0) return false;
    n = -n;
  }
  if (n < lo || n > hi) return false;
  v = n;
  p = d;
  return true;
}

// Four octets 0-255 joined by dots; *host receives the address.
bool dotted_quad(const char* s, uint32_t* host) {
  uint32_t a = 0;
  for (int i = 0; i < 4; ++i) {
    long octet;
    if (i > 0 && *s++ != '.') return false;
    if (*s == '-' || !decimal(s, 0, 255, octet)) return false;
    a = a << 8 | static_cast<uint32_t>(octet);
  }
  *host = a;
  return *s == '\0';
}

bool cmos_address_valid(const char* s) {
  uint32_t a;
  return dotted_quad(s, &a);
}

// A mask is a run of ones from the top, then zeros only.
bool cmos_mask_valid(const char* s) {
  uint32_t m;
  if (!dotted_quad(s, &m)) return false;
  const uint32_t hosts = ~m;
  return (hosts & (hosts + 1)) == 0;
}

bool cmos_console_valid(const char* s) {
  long v;
  return decimal(s, -128, 127, v) && *s++ == ' ' && decimal(s, -128, 127, v) && *s == '\0';
}

bool cmos_modem_valid(const char* s) {
  long v;
  return decimal(s, -128, 127, v) && *s == '\0';
}

bool cmos_bootmode_valid(const char* s) {
  long v;
  return *s != '-' && decimal(s, 0, 255, v) && *s == '\0';
}

}  // namespace

CmosFormCheck cmos_form_check(const char* tag) {
  switch (startcfg_cmos_tag_index(tag)) {
    case STARTCFG_CMOS_TAG_CONSOLE:
      return cmos_console_valid;
    case STARTCFG_CMOS_TAG_MGMT_IP:
    case STARTCFG_CMOS_TAG_MGMT_GW:
      return cmos_address_valid;
    case STARTCFG_CMOS_TAG_MGMT_MASK:
      return cmos_mask_valid;
    case STARTCFG_CMOS_TAG_MODEM:
      return cmos_modem_valid;
    case STARTCFG_CMOS_TAG_BOOTMODE:
      return cmos_bootmode_valid;
    default:
      return nullptr;
  }
}

}  // namespace startcfg
