// SPDX-License-Identifier: LGPL-2.1-or-later
#include "diff_changes.h"

#include <cstdio>

#include "cli.h"
#include "json_out.h"
#include "slot_view.h"

namespace startcfg_tool::diffs {

namespace {

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::kFile:
      return "file";
    case Kind::kDir:
      return "directory";
    case Kind::kLink:
      return "symlink";
    default:
      return "other";
  }
}

// At least four digits, so 0644 prints as "0644" and a set-user-ID 04755 as "4755".
std::string octal(uint32_t mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", mode);
  return buf;
}

// Entries of different kinds differ in "type" alone, because size, hash and link mean something
// only within one kind. A directory can differ only in its mode, and a symlink only in its target:
// its mode is left out. An empty answer means the two are equal.
std::vector<std::string> differences(const Entry& a, const Entry& b) {
  if (a.kind != b.kind) return {"type"};
  std::vector<std::string> what;
  if (a.kind == Kind::kFile && (a.size != b.size || a.hash != b.hash)) what.push_back("content");
  if (a.kind == Kind::kLink && a.link != b.link) what.push_back("link");
  if (a.kind != Kind::kLink && a.mode != b.mode) what.push_back("mode");
  return what;
}

// Needs both sides, so it is for M changes only. The slot's value stands first, as the one a save
// would replace: a file with new data and tighter bits gives "content, mode 0644 -> 0600".
// "content" has no values to show and stays as it is.
std::string detail(const Change& c) {
  std::string out;
  for (const auto& w : c.what) {
    std::string piece = w;
    if (w == "type") piece = std::string(kind_name(c.slot->kind)) + " -> " + kind_name(c.staging->kind);
    if (w == "mode") piece = "mode " + octal(c.slot->mode) + " -> " + octal(c.staging->mode);
    if (w == "link") piece = "link " + quoted(c.slot->link) + " -> " + quoted(c.staging->link);
    out += (out.empty() ? "" : ", ") + piece;
  }
  return out;
}

// The four keys are present for every entry, with null where one does not apply. The mode is a
// plain JSON number, so 0644 appears as 420.
JsonValue entry_json(const Entry* e) {
  if (e == nullptr) return JsonValue::null();
  JsonValue o = JsonValue::object();
  o.set("type", JsonValue::string(kind_name(e->kind)));
  o.set("mode", e->kind == Kind::kLink ? JsonValue::null() : JsonValue::number(e->mode));
  o.set("size", e->kind == Kind::kFile ? JsonValue::number(static_cast<int64_t>(e->size)) : JsonValue::null());
  o.set("link", e->kind == Kind::kLink ? JsonValue::string(e->link) : JsonValue::null());
  return o;
}

// The changes of one category: both sides walked in name order.
void compare_category(const CategorySides& cat, std::vector<Change>& changes) {
  // A merge of two sorted lists, which relies on both trees running in ascending order of names.
  // With a and c in staging, b and c in the slot, it gives A for a, D for b, and compares the two
  // c.
  auto a = cat.saved.begin();
  auto b = cat.stored.begin();
  while (a != cat.saved.end() || b != cat.stored.end()) {
    Change ch{' ', cat.vdc, cat.name, "", {}, nullptr, nullptr};
    // The end tests come before the names are compared, since an iterator at the end must not be
    // read. Once one side is used up, the rest of the other is all A or all D.
    if (b == cat.stored.end() || (a != cat.saved.end() && a->first < b->first)) {
      ch.letter = 'A';
      ch.name = a->first;
      ch.staging = &a->second;
      ++a;
    } else if (a == cat.saved.end() || b->first < a->first) {
      ch.letter = 'D';
      ch.name = b->first;
      ch.slot = &b->second;
      ++b;
    } else {
      ch.what = differences(a->second, b->second);
      ch.letter = 'M';
      ch.name = a->first;
      ch.staging = &a->second;
      ch.slot = &b->second;
      ++a;
      ++b;
      // Equal entries are no change. Both iterators have moved on by now; skipping before that
      // would loop forever.
      if (ch.what.empty()) continue;
    }
    changes.push_back(std::move(ch));
  }
}

struct Counts {
  int added = 0, changed = 0, removed = 0;
};

Counts count(const std::vector<Change>& changes) {
  Counts n;
  // The conditional picks the counter itself, not a copy, so the ++ raises the right field. Any
  // letter but A and M counts as removed.
  for (const auto& c : changes) (c.letter == 'A' ? n.added : c.letter == 'M' ? n.changed : n.removed)++;
  return n;
}

}  // namespace

std::string quoted(const std::string& s) {
  bool plain = true;
  // The bytes are taken as unsigned: with a signed char, those from 0x80 up would be negative and
  // pass for control characters. As it is, UTF-8 names stay plain.
  for (unsigned char c : s) plain = plain && c >= 0x20 && c != 0x7f && c != '"' && c != '\\';
  if (plain) return s;
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Control characters without a short escape get three octal digits, so a digit that
        // follows in the name cannot be read as part of the escape: byte 0x1b becomes \033.
        if (c < 0x20 || c == 0x7f) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\%03o", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::vector<Change> compare(const std::vector<CategorySides>& cats) {
  std::vector<Change> changes;
  for (const auto& cat : cats) compare_category(cat, changes);
  return changes;
}

void print_changes_json(const Compared& what, const std::vector<Change>& changes, const SlotReport* slot) {
  const Counts n = count(changes);
  JsonValue out = JsonValue::object();
  out.set("slot", what.slot >= 0 ? JsonValue::number(what.slot) : JsonValue::null());
  out.set("vdc", JsonValue::number(what.vdc));
  JsonValue list = JsonValue::array();
  for (const auto& c : changes) {
    JsonValue o = JsonValue::object();
    o.set("change", JsonValue::string(std::string(1, c.letter)));
    o.set("vdc", JsonValue::number(c.vdc));
    o.set("category", JsonValue::string(c.category));
    o.set("name", JsonValue::string(c.name));
    JsonValue kinds = JsonValue::array();
    for (const auto& w : c.what) kinds.push(JsonValue::string(w));
    o.set("what", std::move(kinds));
    o.set("staging", entry_json(c.staging));
    o.set("slot", entry_json(c.slot));
    list.push(std::move(o));
  }
  out.set("changes", std::move(list));
  out.set("added", JsonValue::number(n.added));
  out.set("changed", JsonValue::number(n.changed));
  out.set("removed", JsonValue::number(n.removed));
  out.set("slot_holds", slot != nullptr ? JsonValue::string(holds_name(slot->holds)) : JsonValue::null());
  // Without a slot the array is empty rather than null. Ignored files are listed here too, though
  // the note diff writes to standard error leaves them out.
  JsonValue unmatched = JsonValue::array();
  if (slot != nullptr)
    for (const auto& f : slot->files)
      if (f.state != STARTCFG_FILE_MATCHES) unmatched.push(file_json(f));
  out.set("slot_unmatched", std::move(unmatched));
  print_json(out);
}

void print_changes(const Compared& what, const std::vector<Change>& changes) {
  for (const auto& c : changes) {
    // An A has only the staging side and a D only the slot side. For an M the staging side decides
    // on the final slash, so a file that became a directory is shown with one.
    const Entry* e = c.staging != nullptr ? c.staging : c.slot;
    std::string line = std::string(1, c.letter) + "  vdc " + std::to_string(c.vdc) + " " +
                       quoted(c.category + "/" + c.name + (e->kind == Kind::kDir ? "/" : ""));
    if (c.letter == 'M') line += "  (" + detail(c) + ")";
    std::printf("%s\n", line.c_str());
  }
  const Counts n = count(changes);
  // The changes go out through printf but the totals through summary, also when there are no
  // changes.
  const std::string against = what.slot >= 0 ? "slot " + std::to_string(what.slot) : "no slot";
  if (changes.empty())
    summary("no differences: staging (vdc %s) against %s", vdc_name(what.vdc).c_str(), against.c_str());
  else
    summary("%d added, %d changed, %d removed: staging (vdc %s) against %s", n.added, n.changed, n.removed,
            vdc_name(what.vdc).c_str(), against.c_str());
}

}  // namespace startcfg_tool::diffs
