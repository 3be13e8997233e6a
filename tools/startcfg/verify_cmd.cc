// SPDX-License-Identifier: LGPL-2.1-or-later
// verify: a slot checked with the library's check, and what it holds.
#include <cstdio>
#include <string>

#include "cli.h"
#include "commands.h"
#include "json_out.h"
#include "layout.h"
#include "slot_view.h"
#include "startup_config.h"

namespace startcfg_tool {

namespace {

// Builds the --json report from the same SlotView that print_view prints, so both forms rest on
// one check of the slot. The keys set here and by the helpers are described to users in kVerify's
// last string; a key added or renamed here has to be changed there too.
JsonValue verify_json(const SlotView& v) {
  JsonValue j = JsonValue::object();
  j.set("slot", JsonValue::number(v.slot));
  j.set("sound", JsonValue::boolean(v.sound()));
  // Adds its keys to `j` directly, between `sound` and `label`.
  set_health(j, v);
  j.set("label", JsonValue::boolean(v.label));
  JsonValue categories = JsonValue::array();
  for (const auto& c : v.categories) {
    JsonValue o = JsonValue::object();
    o.set("vdc", JsonValue::number(c.vdc));
    o.set("category", JsonValue::string(c.category));
    o.set("state", JsonValue::string(c.state));
    // Asks whether the library's fault lies in this category, which is not the same as the
    // category's state: an archive can be present, with state "archive", and still be the damaged
    // one.
    o.set("damaged", JsonValue::boolean(fault_in(v, c)));
    o.set("path", JsonValue::string(c.path));
    // Written even though it has no value, so that each category object has the same set of keys
    // for its readers.
    o.set("member", JsonValue::null());
    // `o` is moved into the array and is not used again; the next pass builds a new object.
    categories.push(std::move(o));
  }
  j.set("categories", std::move(categories));
  JsonValue files = JsonValue::array();
  for (const auto& f : v.files) files.push(file_json(f));
  j.set("files", std::move(files));
  // Null keeps "there is no record to match against" apart from 0, which says that a record exists
  // and no file matches it.
  j.set("matching_files", v.recorded() ? JsonValue::number(static_cast<int64_t>(v.matching)) : JsonValue::null());
  return j;
}

// What the damage means for the next load and save, as the library's
// start-up load (boot_load.cc) and guarded save (guarded_save.cc) act on
// it.
std::string what_comes_next(const SlotView& v, uint32_t slot) {
  const std::string s = std::to_string(slot);
  // The current slot is taken from VDC 1 and may be negative when there is none. That is why the
  // comparison below casts `slot` to signed: a slot number then never equals -1.
  const int32_t current = startcfg_currcfg_get(1);
  // The slot a load would fall back to. With kSlots at 2, slot 0 gives 1 and slot 1 gives 0.
  const uint32_t other = (slot + 1) % kSlots;
  const std::string o = std::to_string(other);
  const std::string zip = "'startcfg archive zip --slot " + s + " ARCHIVE' copies out what it holds";
  std::string what;
  // An empty slot has two wordings, by whether a label is there. The text ends in "; " because
  // each return below appends to it; for a damaged slot that holds something, `what` stays empty
  // and the advice starts the sentence.
  if (v.empty())
    what = v.holds == STARTCFG_SLOT_NOTHING ? "it holds no configuration (a label, but nothing stored); "
                                            : "nothing was ever saved in it; ";
  // A slot that is not current is not what the next load starts from, so the fallback advice below
  // does not apply and the other slot need not be examined. Only the slot the library names as
  // next is said to be written by the next save.
  if (static_cast<int32_t>(slot) != current)
    return what + (startcfg_nextcfg_get(1) == slot ? "it is not the current slot: the next save writes it anew"
                                                   : "it is not the current slot");
  // From here on `slot` is the current one and has failed its check, since verify calls this only
  // for a slot that is not sound. What happens next therefore depends on the other slot alone.
  const SlotView theirs = view_slot(other);
  if (theirs.sound())
    // The load stamps the slot it fell back to: the damaged one is then
    // the next slot, written by the next save, and no repair runs.  Only
    // a save before such a load mirrors the sound slot onto it first.
    return what + "'startcfg load' falls back to slot " + o + " and makes it current, and the next save then " +
           "writes over slot " + s + " (a save before that load mirrors slot " + o + " onto it first)" +
           (v.empty() ? "" : "; " + zip + " before then");
  // Nothing in this slot is worth copying out, so no archive advice is given. If slot 0 is empty
  // and slot 1 holds a damaged configuration, the answer is that a load reports damage; if slot 1
  // holds none either, a load starts with empty staging.
  if (v.empty())
    return what + (theirs.holds_configuration()
                       ? "slot " + o + " holds no sound configuration either: 'startcfg load' answers damaged"
                       : "neither slot holds a configuration: 'startcfg load' starts staging empty, as a first boot "
                         "does");
  // What remains is a damaged current slot with content and no sound slot to fall back on. The
  // copy is suggested before the forced load so that the content is kept first.
  return what + "slot " + o + " holds no whole configuration to fall back on: 'startcfg load' answers damaged and " +
         "leaves both slots as they are; " + zip + ", and 'startcfg load --slot " + s + " --force' loads what it can";
}

// Checks one slot, prints the report on standard output and, for a slot that is not sound, adds
// one line on standard error with the fault and its consequence. With --json, standard output thus
// still holds just the JSON object, and the exit status is the same in both forms.
int verify(Args& args) {
  // The flag is taken out before rest() collects what is left, so that the words counted below are
  // slot arguments alone.
  const bool json = args.flag("--json");
  std::vector<std::string> rest = args.rest();
  if (rest.size() > 1) throw UsageError("unexpected argument '" + rest[1] + "'");
  // Signed, because the current slot is negative when no slot is current. Without SLOT, the slot
  // current for VDC 1 is checked, although the check itself covers every VDC.
  int32_t slot = rest.empty() ? startcfg_currcfg_get(1) : static_cast<int32_t>(parse_number(rest[0], 1, "SLOT"));
  // This has to come before the cast to unsigned below, which would turn -1 into 4294967295. No
  // report is printed in this case, not even with --json.
  if (slot < 0) {
    error_line("verify failed: no slot holds a configuration; nothing has been saved yet\n");
    return kExitFailure;
  }
  const SlotView v = view_slot(static_cast<uint32_t>(slot));
  if (json)
    print_json(verify_json(v));
  else
    print_view(v);
  // An empty slot is not sound either, so it goes on to the failure message and exit 1 like a
  // damaged one.
  if (v.sound()) return kExitOk;
  // Worked out only on failure, since it may examine the other slot as well, and after the report
  // has been printed.
  const std::string next = what_comes_next(v, static_cast<uint32_t>(slot));
  // After the report, also where both go to one file.
  flush_output(stdout);
  error_line("verify: slot %d failed verification: %s; %s\n", slot, v.check.fault.c_str(), next.c_str());
  return kExitFailure;
}

}  // namespace

// The initializer is positional, so the order of the strings matters. The exit statuses are given
// one a line as code, tab, meaning, and the JSON keys as key, tab, type and meaning; adjacent
// literals join without a separator, so each entry but the last needs its own "\n".
const Command kVerify{"verify",
                      verify,
                      "[--json] [SLOT]",
                      "Checks a slot (the current one by default) with the library's check\n"
                      "(startcfg_slot_report, every VDC): the VDC-1 label, then, in a slot\n"
                      "with the record of its save, every file against the record (size and\n"
                      "SHA-256; no archive is read), and in a slot without one each VDC's\n"
                      "tree and category directories and every category archive read whole\n"
                      "by tar.  Says what the slot holds: a record, no record (judged by\n"
                      "reading its archives) or no configuration.  For a recorded slot it\n"
                      "lists the files that do not match the record (changed, missing,\n"
                      "added, or ignored: not recorded, and no load reads it) and counts\n"
                      "those that match; for a slot without a record, what it holds per\n"
                      "category.  The first fault the library names is marked.  Exit 1 when\n"
                      "the slot is damaged or holds no configuration; standard error then\n"
                      "names the fault and what the next load or save does about it.\n"
                      "--json: the report as one JSON object, every file of a recorded slot\n"
                      "listed.",
                      "Checks a slot (the current one by default) with the library's check, listing what differs "
                      "from its record; exits 1 when it is damaged or empty.",
                      "0\tthe slot is sound\n"
                      "1\tit is damaged or empty, or no slot is current\n"
                      "2\tusage error",
                      "slot\tnumber: the slot checked\n"
                      "sound\tboolean: the library's check finds the slot sound (exit 0)\n"
                      "health\tstring: \"sound\", \"damaged\", or \"empty\" (damaged for the library, but it "
                      "holds no configuration: never written, no label and no files, or a label over nothing "
                      "stored)\n"
                      "damaged_path\tstring or null: the first damaged or missing path the library names; null "
                      "unless damaged\n"
                      "damaged_member\tnull: always; the library's check names no member of an archive\n"
                      "fault\tstring or null: the library's fault, \"PATH: WHY\"; null unless damaged\n"
                      "holds\tstring: what the library finds the slot holds: \"recorded\" (the record of its "
                      "save: every file checked against it), \"unrecorded\" (stored files without a record: judged "
                      "by reading its archives), \"nothing\" (a label, but no record and no stored file: no "
                      "configuration) or \"no label\" (no save completed in it)\n"
                      "label\tboolean: the VDC-1 label is present\n"
                      "categories\tarray: one object a category of every VDC whose tree the slot holds, VDC 1 "
                      "first\n"
                      "categories[].vdc\tnumber: the VDC\n"
                      "categories[].category\tstring: the category (log, bin, linux, boot, ascii, ...)\n"
                      "categories[].state\tstring: what the slot holds: \"archive\", \"uncompressed\" (boot), "
                      "\"no archive\" or \"missing\" (no directory)\n"
                      "categories[].damaged\tboolean: the library's first fault lies in this category (its "
                      "archive, its directory or a file in it; the check names one fault: at most one is true)\n"
                      "categories[].path\tstring: the archive, or the category directory when it has none\n"
                      "categories[].member\tnull: always; the library's check names no member of an archive\n"
                      "files\tarray: holds \"recorded\": every file of every VDC tree checked, as the library "
                      "compares it with the record, in record order; otherwise empty\n"
                      "files[].vdc\tnumber: the VDC of the file's tree\n"
                      "files[].category\tstring: its category directory\n"
                      "files[].name\tstring: its path under the category directory (a directory is listed "
                      "too)\n"
                      "files[].state\tstring: \"matches\" (the recorded size and SHA-256), \"changed\" (another "
                      "kind, size or content), \"missing\" (recorded, not present), \"added\" (not recorded, "
                      "and a load would read it: damage) or \"ignored\" (not recorded, and no load reads it)\n"
                      "matching_files\tnumber or null: how many of files match; null unless holds is "
                      "\"recorded\""};

}  // namespace startcfg_tool
