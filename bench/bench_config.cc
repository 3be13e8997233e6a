// SPDX-License-Identifier: LGPL-2.1-or-later
#include "bench_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "bench_clock.h"
#include "startup_config.h"

namespace bench {

namespace {

constexpr const char* kCategories[] = {"log", "bin", "linux", "boot", "ascii", "debug", "licenses", "no-erase", "dme"};

// Fixed seed: every run builds the same bytes.
class Content {
 public:
  uint32_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return static_cast<uint32_t>(s_ >> 16);
  }
  // Configuration text: few distinct words, varying numbers, so it
  // compresses about as well as a real running configuration.
  std::string config(std::size_t bytes) {
    std::string s;
    char line[256];
    while (s.size() < bytes) {
      config_line(line, sizeof line);
      s += line;
    }
    s.resize(bytes);
    return s;
  }
  std::string log(std::size_t bytes) {
    std::string s;
    char line[256], event[160];
    while (s.size() < bytes) {
      log_event(event, sizeof event);
      // Drawn last to first, as config_line() draws.
      const uint32_t second = next() % 60, minute = next() % 60, hour = next() % 24, day = 1 + next() % 28;
      std::snprintf(line, sizeof line, "2026 Dec %02u %02u:%02u:%02u switch %%%s\n", day, hour, minute, second, event);
      s += line;
    }
    s.resize(bytes);
    return s;
  }
  std::string random(std::size_t bytes) {
    std::string s(bytes, '\0');
    for (char& c : s) c = static_cast<char>(next());
    return s;
  }
  // A binary file: a random half (hashes, keys) and a table half.
  std::string binary(std::size_t bytes) {
    std::string s = random(bytes / 2);
    while (s.size() < bytes) {
      const uint32_t v = next() % 256;
      s.append(reinterpret_cast<const char*>(&v), sizeof v);
      s.append(12, '\0');
    }
    s.resize(bytes);
    return s;
  }

 private:
  // A line's numbers are drawn last to first and its form after them, the
  // order in which GCC drew them as a call's arguments: the configuration
  // keeps the bytes its earlier figures were measured on.
  void config_line(char* line, std::size_t size) {
    const uint32_t d = next() % 4096, c = next() % 4096, b = next() % 48, a = next() % 64;
    switch (next() % 5) {
      case 0:
        std::snprintf(line, size,
                      "interface Ethernet%u/%u\n  description link-%u\n  switchport access vlan %u\n  no shutdown\n", a,
                      b, c, d);
        break;
      case 1:
        std::snprintf(line, size, "vlan %u\n  name vlan-%u-%u\n  state active %u\n", a, b, c, d);
        break;
      case 2:
        std::snprintf(line, size, "ip route 10.%u.%u.0/24 10.0.0.%u\n", a, b, c);
        break;
      case 3:
        std::snprintf(line, size, "snmp-server user admin%u network-admin auth md5 0x%08x%08x priv 0x%08x\n", a, b, c,
                      d);
        break;
      default:
        std::snprintf(line, size, "router ospf %u\n  router-id 10.%u.%u.%u\n", a, b, c, d);
        break;
    }
  }
  void log_event(char* event, std::size_t size) {
    const uint32_t port = next() % 48;
    switch (next() % 4) {
      case 0:
        std::snprintf(event, size, "ETHPORT-5-IF_UP: Interface Ethernet1/%u is up in mode access", port);
        break;
      case 1:
        std::snprintf(event, size, "ETHPORT-5-IF_DOWN_LINK_FAILURE: Interface Ethernet1/%u is down", port);
        break;
      case 2:
        std::snprintf(event, size, "VSHD-5-VSHD_SYSLOG_CONFIG_I: Configured from vty by admin on 10.0.%u.1", port);
        break;
      default:
        std::snprintf(event, size, "SYSMGR-STANDBY-5-SUBPROC_TERMINATED: process %u exited", port);
        break;
    }
  }

  uint64_t s_ = 0x9E3779B97F4A7C15u;
};

void write_counted(const std::string& path, const std::string& data, std::size_t* bytes) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0)
    die("cannot write " + path);
  *bytes += data.size();
}

}  // namespace

// About 5 MiB of staging per VDC: 1 MiB ascii, 2 MiB bin, 1 MiB of logs,
// the 1 MiB Linux files archive, and a little of everything else.
std::size_t build_vdc(uint16_t vdc) {
  // Every VDC gets the same bytes, so that each one is the same work.
  Content g;
  std::size_t bytes = 0;
  const auto write_file = [&](const std::string& path, const std::string& data) { write_counted(path, data, &bytes); };
  const std::string root = startcfg_get_ramfs_path(vdc);
  const auto dir = [&](const char* c) { return root + "/" + c + "/"; };
  write_file(dir("ascii") + "running-config", g.config(900 << 10));
  for (int i = 0; i < 20; ++i) write_file(dir("ascii") + "cfg-" + std::to_string(i) + ".conf", g.config(5 << 10));
  write_file(dir("ascii") + "srg.sro", "7.0(3)I7(1)\nbuilt-by: bench\n" + g.config(2 << 10));
  for (int i = 0; i < 50; ++i) write_file(dir("bin") + "table-" + std::to_string(i) + ".bin", g.binary((2 << 20) / 50));
  for (int i = 0; i < 100; ++i) write_file(dir("log") + "messages." + std::to_string(i), g.log(10 << 10));
  write_file(dir("linux") + "linux_files.tar", g.config(512 << 10) + g.random(512 << 10));
  for (const char* f : {"boot-vars", "kickstart.conf", "system.conf"}) write_file(dir("boot") + f, g.config(4 << 10));
  for (int i = 0; i < 5; ++i) write_file(dir("debug") + "trace-" + std::to_string(i), g.log(16 << 10));
  for (int i = 0; i < 4; ++i) write_file(dir("licenses") + "feature-" + std::to_string(i) + ".lic", g.config(2 << 10));
  for (const char* f : {"serial", "mac-pool", "inventory"}) write_file(dir("no-erase") + f, g.config(4 << 10));
  for (int i = 0; i < 8; ++i) write_file(dir("dme") + "store-" + std::to_string(i) + ".db", g.binary(32 << 10));
  if (vdc == 1) write_file(dir("dme") + "shmetafiles.hash", g.config(4 << 10));
  return bytes;
}

// The library creates the category directories of VDC 1 only; the others
// are made here as its slot initialization would make them.
void make_slot_dirs(uint16_t vdcs) {
  if (startcfg_init_all_slots() != 0) die("startcfg_init_all_slots failed");
  for (uint32_t s = 0; s < 2; ++s) {
    for (uint16_t n = 2; n <= vdcs; ++n) {
      const std::string root = get_cfg_path(s, n);
      if (mkdir(root.c_str(), 0755) != 0) die("cannot create " + root);
      for (const char* c : kCategories)
        if (mkdir((root + "/" + c).c_str(), 0755) != 0) die("cannot create " + root + "/" + c);
    }
  }
}

Configuration build_configuration() {
  // The staging clear makes the trees of exactly the switch's VDCs.
  if (startcfg_clear_ramfs_cfg(0) != 0) die("startcfg_clear_ramfs_cfg failed");
  Configuration c{1, 0};
  while (c.vdcs < 4096 && access(startcfg_get_ramfs_path(c.vdcs + 1), F_OK) == 0) ++c.vdcs;
  for (uint16_t n = 1; n <= c.vdcs; ++n) c.staging_bytes += build_vdc(n);
  startcfg_ramfs_label_add(0);
  make_slot_dirs(c.vdcs);
  return c;
}

}  // namespace bench
