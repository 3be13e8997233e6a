// SPDX-License-Identifier: LGPL-2.1-or-later
// cmos: the CMOS boot parameters, read, written and read back, snapshotted
// and restored.
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "cli.h"
#include "cmos_readback.h"
#include "commands.h"
#include "confirm.h"
#include "json_out.h"
#include "layout.h"
#include "startup_config.h"

namespace startcfg_tool {

namespace {

// A tag the command line names: one of the six, or a usage error that
// lists them.
const char* known_tag(const std::string& word) {
  // Returns the table's own pointer rather than one into word, so the result does not depend on
  // how long word lives.
  for (const char* tag : kCmosTags)
    if (word == tag) return tag;
  throw UsageError("unknown CMOS tag '" + word + "' (known tags: " + cmos_tag_names() + ")");
}

// Reads all requested tags even when one fails: the failure is reported, the rest are still
// printed, and the exit status becomes 1.
int cmos_get(Args& args) {
  const bool value_only = args.flag("-n");
  const bool json = args.flag("--json");
  // rest() comes after both flags are read, since an option left at the front is a usage error.
  // The checks on the combination follow, before CMOS is read.
  const auto words = args.rest();
  if (words.size() > 1) throw UsageError("unexpected argument '" + words[1] + "'");
  if (value_only && words.empty()) throw UsageError("-n needs a TAG");
  if (value_only && json) throw UsageError("-n and --json exclude each other");
  std::vector<const char*> tags;
  if (words.empty())
    tags.assign(std::begin(kCmosTags), std::end(kCmosTags));
  else
    tags.push_back(known_tag(words.front()));
  int rc = kExitOk;
  JsonValue out = JsonValue::object();
  for (const char* tag : tags) {
    std::string value;
    const uint32_t st = cmos_read(tag, value);
    if (st != 0) {
      report_unreadable("cmos get", tag, st);
      rc = kExitFailure;
    }
    // With --json an unreadable tag stays in the object as null, so its key is present either way.
    // In the text forms it has no line on standard output.
    if (json)
      out.set(tag, st == 0 ? JsonValue::string(value) : JsonValue::null());
    else if (st == 0 && value_only)
      std::printf("%s\n", value.c_str());
    else if (st == 0)
      std::printf("%s=%s\n", tag, value.c_str());
  }
  if (json) print_json(out);
  return rc;
}

// cmos set TAG VALUE: the value checked, the operator asked, then written
// and read back.
int cmos_set(Args& args) {
  Confirmation c;
  // Takes the confirmation options off the front before rest(), which would refuse them as
  // unknown.
  c.read(args);
  // The words after TAG are VALUE, even one that starts with - (MODEM_TAG
  // -5); CONSOLE_TAG's two numbers may come as two words.
  const std::vector<std::string> words = args.rest();
  if (words.empty()) throw UsageError("missing TAG");
  if (words.size() == 1) throw UsageError("missing VALUE");
  const char* tag = known_tag(words.front());
  std::string value = words[1];
  // Joins the words with single spaces, so CONSOLE_TAG 5 -3 gives the value "5 -3", the same as
  // one quoted word would.
  for (std::size_t i = 2; i < words.size(); ++i) value += " " + words[i];
  // cmos_form_expected answers with an empty string for a valid value, else with the form to show.
  // The check comes before the question and the write, so a malformed value ends with exit 2 and
  // CMOS as it was.
  if (const std::string form = cmos_form_expected(tag, value); !form.empty())
    throw UsageError(std::string(tag) + ": '" + value + "' is not a valid value; expected " + form);
  std::string now;
  // A current value that cannot be read does not stop the command: the plan shows it as unreadable
  // with its status, and the new value can still be written.
  const uint32_t read_st = cmos_read(tag, now);
  const std::string before = read_st == 0 ? now : "unreadable (" + describe(read_st) + ")";
  const std::vector<std::string> plan = {std::string("cmos set: ") + tag + " would change from " + before + " to " +
                                         value};
  // The dry run returns before the question is asked and before the write.
  if (c.dry_run) return dry_run(plan);
  if (!go_ahead(c, plan, std::string("Write ") + tag + "=" + value + " into CMOS?"))
    return not_confirmed("startcfg cmos set");
  if (const uint32_t st = startcfg_cmos_tag_write(tag, value.c_str()); st != 0) {
    std::fprintf(stderr,
                 "cmos set failed: writing %s=%s: %s; the value may be unchanged, 'startcfg cmos get %s' shows it\n",
                 tag, value.c_str(), describe(st).c_str(), tag);
    return kExitFailure;
  }
  std::string back;
  // A write that reports success is not enough for exit 0: the tag is read again, and a failed
  // read is reported apart from a failed write, because the value may then be in place.
  if (const uint32_t st = cmos_read(tag, back); st != 0) {
    std::fprintf(stderr, "cmos set failed: %s=%s was written, but reading it back failed: %s\n", tag, value.c_str(),
                 describe(st).c_str());
    return kExitFailure;
  }
  // Text is compared with text, so value has to be spelled as cmos_read spells it. This is why the
  // help asks for exactly the form that get prints; the same address written another way would
  // count as a difference.
  if (back != value) {
    std::fprintf(stderr, "cmos set failed: %s reads back as %s after writing %s%s\n", tag, back.c_str(), value.c_str(),
                 vmachine_note().c_str());
    return kExitFailure;
  }
  summary("%s=%s written into CMOS and read back", tag, value.c_str());
  return kExitOk;
}

// Succeeds only when the library reports no error and CMOS afterwards matches the staging
// snapshot. Both checks are needed, since either one can fail without the other.
int cmos_restore(uint16_t vdc) {
  const uint32_t st = startcfg_cmos_restore(0, vdc);
  if (st != 0) report_failure("CMOS restore", st);
  if (STARTCFG_IS_ERR_SYS(st)) return kExitFailure;  // the snapshot could not be read: nothing was written
  // Also runs after a failed restore that was not a system error, so that the differences left in
  // CMOS are still looked at. The status is tested after it, and such a restore exits 1 even if
  // the values match.
  const bool matches = cmos_matches_snapshot("cmos restore", vdc);
  if (st != 0) return kExitFailure;
  // Reached only with status 0: the library reported success, yet CMOS differs from the snapshot.
  if (!matches) {
    std::fprintf(stderr, "cmos restore failed: CMOS differs from %s\n", cmos_snapshot_path(vdc).c_str());
    return kExitFailure;
  }
  summary("CMOS boot parameters restored from the staging snapshot and read back");
  return kExitOk;
}

// The subcommand word is taken first and its options are read after it, so cmos snapshot --slot 1
// works, while cmos --slot 1 snapshot is refused by next() as an unknown option.
int cmos(Args& args) {
  const std::string sub = args.next("a cmos command (show, get, set, snapshot, restore, erase-ip, erase-bootmode)");
  // Defaults for the branches below: VDC 1 unless --vdc is given, and a slot number that counts
  // only when --slot was given.
  uint32_t vdc = 1, slot = 0;
  if (sub == "show") {
    args.done();
    // show is meant for reading by eye: an unreadable tag is printed as "unreadable" and the exit
    // status stays 0, whereas get exits 1 in that case.
    for (const char* tag : kCmosTags) std::printf("%-14s %s\n", tag, cmos_value(tag).value_or("unreadable").c_str());
    uint8_t byte;
    // byte has no value until the call succeeds, so the line is left out when it fails.
    if (startcfg_cmos_partition_byte_get(&byte) == 0) std::printf("%-14s 0x%02X\n", "partition byte", byte);
    return kExitOk;
  }
  if (sub == "get") return cmos_get(args);
  if (sub == "set") return cmos_set(args);
  if (sub == "snapshot") {
    // Whether --slot was given has to be kept apart from its number, because slot 0 is a valid
    // choice and also the initial value.
    const bool to_slot = args.number("--slot", 1, slot);
    vdc = vdc_option(args, static_cast<uint16_t>(vdc));
    args.done();
    if (to_slot)
      return report_outcome("CMOS snapshot", startcfg_cmos_snapshot(slot, static_cast<uint16_t>(vdc)),
                            "CMOS snapshot written into slot " + std::to_string(slot));
    return report_outcome("CMOS snapshot", startcfg_ramfs_cmos_snapshot(static_cast<uint16_t>(vdc)),
                          "CMOS snapshot written into staging");
  }
  if (sub == "restore") {
    vdc = vdc_option(args, static_cast<uint16_t>(vdc));
    args.done();
    return cmos_restore(static_cast<uint16_t>(vdc));
  }
  if (sub == "erase-ip") {
    // Comes before the erase, so cmos erase-ip --vdc 2 ends as a usage error with the address
    // still in place.
    args.done();
    return report_outcome("CMOS erase", startcfg_erase_cmos_ip_addr(), "CMOS management address erased");
  }
  if (sub == "erase-bootmode") {
    args.done();
    return report_outcome("CMOS erase", startcfg_erase_cmos_bootmode(), "CMOS boot mode erased");
  }
  throw UsageError("unknown cmos command '" + sub + "'");
}

}  // namespace

// The last text has one row for each tag, matching the object that get --json builds from
// kCmosTags, so a new tag needs a row here too. In the exit status text, a row that starts with a
// tab continues the one before it.
const Command kCmos{
    "cmos", cmos,
    "show | get [-n] [--json] [TAG] | set [-y|--yes] [--dry-run] TAG VALUE | snapshot [--slot N] [--vdc N] | "
    "restore [--vdc N] | erase-ip | erase-bootmode",
    "show: the CMOS boot parameters and partition byte.  get: every boot\n"
    "parameter as TAG=VALUE lines, as fw_printenv prints them, or the one\n"
    "named; -n: the value alone (needs TAG); a value that cannot be read is\n"
    "named on standard error (exit 1; null with --json).  set: writes one\n"
    "value, given exactly in the form get prints it (addresses as dotted\n"
    "quads without leading zeros, a mask of contiguous ones, CONSOLE_TAG as\n"
    "two numbers -128..127, MODEM_TAG -128..127, BOOTMODE_TAG 0..255), then\n"
    "reads it back; a value of another form is a usage error (exit 2) and\n"
    "nothing is written.  At a terminal set asks first (-y: it does not);\n"
    "--dry-run shows the current and the new value and writes nothing.\n"
    "snapshot: writes them into staging's (or the slot's) bin/cmos-snapshot.\n"
    "restore: writes the staging snapshot back, then reads every value back\n"
    "and names each one that differs from the snapshot's (exit 1).\n"
    "erase-ip, erase-bootmode: reset them.",
    "CMOS boot parameters: show, get, set, snapshot into staging or a slot, restore from the staging snapshot, "
    "erase.",
    "0\tsuccess\n"
    "1\tfailure: a value that cannot be read (get), a write that failed or a value\n"
    "\tthat reads back otherwise (set, restore), set not confirmed\n"
    "2\tusage error, an unknown TAG, a VALUE not in its tag's form (set)",
    // get --json: one member per tag asked for, in the snapshot's order.
    "CONSOLE_TAG\tstring or null: the console setting, \"N M\"; null when it cannot be read\n"
    "MGMT_IP_TAG\tstring or null: the management address, a dotted quad; null when it cannot be read\n"
    "MGMT_MASK_TAG\tstring or null: the management mask, a dotted quad; null when it cannot be read\n"
    "MGMT_GW_TAG\tstring or null: the management gateway, a dotted quad; null when it cannot be read\n"
    "MODEM_TAG\tstring or null: the modem setting, -128..127; null when it cannot be read\n"
    "BOOTMODE_TAG\tstring or null: the boot mode, 0..255; null when it cannot be read"};

}  // namespace startcfg_tool
