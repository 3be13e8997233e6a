#include "cmos_tags.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cmos_device.h"

namespace startcfg {

char cmos_tag_text_buffer[20];

namespace {

// Getters ignore a failed read: the zero value then gives the zero text.
__attribute__((format(printf, 1, 2))) const char* text(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(cmos_tag_text_buffer, sizeof cmos_tag_text_buffer, fmt, ap);
  va_end(ap);
  return cmos_tag_text_buffer;
}

const char* address_get(int32_t type) {
  uint32_t host = 0;
  startcfg_cmos_access(kCmosRead, type, &host);
  in_addr a{};
  a.s_addr = htonl(host);
  return text("%s", inet_ntoa(a));
}

// Setters write whatever the text parses to (zero where it does not) and
// always succeed: a failed write is not reported.
uint32_t address_set(int32_t type, const char* s) {
  in_addr a{};
  inet_aton(s, &a);
  startcfg_cmos_access(kCmosWrite, type, &a.s_addr);
  return 0;
}

uint32_t byte_set(int32_t type, const char* s) {
  int v = 0;
  std::sscanf(s, "%d", &v);
  unsigned char b = static_cast<unsigned char>(v);
  startcfg_cmos_access(kCmosWrite, type, &b);
  return 0;
}

unsigned char byte_get(int32_t type) {
  unsigned char b = 0;
  startcfg_cmos_access(kCmosRead, type, &b);
  return b;
}

const char* startcfg_cmos_console_get(const char*) {
  signed char v[2] = {0, 0};
  startcfg_cmos_access(kCmosRead, kCmosConsole, v);
  return text("%d %d", v[0], v[1]);
}

uint32_t startcfg_cmos_console_set(const char*, const char* s) {
  int a = 0, b = 0;
  std::sscanf(s, "%d %d", &a, &b);
  unsigned char v[2] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b)};
  startcfg_cmos_access(kCmosWrite, kCmosConsole, v);
  return 0;
}

const char* startcfg_cmos_mgmt_ip_get(const char*) { return address_get(kCmosMgmtIp); }
uint32_t startcfg_cmos_mgmt_ip_set(const char*, const char* s) { return address_set(kCmosMgmtIp, s); }
const char* startcfg_cmos_mgmt_mask_get(const char*) { return address_get(kCmosMgmtMask); }
uint32_t startcfg_cmos_mgmt_mask_set(const char*, const char* s) { return address_set(kCmosMgmtMask, s); }
const char* startcfg_cmos_mgmt_gw_get(const char*) { return address_get(kCmosMgmtGw); }
uint32_t startcfg_cmos_mgmt_gw_set(const char*, const char* s) { return address_set(kCmosMgmtGw, s); }

const char* startcfg_cmos_modem_get(const char*) {
  return text("%d", static_cast<int>(static_cast<signed char>(byte_get(kCmosModem))));
}
uint32_t startcfg_cmos_modem_set(const char*, const char* s) { return byte_set(kCmosModem, s); }

const char* startcfg_cmos_bootmode_get(const char*) { return text("%d", static_cast<int>(byte_get(kCmosBootMode))); }
uint32_t startcfg_cmos_bootmode_set(const char*, const char* s) { return byte_set(kCmosBootMode, s); }

}  // namespace

const startcfg_cmos_tag startcfg_cmos_tag_table[] = {
    {"CONSOLE_TAG", startcfg_cmos_console_get, startcfg_cmos_console_set},
    {"MGMT_IP_TAG", startcfg_cmos_mgmt_ip_get, startcfg_cmos_mgmt_ip_set},
    {"MGMT_MASK_TAG", startcfg_cmos_mgmt_mask_get, startcfg_cmos_mgmt_mask_set},
    {"MGMT_GW_TAG", startcfg_cmos_mgmt_gw_get, startcfg_cmos_mgmt_gw_set},
    {"MODEM_TAG", startcfg_cmos_modem_get, startcfg_cmos_modem_set},
    {"BOOTMODE_TAG", startcfg_cmos_bootmode_get, startcfg_cmos_bootmode_set},
    {nullptr, nullptr, nullptr},
};

const startcfg_cmos_tag* cmos_tag_find(const char* tag) {
  for (const startcfg_cmos_tag* row = startcfg_cmos_tag_table; row->tag != nullptr; ++row)
    if (std::strcmp(row->tag, tag) == 0) return row;
  return nullptr;
}

}  // namespace startcfg
