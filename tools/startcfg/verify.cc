#include "verify.h"

#include <dirent.h>

#include <cstdio>

#include "cli.h"
#include "layout.h"
#include "startup_config.h"
#include "targz.h"

namespace startcfg_tool {

namespace {

// The archive read once: its gzip CRC and length, its tar headers.  A
// damaged one gets the member the fault was found in (none when it lies in
// the header after a member) and the fault, with where it lies.
void read_archive(CategoryState* c) {
  const TarScan scan = scan_targz(c->path);
  c->ok = scan.sound;
  c->state = scan.sound ? "archive ok" : "archive damaged";
  if (scan.sound) return;
  c->member = scan.after ? "" : scan.member;
  c->fault = scan.member.empty() ? scan.error
                                 : (scan.after ? "after member " : "member ") + scan.member + ": " + scan.error;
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
  if (!is_dir(dir)) return {vdc, category, "missing", false, dir, false, "", ""};
  if (exists(archive)) {
    CategoryState c{vdc, category, "", false, archive, true, "", ""};
    read_archive(&c);
    return c;
  }
  // Boot is always kept uncompressed; other categories may be (an
  // uncompressed save), or have nothing to archive.
  return {vdc, category, category == "boot" ? "uncompressed" : "no archive", true, dir, has_entries(dir), "", ""};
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
  for (const auto& c : r.categories) {
    const std::string state = c.ok ? c.state : "** " + c.state + (c.fault.empty() ? "" : " (" + c.fault + ")");
    std::printf("  vdc %-3u %-9s %s\n", c.vdc, c.category.c_str(), state.c_str());
  }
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
      return {Health::kDamaged,
              c.path + (c.state == "missing" ? " is missing"
                        : c.fault.empty()    ? " is damaged"
                                             : " is damaged (" + c.fault + ")"),
              c.path, c.member};
    holds = holds || c.holds;
  }
  return {holds ? Health::kSound : Health::kEmpty, ""};
}

}  // namespace startcfg_tool
