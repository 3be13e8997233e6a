// SPDX-License-Identifier: LGPL-2.1-or-later
#include "slot_view.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "diff_changes.h"
#include "layout.h"
#include "startup_config.h"

namespace startcfg_tool {

namespace {

// Stops at the first entry that is not a real directory. A link counts as a file, and so does an
// entry whose type cannot be read, so a doubtful slot is not taken for empty. A missing root gives
// false.
bool holds_a_file(const std::string& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code e2;
    if (!it->is_directory(e2) || it->is_symlink(e2)) return true;
  }
  return false;
}

// Tests the directory, then the archive, then the form the category is saved in. For bin the
// archive is bin/bin_cfg.tar.gz; when there is none, path falls back to the directory, which is
// where a fault would then be marked.
CategoryView look(uint32_t slot, uint16_t vdc, const std::string& category) {
  const std::string dir = slot_root(slot, vdc) + "/" + category;
  const std::string archive = dir + "/" + category + STARTCFG_ARCHIVE_SUFFIX;
  if (!is_dir(dir)) return {vdc, category, "missing", dir, dir};
  if (exists(archive)) return {vdc, category, "archive", archive, dir};
  // Boot is always kept uncompressed: a save copies it.
  return {vdc, category, save_form(category) == STARTCFG_SAVE_COPY ? "uncompressed" : "no archive", dir, dir};
}

// print_view compares this with the library's fault path as text, so it must be spelled the same
// way.
std::string file_path(uint32_t slot, const FileReport& f) {
  return slot_root(slot, f.vdc) + "/" + f.category + "/" + f.name;
}

}  // namespace

bool fault_in(const SlotView& v, const CategoryView& c) {
  if (v.sound() || v.check.path.empty()) return false;
  // The added slash keeps the match to whole names: a fault under ".../bin/" belongs to bin, one
  // under ".../bin2/" does not.
  return v.check.path == c.path || v.check.path == c.dir || v.check.path.rfind(c.dir + "/", 0) == 0;
}

const char* SlotView::health() const { return sound() ? "sound" : empty() ? "empty" : "damaged"; }

// The pointers lead into files, so they hold only while this view lives and files is not changed.
std::vector<const FileReport*> SlotView::unmatched() const {
  std::vector<const FileReport*> out;
  for (const auto& f : files)
    if (f.state != STARTCFG_FILE_MATCHES) out.push_back(&f);
  return out;
}

// Gathers what the disk shows first and the library's report second. The label and holds_file come
// from VDC 1's root alone, and empty() weighs them against the report.
SlotView view_slot(uint32_t slot) {
  SlotView v;
  v.slot = slot;
  v.label = label_time(slot, 1).has_value();
  v.holds_file = holds_a_file(slot_root(slot, 1));
  for (uint16_t vdc : known_vdcs()) {
    // A missing tree of VDC 1 is not recorded here; its categories then each show as "missing".
    if (vdc != 1 && !is_dir(slot_root(slot, vdc))) {
      v.missing_trees.push_back(vdc);
      continue;
    }
    for (const char* c : kCategories) v.categories.push_back(look(slot, vdc, c));
  }
  SlotReport r = report_slot(slot, 0);
  v.check = std::move(r.check);
  v.holds = r.holds;
  // Taken before files is moved out of the report, which may be left empty by the move.
  v.matching = r.matching();
  v.files = std::move(r.files);
  return v;
}

void set_health(JsonValue& o, const SlotView& v) {
  const bool damaged = !v.sound() && !v.empty();
  o.set("health", JsonValue::string(v.health()));
  // An empty slot is unsound for the library, yet its path and fault are written as null, as for a
  // sound one.
  o.set("damaged_path", damaged ? JsonValue::string(v.check.path) : JsonValue::null());
  o.set("damaged_member", JsonValue::null());
  o.set("fault", damaged ? JsonValue::string(v.check.fault) : JsonValue::null());
  o.set("holds", JsonValue::string(holds_name(v.holds)));
}

JsonValue file_json(const FileReport& f) {
  JsonValue o = JsonValue::object();
  o.set("vdc", JsonValue::number(f.vdc));
  o.set("category", JsonValue::string(f.category));
  o.set("name", JsonValue::string(f.name));
  o.set("state", JsonValue::string(file_state_name(f.state)));
  return o;
}

std::string file_words(const FileReport& f) {
  return "vdc " + std::to_string(f.vdc) + " " + diffs::quoted(f.category + "/" + f.name);
}

// With five files and most = 3, three are named and ", and 2 more" follows; no files give an empty
// string.
std::string unmatched_words(const std::vector<const FileReport*>& files, std::size_t most) {
  std::string out;
  for (std::size_t i = 0; i < files.size() && i < most; ++i)
    out += (i ? ", " : "") + file_words(*files[i]) + " (" + file_state_name(files[i]->state) + ")";
  if (files.size() > most) out += ", and " + std::to_string(files.size() - most) + " more";
  return out;
}

void print_view(const SlotView& v) {
  // The path the library names as the first fault is marked where it is
  // listed; a fault listed nowhere gets a line of its own.
  bool marked = v.sound();
  // Returns the text unchanged unless path is the faulty one, and then sets marked, which stops
  // the closing fault line.
  auto mark = [&](const std::string& path, const std::string& text) {
    if (v.sound() || path != v.check.path) return text;
    marked = true;
    // Relies on the fault starting with the path and two more characters, ": ", which are cut
    // since the path is already on the line.
    return "** " + text + ": " + v.check.fault.substr(path.size() + 2);
  };
  std::printf("slot %u: %s\n", v.slot, v.sound() ? "sound" : v.empty() ? "EMPTY" : "DAMAGED");
  std::printf("  holds: %s\n", holds_text(v.holds));
  std::printf("  label of vdc 1: %s\n",
              mark(slot_root(v.slot, 1) + "/" STARTCFG_LABEL_FILE, v.label ? "present" : "MISSING").c_str());
  if (v.recorded()) {
    // Only what differs from the record, and a count of the rest: a big
    // slot's report stays a few lines.
    for (const FileReport* f : v.unmatched())
      std::printf("  vdc %-3u %s  %s\n", f->vdc, diffs::quoted(f->category + "/" + f->name).c_str(),
                  mark(file_path(v.slot, *f), file_state_name(f->state)).c_str());
    // The suffix carries the verb: "1 file matches the record", "2 files match the record".
    std::printf("  %zu file%s the record\n", v.matching, v.matching == 1 ? " matches" : "s match");
  } else {
    for (const auto& c : v.categories)
      std::printf("  vdc %-3u %-9s %s\n", c.vdc, c.category.c_str(), mark(c.path, c.state).c_str());
    for (uint16_t vdc : v.missing_trees)
      std::printf("  vdc %-3u %s\n", vdc, mark(slot_root(v.slot, vdc), "tree missing").c_str());
  }
  // An empty slot's fault is not printed, since EMPTY in the heading already says it.
  if (!marked && !v.empty()) std::printf("  ** %s\n", v.check.fault.c_str());
}

}  // namespace startcfg_tool
