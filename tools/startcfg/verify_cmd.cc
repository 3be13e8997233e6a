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

// Builds the --json report. The fault in v.check and the entries in v.categories are separate
// parts of the view, tied together here only by comparing paths.
JsonValue verify_json(const SlotView& v) {
  JsonValue j = JsonValue::object();
  j.set("slot", JsonValue::number(v.slot));
  j.set("sound", JsonValue::boolean(v.sound()));
  set_health(j, v);
  j.set("label", JsonValue::boolean(v.label));
  JsonValue categories = JsonValue::array();
  for (const auto& c : v.categories) {
    JsonValue o = JsonValue::object();
    o.set("vdc", JsonValue::number(c.vdc));
    o.set("category", JsonValue::string(c.category));
    o.set("state", JsonValue::string(c.state));
    // v.check carries a single path, so a category is marked only when its own path is spelled
    // exactly the same. A second damaged archive stays unmarked, and a fault in a path that
    // belongs to no category marks none.
    o.set("damaged", JsonValue::boolean(!v.sound() && c.path == v.check.path));
    o.set("path", JsonValue::string(c.path));
    // Written as null instead of being left out, so that the object has every key that kVerify
    // lists for a category.
    o.set("member", JsonValue::null());
    categories.push(std::move(o));
  }
  j.set("categories", std::move(categories));
  return j;
}

// Prints the view of one slot in either form, then, for a slot that is not sound, explains the
// fault on standard error and fails.
int verify(Args& args) {
  const bool json = args.flag("--json");
  std::vector<std::string> rest = args.rest();
  if (rest.size() > 1) throw UsageError("unexpected argument '" + rest[1] + "'");
  // Kept signed because the current slot can come back negative, which the test below takes to
  // mean that there is none. The casts to unsigned further down are reached only with 0 or more.
  int32_t slot = rest.empty() ? startcfg_currcfg_get(1) : static_cast<int32_t>(parse_number(rest[0], 1, "SLOT"));
  if (slot < 0) {
    error_line("verify failed: no slot holds a configuration; nothing has been saved yet\n");
    return kExitFailure;
  }
  const SlotView v = view_slot(static_cast<uint32_t>(slot));
  if (json)
    print_json(verify_json(v));
  else
    print_view(v);
  // An empty slot is not sound either, so it passes this point and ends in kExitFailure like a
  // damaged one.
  if (v.sound()) return kExitOk;
  // What the damage means for the next load and save, as the library's
  // load and save act on it.
  const uint32_t other = (static_cast<uint32_t>(slot) + 1) % kSlots;
  // The order of the cases matters, as each relies on the earlier ones having failed. The other
  // slot is checked only when this one is current and not empty. As the default is the current
  // slot itself, the second case is normally met only by a SLOT given on the command line.
  std::string next;
  if (v.empty())
    next = "nothing was ever saved in it";
  else if (slot != startcfg_currcfg_get(1))
    next = "it is not the current slot: the next save writes it anew";
  else if (check_slot(other, 0).sound())
    next = "'startcfg load' falls back to slot " + std::to_string(other) + ", and 'startcfg save' mirrors slot " +
           std::to_string(other) + " onto it first";
  else
    next = "slot " + std::to_string(other) + " holds no sound configuration either; 'startcfg load --slot " +
           std::to_string(slot) + " --force' loads what it can";
  // After the report, also where both go to one file.
  std::fflush(stdout);
  // Written with --json too: the report is on standard output, so this line does not disturb the
  // JSON object.
  error_line("verify: slot %d failed verification: %s; %s\n", slot, v.check.fault.c_str(), next.c_str());
  return kExitFailure;
}

}  // namespace

// The initialisers are positional, and adjacent literals join until a comma ends the member, so a
// comma lost or added shifts every text after it. In the last two texts each entry is a key, a tab
// and its description, ended by a newline. The keys repeat those written by verify_json() and have
// to change with them.
const Command kVerify{"verify",
                      verify,
                      "[--json] [SLOT]",
                      "Checks a slot (the current one by default) with the library's check\n"
                      "(startcfg_slot_verify, every VDC): the VDC-1 label, each VDC's tree\n"
                      "and category directories, every category archive read whole by tar.\n"
                      "Lists what the slot holds per category, marking the first fault the\n"
                      "library names.  Exit 1 when the slot is damaged or empty (never\n"
                      "written); standard error then names the fault and what the next load\n"
                      "or save does about it.  --json: the report as one JSON object.",
                      "Checks a slot (the current one by default) with the library's check, listing what it holds; "
                      "exits 1 when it is damaged or empty.",
                      "0\tthe slot is sound\n"
                      "1\tit is damaged or empty, or no slot is current\n"
                      "2\tusage error",
                      "slot\tnumber: the slot checked\n"
                      "sound\tboolean: the library's check finds the slot sound (exit 0)\n"
                      "health\tstring: \"sound\", \"damaged\", or \"empty\" (damaged for the library, but "
                      "never written: no label and no files)\n"
                      "damaged_path\tstring or null: the first damaged or missing path the library names; null "
                      "unless damaged\n"
                      "damaged_member\tnull: always; the library's check names no member of an archive\n"
                      "fault\tstring or null: the library's fault, \"PATH: WHY\"; null unless damaged\n"
                      "label\tboolean: the VDC-1 label is present\n"
                      "categories\tarray: one object a category of every VDC whose tree the slot holds, VDC 1 "
                      "first\n"
                      "categories[].vdc\tnumber: the VDC\n"
                      "categories[].category\tstring: the category (log, bin, linux, boot, ascii, ...)\n"
                      "categories[].state\tstring: what the slot holds: \"archive\", \"uncompressed\" (boot), "
                      "\"no archive\" or \"missing\" (no directory)\n"
                      "categories[].damaged\tboolean: the library names this category's path as the slot's first "
                      "fault (its check stops there: at most one is true)\n"
                      "categories[].path\tstring: the archive, or the category directory when it has none\n"
                      "categories[].member\tnull: always; the library's check names no member of an archive"};

}  // namespace startcfg_tool
