#include "verify.h"

#include <dirent.h>

#include <cstdio>

#include "cli.h"
#include "layout.h"
#include "startup_config.h"

namespace startcfg_tool {

namespace {

// gzip checks the CRC, tar the structure inside; both quietly.
bool archive_sound(const std::string& archive) {
  const std::string line = "gzip -t '" + archive + "' && tar -tzf '" + archive + "' > /dev/null";
  return sysmgr_system_cmd(line.c_str(), nullptr, nullptr, nullptr) == 0;
}

bool has_entries(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

CategoryState check(uint32_t slot, uint16_t vdc, const std::string& category) {
  const std::string dir = slot_root(slot, vdc) + "/" + category;
  const std::string archive = dir + "/" + category + "_cfg.tar.gz";
  if (!is_dir(dir)) return {vdc, category, "missing", false, dir, false, ""};
  if (exists(archive)) {
    const bool sound = archive_sound(archive);
    return {vdc, category, sound ? "archive ok" : "archive damaged", sound, archive, true, ""};
  }
  // Boot is always kept uncompressed; other categories may be (an
  // uncompressed save), or have nothing to archive.
  return {vdc, category, category == "boot" ? "uncompressed" : "no archive", true, dir, has_entries(dir), ""};
}

}  // namespace

SlotReport verify_slot(uint32_t slot) {
  SlotReport r;
  r.slot = slot;
  r.label = label_time(slot, 1).has_value();
  r.ok = r.label;
  for (uint16_t vdc : known_vdcs()) {
    if (vdc != 1 && !is_dir(slot_root(slot, vdc))) continue;
    for (const char* c : kCategories) {
      r.categories.push_back(check(slot, vdc, c));
      r.ok = r.ok && r.categories.back().ok;
    }
  }
  return r;
}

void print_report(const SlotReport& r) {
  std::printf("slot %u: %s\n", r.slot, r.ok ? "sound" : "DAMAGED");
  std::printf("  label of vdc 1: %s\n", r.label ? "present" : "MISSING");
  for (const auto& c : r.categories)
    std::printf("  vdc %-3u %-9s %s\n", c.vdc, c.category.c_str(), c.ok ? c.state.c_str() : ("** " + c.state).c_str());
}

Verdict judge(const SlotReport& r, uint16_t vdc) {
  if (!r.label) {
    // A slot nothing was ever written to (a new switch) is empty.
    bool stored = false;
    for (const auto& c : r.categories) stored = stored || c.holds;
    if (!stored) return {Health::kEmpty, "", "", ""};
    const std::string label = slot_root(r.slot, 1) + "/cfglabel.sysmgr";
    return {Health::kDamaged, label + " is missing", label, ""};
  }
  bool holds = false;
  for (const auto& c : r.categories) {
    if (vdc != 0 && c.vdc != vdc) continue;
    if (!c.ok)
      return {Health::kDamaged, c.path + (c.state == "missing" ? " is missing" : " is damaged"), c.path, c.member};
    holds = holds || c.holds;
  }
  return {holds ? Health::kSound : Health::kEmpty, ""};
}

}  // namespace startcfg_tool
