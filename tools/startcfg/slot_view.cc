/*
 * Gathers what one slot holds into a SlotView and renders it as text or JSON. view_slot reads the
 * label, looks for files, walks the categories of the known VDCs and then asks for the library's
 * check. print_view and set_health work from that view alone, so both describe the same reading of
 * the disk.
 */
#include "slot_view.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "layout.h"
#include "startup_config.h"

namespace startcfg_tool {

namespace {

bool holds_a_file(const std::string& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The first entry that is not a real directory settles it; a link counts even when it points to
  // a directory.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code e2;
    if (!it->is_directory(e2) || it->is_symlink(e2)) return true;
  }
  return false;
}

CategoryView look(uint32_t slot, uint16_t vdc, const std::string& category) {
  const std::string dir = slot_root(slot, vdc) + "/" + category;
  const std::string archive = dir + "/" + category + STARTCFG_ARCHIVE_SUFFIX;
  // The order matters: a missing directory is reported before its archive is looked for, and an
  // archive that exists wins over the category's save form.
  if (!is_dir(dir)) return {vdc, category, "missing", dir};
  if (exists(archive)) return {vdc, category, "archive", archive};
  // Boot is always kept uncompressed: a save copies it.
  return {vdc, category, save_form(category) == STARTCFG_SAVE_COPY ? "uncompressed" : "no archive", dir};
}

}  // namespace

const char* SlotView::health() const { return sound() ? "sound" : empty() ? "empty" : "damaged"; }

SlotView view_slot(uint32_t slot) {
  SlotView v;
  v.slot = slot;
  v.label = label_time(slot, 1).has_value();
  v.holds_file = holds_a_file(slot_root(slot, 1));
  for (uint16_t vdc : known_vdcs()) {
    // VDC 1 never enters missing_trees; without a tree its categories are listed as "missing".
    if (vdc != 1 && !is_dir(slot_root(slot, vdc))) {
      v.missing_trees.push_back(vdc);
      continue;
    }
    for (const char* c : kCategories) v.categories.push_back(look(slot, vdc, c));
  }
  v.check = check_slot(slot, 0);
  return v;
}

void set_health(JsonValue& o, const SlotView& v) {
  // An empty slot also fails the check, but its path and fault are given as null.
  const bool damaged = !v.sound() && !v.empty();
  o.set("health", JsonValue::string(v.health()));
  o.set("damaged_path", damaged ? JsonValue::string(v.check.path) : JsonValue::null());
  o.set("damaged_member", JsonValue::null());
  o.set("fault", damaged ? JsonValue::string(v.check.fault) : JsonValue::null());
}

void print_view(const SlotView& v) {
  // The path the library names as the first fault is marked where it is
  // listed.
  auto mark = [&](const std::string& path, const std::string& text) {
    // The fault reads "PATH: WHY", so dropping the path and two characters leaves the reason: for
    // "/a/b: gone", substr(4 + 2) gives "gone".
    return !v.sound() && path == v.check.path ? "** " + text + ": " + v.check.fault.substr(path.size() + 2) : text;
  };
  std::printf("slot %u: %s\n", v.slot, v.sound() ? "sound" : v.empty() ? "EMPTY" : "DAMAGED");
  std::printf("  label of vdc 1: %s\n",
              mark(slot_root(v.slot, 1) + "/" STARTCFG_LABEL_FILE, v.label ? "present" : "MISSING").c_str());
  for (const auto& c : v.categories)
    std::printf("  vdc %-3u %-9s %s\n", c.vdc, c.category.c_str(), mark(c.path, c.state).c_str());
  for (uint16_t vdc : v.missing_trees)
    std::printf("  vdc %-3u %s\n", vdc, mark(slot_root(v.slot, vdc), "tree missing").c_str());
}

}  // namespace startcfg_tool
