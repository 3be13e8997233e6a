// The tool's verify of a slot holding 16 VDCs: every archive read once with
// zlib in the tool (verify_slot), against the check it replaced, one
// `gzip -t F && tar -tzf F > /dev/null` shell line per archive through the
// library's runner.  Exits 1 when the one-pass verify is not at least 3
// times faster.
//
//   make bench      (runs this inside a simulated switch with 16 VDCs)
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "startup_config.h"
#include "verify.h"

using bench::now_ms;
using bench::median;
namespace {

constexpr int kRuns = 5;
constexpr double kSpeedupGoal = 3.0;  // the old check's time over the new one's
constexpr const char* kCategories[] = {"log", "bin", "linux", "boot", "ascii", "debug", "licenses", "no-erase", "dme"};

[[noreturn]] void die(const std::string& what) { bench::die("verify_bench", what); }

// Fixed seed: every run builds the same bytes.
uint32_t next() {
  static uint64_t s = 0x9E3779B97F4A7C15u;
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return static_cast<uint32_t>(s >> 16);
}

// Configuration text that compresses about as a running configuration does.
std::string config(std::size_t bytes) {
  std::string s;
  char line[160];
  while (s.size() < bytes) {
    std::snprintf(line, sizeof line, "interface Ethernet%u/%u\n  description link-%u\n  switchport access vlan %u\n",
                  next() % 64, next() % 48, next() % 4096, next() % 4096);
    s += line;
  }
  s.resize(bytes);
  return s;
}

std::string binary(std::size_t bytes) {
  std::string s(bytes, '\0');
  for (std::size_t i = 0; i < bytes / 2; ++i) s[i] = static_cast<char>(next());
  return s;
}

std::size_t g_bytes = 0;

void write_file(const std::string& path, const std::string& data) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0)
    die("cannot write " + path);
  g_bytes += data.size();
}

// The save/load benchmark's VDC in small: about 5 MiB of staging with many
// small files (logs, configuration pieces) and a few large ones.
void build_vdc(uint16_t vdc) {
  const std::string root = startcfg_get_ramfs_path(vdc);
  const auto dir = [&](const char* c) { return root + "/" + c + "/"; };
  write_file(dir("ascii") + "running-config", config(900 << 10));
  for (int i = 0; i < 20; ++i) write_file(dir("ascii") + "cfg-" + std::to_string(i) + ".conf", config(5 << 10));
  for (int i = 0; i < 50; ++i) write_file(dir("bin") + "table-" + std::to_string(i) + ".bin", binary((2 << 20) / 50));
  for (int i = 0; i < 100; ++i) write_file(dir("log") + "messages." + std::to_string(i), config(10 << 10));
  write_file(dir("linux") + "linux_files.tar", config(512 << 10) + binary(512 << 10));
  for (const char* f : {"boot-vars", "kickstart.conf"}) write_file(dir("boot") + f, config(4 << 10));
  for (int i = 0; i < 5; ++i) write_file(dir("debug") + "trace-" + std::to_string(i), config(16 << 10));
  for (int i = 0; i < 4; ++i) write_file(dir("licenses") + "feature-" + std::to_string(i) + ".lic", config(2 << 10));
  for (const char* f : {"serial", "inventory"}) write_file(dir("no-erase") + f, config(4 << 10));
  for (int i = 0; i < 8; ++i) write_file(dir("dme") + "store-" + std::to_string(i) + ".db", binary(32 << 10));
}

// The category directories of the VDCs beyond the first, in both slots, as
// the slot initialization makes them.
void make_slot_dirs(uint16_t vdcs) {
  if (startcfg_init_all_slots() != 0) die("startcfg_init_all_slots failed");
  for (uint32_t s = 0; s < 2; ++s)
    for (uint16_t n = 2; n <= vdcs; ++n) {
      const std::string root = get_cfg_path(s, n);
      if (mkdir(root.c_str(), 0755) != 0) die("cannot create " + root);
      for (const char* c : kCategories)
        if (mkdir((root + "/" + c).c_str(), 0755) != 0) die("cannot create " + root + "/" + c);
    }
}

// The check verify used to make: gzip, then tar, per archive.
bool old_verify(const std::vector<std::string>& archives) {
  bool sound = true;
  for (const auto& a : archives) {
    const std::string line = "gzip -t '" + a + "' && tar -tzf '" + a + "' > /dev/null";
    sound = sysmgr_system_cmd(line.c_str(), nullptr, nullptr, nullptr) == 0 && sound;
  }
  return sound;
}

}  // namespace

int main() {
  umask(022);
  if (chdir("/") != 0) die("cannot change to /");
  std::FILE* log = std::fopen("/tmp/verify_bench.log", "w");
  if (log == nullptr) die("cannot open the log file");
  startcfg_logfile_set(log);

  if (startcfg_clear_ramfs_cfg(0) != 0) die("startcfg_clear_ramfs_cfg failed");
  uint16_t vdcs = 1;
  while (vdcs < 4096 && access(startcfg_get_ramfs_path(vdcs + 1), F_OK) == 0) ++vdcs;
  for (uint16_t n = 1; n <= vdcs; ++n) build_vdc(n);
  startcfg_ramfs_label_add(0);
  make_slot_dirs(vdcs);
  const uint32_t slot = startcfg_nextcfg_get(0);
  if (startcfg_cp_compressed_cfg_to_flash(slot, 0) != 0) die("the save failed");

  const startcfg_tool::SlotReport report = startcfg_tool::verify_slot(slot);
  if (!report.ok) die("the saved slot does not verify");
  std::vector<std::string> archives;
  for (const auto& c : report.categories)
    if (c.state == "archive ok") archives.push_back(c.path);
  std::size_t archive_bytes = 0;
  for (const auto& a : archives) {
    struct stat st;
    if (stat(a.c_str(), &st) == 0) archive_bytes += static_cast<std::size_t>(st.st_size);
  }
  std::printf("configuration          %u VDCs, %.1f MiB of staging, %zu archives of %.1f MiB in slot %u\n", vdcs,
              g_bytes / 1048576.0, archives.size(), archive_bytes / 1048576.0, slot);
  if (archives.size() < vdcs) die("fewer archives than VDCs");

  // Alternating which goes first, so that drift in the machine's speed
  // hits both; one untimed round of each first.
  if (!old_verify(archives)) die("the old check finds the slot damaged");
  startcfg_tool::verify_slot(slot);
  std::vector<double> old_ms, new_ms;
  for (int r = 0; r < kRuns; ++r) {
    const auto time_old = [&] {
      const double t = now_ms();
      if (!old_verify(archives)) die("the old check finds the slot damaged");
      old_ms.push_back(now_ms() - t);
    };
    if (r % 2) time_old();
    const double t = now_ms();
    if (!startcfg_tool::verify_slot(slot).ok) die("verify finds the slot damaged");
    new_ms.push_back(now_ms() - t);
    if (r % 2 == 0) time_old();
  }
  const double old_median = median(old_ms), new_median = median(new_ms);
  const double speedup = old_median / new_median;
  std::printf("verify of %u VDCs       one pass %7.1f ms  gzip -t && tar -tzf %7.1f ms  speed-up %.1fx\n", vdcs,
              new_median, old_median, speedup);
  const bool met = speedup >= kSpeedupGoal;
  std::printf("speed-up %.1fx (goal: at least %.1fx): %s\n", speedup, kSpeedupGoal, met ? "met" : "MISSED");
  return met ? 0 : 1;
}
