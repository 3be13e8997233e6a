// SPDX-License-Identifier: LGPL-2.1-or-later
// diff: what a save would change in a slot, file by file.  Each side is
// read in the form a load would bring back: the staging side as a save
// would store it, the slot side as it stores it now.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "diff_changes.h"
#include "diff_tree.h"
#include "layout.h"
#include "library_log.h"
#include "slot_view.h"
#include "startup_config.h"

namespace startcfg_tool {

namespace {

using diffs::CategorySides;
using diffs::Change;
using diffs::Compared;

// The number is stated in the exit status text of kDiff, and the two have to agree.
constexpr int kExitDiffers = 1;
// The files that do not match the slot's record named on standard error;
// the rest are counted.
constexpr std::size_t kNamedFiles = 5;

struct DiffOptions {
  Compared what;  // the slot given, or the current one
  bool json;
};

// All options are asked for before args.done() ends the reading. The current slot is looked up
// only when --slot is not given, and a negative result is kept as "no slot", which the rest of
// diff tests with slot < 0 or slot >= 0.
DiffOptions read_options(Args& args) {
  uint32_t slot_arg = 0;
  const bool slot_given = args.number("--slot", 1, slot_arg);
  const uint16_t vdc = vdc_option(args);
  const bool json = args.flag("--json");
  args.done();
  const int32_t slot = slot_given ? static_cast<int32_t>(slot_arg) : startcfg_currcfg_get(1);
  return {{slot, vdc}, json};
}

// Both sides of every category of the VDCs compared: those whose staging
// or slot tree exists (VDC 1 always).  Throws the Failure of a side that
// cannot be read.
std::vector<CategorySides> read_sides(const Compared& what) {
  std::vector<CategorySides> cats;
  for (uint16_t n : known_vdcs()) {
    if (what.vdc != 0 && n != what.vdc) continue;
    const std::string staging = staging_root(n);
    // An empty path stands for "no slot". The slot trees then stay empty, and compare reports each
    // staging entry as added.
    const std::string stored = what.slot >= 0 ? slot_root(static_cast<uint32_t>(what.slot), n) : "";
    // One existing side is enough: a VDC found only in the slot is kept, and its entries come out
    // as removed. VDC 1 passes even with neither directory, which leaves its reading to saved_form
    // and slot_form.
    if (n != 1 && !is_dir(staging) && (stored.empty() || !is_dir(stored))) continue;
    // The order of known_vdcs and kCategories becomes the order of the output, as compare does not
    // sort the categories again.
    for (const char* c : kCategories) {
      CategorySides cat{n, c, diffs::saved_form(staging + "/" + c, c), {}};
      if (!stored.empty()) cat.stored = diffs::slot_form(stored + "/" + c, c);
      cats.push_back(std::move(cat));
    }
  }
  return cats;
}

// What the library's report says of the slot compared, when it is not
// the whole configuration its save wrote; empty when it is.  The slot
// side is read as the slot holds it now either way.
std::string record_note(uint32_t slot, const SlotReport& r) {
  const std::string s = "diff: slot " + std::to_string(slot);
  // Anything but a recorded slot is described by holds_text. The verification fault is added only
  // for an unrecorded one, since its archives are then all there is to judge by.
  if (r.holds != STARTCFG_SLOT_RECORDED) {
    std::string note = s + ": " + holds_text(r.holds);
    if (r.holds == STARTCFG_SLOT_UNRECORDED && !r.check.sound()) note += "; it fails verification: " + r.check.fault;
    return note;
  }
  // An empty note tells diff to print nothing on standard error about the slot.
  if (r.check.sound()) return "";
  // The pointers lead into `r`, which outlives this list. Ignored files are left out, so they do
  // not by themselves make the slot look different from its record.
  std::vector<const FileReport*> unmatched;
  for (const auto& f : r.files)
    if (f.state != STARTCFG_FILE_MATCHES && f.state != STARTCFG_FILE_IGNORED) unmatched.push_back(&f);
  // The check can fail with no file to name; its own fault text then takes the place of the list.
  if (unmatched.empty()) return s + " fails verification: " + r.check.fault;
  return s + " does not match the record of its save: " + unmatched_words(unmatched, kNamedFiles) +
         "; 'startcfg verify " + std::to_string(slot) + "' tells more";
}

// The steps run in a fixed order: options, the library's report on the slot, both sides read into
// memory, the comparison, the output. Nothing reaches standard output until both sides have been
// read, so a failure leaves no partial list there.
int diff(Args& args) {
  const DiffOptions o = read_options(args);
  // With --json this line is left out, because the object itself says so with a null "slot".
  if (o.what.slot < 0 && !o.json) std::fprintf(stderr, "diff: no current slot: everything in staging is added\n");
  // Stays in its initial state when there is no slot. The uses below test the slot first, so it is
  // not mistaken for a real report.
  SlotReport report;
  if (o.what.slot >= 0) report = report_slot(static_cast<uint32_t>(o.what.slot), o.what.vdc);
  // Worked out here but printed only after the changes. When a side cannot be read, the function
  // returns before that and the failure's line stands alone.
  const std::string note = o.what.slot >= 0 ? record_note(static_cast<uint32_t>(o.what.slot), report) : "";
  // Declared outside the try block because the changes point into these trees until the output is
  // done. Growing or clearing the vector after compare would leave those pointers dangling.
  std::vector<CategorySides> cats;
  try {
    cats = read_sides(o.what);
  } catch (const diffs::Failure& f) {
    // One line: it names the archive, and verify the rest.
    error_line("%s\n", f.line.c_str());
    // The code comes from where the failure was thrown: a damaged archive carries kExitDamaged,
    // which keeps it apart from the 1 for differences.
    return f.code;
  }
  const std::vector<Change> changes = diffs::compare(cats);
  if (o.json)
    diffs::print_changes_json(o.what, changes, o.what.slot >= 0 ? &report : nullptr);
  else
    diffs::print_changes(o.what, changes);
  // Standard output is flushed first so that the note follows the changes when both streams go to
  // the same terminal or file.
  flush_output(stdout);
  if (!note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
  // Only the changes decide the status. A slot that does not match its record still gives success
  // when staging and slot are equal, with the note as the only sign.
  return changes.empty() ? kExitOk : kExitDiffers;
}

}  // namespace

// The values are given by position, so their order has to follow the fields of Command. The usage
// is wrapped by wrap_usage, but the help text is printed as it stands and needs its own line
// breaks. The last two texts are split by tab_lines: each line is a name, a tab and its meaning,
// and an exit status line that continues the one above would start with the tab. A new exit code
// or JSON key in diff needs its line here too.
const Command kDiff{
    "diff",
    diff,
    "[--slot N] [--vdc N] [--json]",
    "What a save would change in a slot (the current one by default): the\n"
    "files added (A), changed (M: content, type, link target or permission\n"
    "bits) and removed (D) between staging, as a save would store it, and the\n"
    "slot, as a load would bring it back, per VDC (default every VDC) and\n"
    "category, one line each as 'git diff --name-status' does, then a summary\n"
    "line.  A directory ends in /; a name with a control character, quote or\n"
    "backslash is quoted as git quotes it.  Not compared, since a save leaves\n"
    "them out: labels, ascii entries other than srg.sro whose name begins\n"
    "with srg.sro, special files in ascii, the DME hash copy beside dme's\n"
    "archive.  The CMOS snapshot and the version file that save writes into\n"
    "staging first are compared as staging holds them now.\n"
    "With no current slot, everything in staging is added, and standard\n"
    "error says so.  The slot is also checked by the library\n"
    "(startcfg_slot_report): when it does not match the record of its save\n"
    "(files changed, missing or added since), has no record (judged by\n"
    "reading its archives) or holds no configuration, standard error says\n"
    "so after the changes (a failure is its one line); its side is read as\n"
    "it is now all the same.\n"
    "--json: the changes as JSON.  Right after a save or a load nothing\n"
    "differs.",
    "What a save would change in a slot (the current one by default): files added, changed and removed, per VDC and "
    "category.",
    "0\tno differences\n"
    "1\tdifferences\n"
    "2\tusage error\n"
    "3\ta slot archive is damaged (the line names it and the member)\n"
    "4\ta file or directory could not be read",
    "slot\tnumber or null: the slot compared; null when there is none (no current slot): everything is added\n"
    "vdc\tnumber: the VDC compared; 0: every VDC\n"
    "changes\tarray of objects: one per file, directory or link, by VDC, category (in table order) and name\n"
    "changes[].change\tstring: \"A\" added, \"M\" changed, \"D\" removed by a save\n"
    "changes[].vdc\tnumber: the VDC\n"
    "changes[].category\tstring: the category (log, bin, linux, boot, ascii, debug, licenses, no-erase, dme)\n"
    "changes[].name\tstring: the path under the category directory\n"
    "changes[].what\tarray of strings: M: what differs, of \"type\", \"content\", \"link\", \"mode\"; empty otherwise\n"
    "changes[].staging\tobject or null: what a save would store (null for D): {type, mode, size, link}\n"
    "changes[].slot\tobject or null: what the slot stores (null for A): {type, mode, size, link}\n"
    "changes[].staging.type\tstring: \"file\", \"directory\", \"symlink\" or \"other\"\n"
    "changes[].staging.mode\tnumber or null: the permission bits; null for a symlink\n"
    "changes[].staging.size\tnumber or null: the size in bytes of a file; null otherwise\n"
    "changes[].staging.link\tstring or null: the target of a symlink; null otherwise\n"
    "changes[].slot.type\tstring: as changes[].staging.type, of what the slot stores\n"
    "changes[].slot.mode\tnumber or null: as changes[].staging.mode\n"
    "changes[].slot.size\tnumber or null: as changes[].staging.size\n"
    "changes[].slot.link\tstring or null: as changes[].staging.link\n"
    "slot_holds\tstring or null: what the library finds the slot holds, as verify --json's holds (\"recorded\", "
    "\"unrecorded\", \"nothing\", \"no label\"); null when there is no slot\n"
    "slot_unmatched\tarray: slot_holds \"recorded\": the slot's files that do not match its record (every state "
    "but \"matches\"), in record order; otherwise empty\n"
    "slot_unmatched[].vdc\tnumber: the VDC of the file's tree\n"
    "slot_unmatched[].category\tstring: its category directory\n"
    "slot_unmatched[].name\tstring: its path under the category directory\n"
    "slot_unmatched[].state\tstring: \"changed\", \"missing\", \"added\" or \"ignored\", as verify --json's "
    "files[].state\n"
    "added\tnumber: the number of A changes\n"
    "changed\tnumber: the number of M changes\n"
    "removed\tnumber: the number of D changes"};

}  // namespace startcfg_tool
