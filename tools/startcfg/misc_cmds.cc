// cmos, files, archive, version, lock.
#include <signal.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "cmos_readback.h"
#include "commands.h"
#include "confirm.h"
#include "json_out.h"
#include "layout.h"
#include "lock_wait.h"
#include "startup_config.h"

// POSIX leaves the declaration of environ to the program; lock() hands it to posix_spawnp so that
// the command runs in the tool's own environment.
extern char** environ;

namespace startcfg_tool {

namespace {

// 0, or the failure reported under `what`.
int outcome(const std::string& what, uint32_t st, const std::string& done) {
  // On failure the return value of report_failure() is the exit code, and `done` is not printed.
  // The library call sits in the caller's argument list, so the work is over by the time this
  // runs.
  if (st != 0) return report_failure(what, st);
  summary("%s", done.c_str());
  return kExitOk;
}

// A tag the command line names: one of the six, or a usage error that
// lists them.
const char* known_tag(const std::string& word) {
  // The table's own entry is returned, not the characters of `word`, so the pointer does not
  // depend on how long the command line's words live.
  for (const char* tag : kCmosTags)
    if (word == tag) return tag;
  throw UsageError("unknown CMOS tag '" + word + "' (known tags: " + cmos_tag_names() + ")");
}

// Reads one tag or the whole table and prints as it goes, except with --json, where the values are
// collected and printed as one object at the end. For a modem setting of -5, plain get prints
// MODEM_TAG=-5 and -n prints -5.
int cmos_get(Args& args) {
  const bool value_only = args.flag("-n");
  const bool json = args.flag("--json");
  // The flags are taken first, because rest() hands over what is left as plain words.
  const auto words = args.rest();
  if (words.size() > 1) throw UsageError("unexpected argument '" + words[1] + "'");
  if (value_only && words.empty()) throw UsageError("-n needs a TAG");
  if (value_only && json) throw UsageError("-n and --json exclude each other");
  std::vector<const char*> tags;
  if (words.empty())
    tags.assign(std::begin(kCmosTags), std::end(kCmosTags));
  else
    tags.push_back(known_tag(words.front()));
  // Once set to failure this stays so: a tag that cannot be read does not stop the loop, and the
  // remaining tags are still printed.
  int rc = kExitOk;
  JsonValue out = JsonValue::object();
  for (const char* tag : tags) {
    std::string value;
    const uint32_t st = cmos_read(tag, value);
    if (st != 0) {
      report_unreadable("cmos get", tag, st);
      rc = kExitFailure;
    }
    // An unreadable tag keeps its member, as null, in the JSON object. In the text forms it has no
    // line on standard output, only the report made above.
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
  // The confirmation options are read before rest(), since what follows TAG belongs to VALUE and
  // is no longer looked at as an option.
  Confirmation c;
  c.read(args);
  // The words after TAG are VALUE, even one that starts with - (MODEM_TAG
  // -5); CONSOLE_TAG's two numbers may come as two words.
  const std::vector<std::string> words = args.rest();
  if (words.empty()) throw UsageError("missing TAG");
  if (words.size() == 1) throw UsageError("missing VALUE");
  // From here on `tag` is the table's spelling, which the library calls below receive.
  const char* tag = known_tag(words.front());
  std::string value = words[1];
  // Words are joined with one space: CONSOLE_TAG 1 2 gives the value "1 2", the same as the single
  // quoted word.
  for (std::size_t i = 2; i < words.size(); ++i) value += " " + words[i];
  // The form is checked before the plan is shown or anything is written. It also matters for the
  // read-back below, which compares text: a value spelled otherwise than the library prints it
  // would look like a failed write.
  if (const std::string form = cmos_form_expected(tag, value); !form.empty())
    throw UsageError(std::string(tag) + ": '" + value + "' is not a valid value; expected " + form);
  // A current value that cannot be read does not stop the command; the plan shows the reason in
  // its place, so that a damaged value can still be overwritten.
  std::string now;
  const uint32_t read_st = cmos_read(tag, now);
  const std::string before = read_st == 0 ? now : "unreadable (" + describe(read_st) + ")";
  const std::vector<std::string> plan = {std::string("cmos set: ") + tag + " would change from " + before + " to " +
                                         value};
  // A dry run leaves here, ahead of both the question and the write.
  if (c.dry_run) return dry_run(plan);
  if (!go_ahead(c, plan, std::string("Write ") + tag + "=" + value + " into CMOS?"))
    return not_confirmed("startcfg cmos set");
  // A failed write leaves the stored value uncertain, so the message points to cmos get instead of
  // claiming that nothing changed.
  if (const uint32_t st = startcfg_cmos_tag_write(tag, value.c_str()); st != 0) {
    std::fprintf(stderr,
                 "cmos set failed: writing %s=%s: %s; the value may be unchanged, 'startcfg cmos get %s' shows it\n",
                 tag, value.c_str(), describe(st).c_str(), tag);
    return kExitFailure;
  }
  // Success is reported only after a fresh read returns the value. A read that fails and a read
  // that differs get separate messages, because in the first case the write itself was accepted.
  std::string back;
  if (const uint32_t st = cmos_read(tag, back); st != 0) {
    std::fprintf(stderr, "cmos set failed: %s=%s was written, but reading it back failed: %s\n", tag, value.c_str(),
                 describe(st).c_str());
    return kExitFailure;
  }
  if (back != value) {
    std::fprintf(stderr, "cmos set failed: %s reads back as %s after writing %s%s\n", tag, back.c_str(), value.c_str(),
                 vmachine_note().c_str());
    return kExitFailure;
  }
  summary("%s=%s written into CMOS and read back", tag, value.c_str());
  return kExitOk;
}

// The restore ends in one of three ways. A system error returns at once; another nonzero status
// still goes through the comparison, then fails; status 0 succeeds only if the comparison agrees.
int cmos_restore(uint16_t vdc) {
  const uint32_t st = startcfg_cmos_restore(0, vdc);
  if (st != 0) report_failure("CMOS restore", st);
  if (STARTCFG_IS_ERR_SYS(st)) return kExitFailure;  // the snapshot could not be read: nothing was written
  // Runs even when the restore reported a failure that is not a system error, since some values
  // may have been written by then. The result is judged only after `st`, so a match cannot turn a
  // failed restore into a success.
  const bool matches = cmos_matches_snapshot("cmos restore", vdc);
  if (st != 0) return kExitFailure;
  if (!matches) {
    std::fprintf(stderr, "cmos restore failed: CMOS differs from %s\n", cmos_snapshot_path(vdc).c_str());
    return kExitFailure;
  }
  summary("CMOS boot parameters restored from the staging snapshot and read back");
  return kExitOk;
}

// Picks the action by the first word. The branches that do not pass the words on to cmos_get() or
// cmos_set() call args.done() before the library, so the command line is settled before CMOS or a
// snapshot is touched.
int cmos(Args& args) {
  const std::string sub = args.next("a cmos command (show, get, set, snapshot, restore, erase-ip, erase-bootmode)");
  // Both are 32 bits wide because args.number() fills a uint32_t; the VDC is narrowed to 16 bits
  // where the library takes it. The VDC defaults to 1 for snapshot and restore.
  uint32_t vdc = 1, slot = 0;
  if (sub == "show") {
    args.done();
    // show is meant for reading by eye: a tag without a value prints "unreadable" and the exit
    // code stays 0, unlike get, which fails.
    for (const char* tag : kCmosTags) std::printf("%-14s %s\n", tag, cmos_value(tag).value_or("unreadable").c_str());
    uint8_t byte;
    // When the partition byte cannot be had its line is left out, and the command still succeeds.
    if (startcfg_cmos_partition_byte_get(&byte) == 0) std::printf("%-14s 0x%02X\n", "partition byte", byte);
    return kExitOk;
  }
  if (sub == "get") return cmos_get(args);
  if (sub == "set") return cmos_set(args);
  if (sub == "snapshot") {
    // Whether --slot was given picks the destination, not the number itself: `slot` starts at 0,
    // so its value could not tell an absent option from slot 0.
    const bool to_slot = args.number("--slot", 1, slot);
    vdc = vdc_option(args, static_cast<uint16_t>(vdc));
    args.done();
    if (to_slot)
      return outcome("CMOS snapshot", startcfg_cmos_snapshot(slot, static_cast<uint16_t>(vdc)),
                     "CMOS snapshot written into slot " + std::to_string(slot));
    return outcome("CMOS snapshot", startcfg_ramfs_cmos_snapshot(static_cast<uint16_t>(vdc)),
                   "CMOS snapshot written into staging");
  }
  if (sub == "restore") {
    vdc = vdc_option(args, static_cast<uint16_t>(vdc));
    args.done();
    return cmos_restore(static_cast<uint16_t>(vdc));
  }
  if (sub == "erase-ip") {
    args.done();
    return outcome("CMOS erase", startcfg_erase_cmos_ip_addr(), "CMOS management address erased");
  }
  if (sub == "erase-bootmode") {
    args.done();
    return outcome("CMOS erase", startcfg_erase_cmos_bootmode(), "CMOS boot mode erased");
  }
  throw UsageError("unknown cmos command '" + sub + "'");
}

// A NULL-ended list over the words, valid while they live.
std::vector<const char*> path_list(const std::vector<std::string>& words) {
  // The terminator is added even when there are no words, so default-restore without a PATH passes
  // a list holding just the null pointer. The entries point into `words`, which must be neither
  // changed nor destroyed while the list is in use.
  std::vector<const char*> list;
  for (const auto& w : words) list.push_back(w.c_str());
  list.push_back(nullptr);
  return list;
}

// "--slot N" or "--staging" (the default): where a files or archive
// command works.
struct Place {
  // Cleared by place() when --slot is given; `slot` has a meaning only then.
  bool staging = true;
  uint32_t slot = 0;
  // 0 stands for every VDC in staging. For a slot, files() replaces 0 by 1 before calling the
  // library.
  uint32_t vdc = 0;
};

// The caller chooses the VDC used without --vdc: files() passes 0 and archive() passes 1.
Place place(Args& args, uint32_t default_vdc) {
  Place p;
  p.vdc = default_vdc;
  if (args.number("--slot", 1, p.slot)) p.staging = false;
  // The flag is asked for first in the condition, so --staging is taken off the command line even
  // when no --slot was given and it merely restates the default.
  if (args.flag("--staging") && !p.staging) throw UsageError("--slot and --staging exclude each other");
  p.vdc = vdc_option(args, static_cast<uint16_t>(p.vdc));
  return p;
}

// What a files command did, for --json: printed whatever the outcome, the
// failure still reported on standard error.
struct FilesStep {
  // The subcommand's word as typed, which becomes the "command" member.
  std::string command;
  std::optional<Place> place;  // none: default-restore, on /
  // The VDC actually handed to the library, after defaults. It can differ from place->vdc: a slot
  // without --vdc has 0 there and 1 here.
  uint16_t vdc = 0;
  // The paths to add, or those default-restore removes; restore leaves it empty, which prints as
  // an empty array.
  std::vector<std::string> paths;
};

// Reports a library call that has already been made: `st` is its status. Without --json this is
// plain outcome(); with it, the object takes the place of the `done` line, and a failure is still
// reported by report_failure(), whose result is the exit code.
int files_outcome(bool json, const FilesStep& step, const std::string& what, uint32_t st, const std::string& done) {
  if (!json) return outcome(what, st, done);
  JsonValue j = JsonValue::object();
  j.set("command", JsonValue::string(step.command));
  const std::optional<Place>& p = step.place;
  // With no place, "place", "slot" and "vdc" are null. With staging only "slot" is null, so the
  // members are present in every case and a reader need not test for them.
  j.set("place", p ? JsonValue::string(p->staging ? "staging" : "slot") : JsonValue::null());
  j.set("slot", p && !p->staging ? JsonValue::number(p->slot) : JsonValue::null());
  j.set("vdc", p ? JsonValue::number(step.vdc) : JsonValue::null());
  JsonValue paths = JsonValue::array();
  for (const auto& path : step.paths) paths.push(JsonValue::string(path));
  j.set("paths", std::move(paths));
  j.set("ok", JsonValue::boolean(st == 0));
  j.set("status", JsonValue::number(st));
  j.set("error", st == 0 ? JsonValue::null() : JsonValue::string(describe(st)));
  print_json(j);
  // The object is printed before the failure is reported, so it comes out for a failed step as
  // well.
  return st == 0 ? kExitOk : report_failure(what, st);
}

// The first of `paths` the library would pass over with only a warning
// (not readable where it looks: as given for a slot, under each VDC's
// files root of the range for staging), with why; empty when none is.
std::string unreadable_path(const std::vector<std::string>& paths, bool staging, uint16_t vdc) {
  // VDC 0 widens the search to the known VDCs, and a path readable under one of them is accepted:
  // with VDCs 1 and 2, a file found only under VDC 2 passes.
  std::vector<uint16_t> range = vdc == 0 ? known_vdcs() : std::vector<uint16_t>{vdc};
  // For a slot the path is tested as given, without a files root, so the list is cut to one entry
  // merely to run the inner loop once; the number 1 is not used.
  if (!staging) range = {1};
  for (const auto& path : paths) {
    // Starts as ENOENT so that an empty list of VDCs still gives a reason.
    int err = ENOENT;
    bool found = false;
    for (uint16_t n : range) {
      // The path is appended to the root with no separator added between them.
      const std::string file = staging ? system_files_root_dir(n) + path : path;
      if (access(file.c_str(), R_OK) == 0) {
        found = true;
        break;
      }
      // Later VDCs overwrite the reason, so the message carries the error of the last one tried.
      err = errno;
    }
    if (found) continue;
    return path + ": " + std::strerror(err) +
           (staging ? (vdc == 0 ? " (under no VDC's files root)"
                                : " (under " + std::string(system_files_root_dir(vdc)) + ")")
                    : "");
  }
  return "";
}

// default-restore is dealt with before place() because it works on / and knows neither slot nor
// VDC. The other two settle place and VDC first, then make one library call for staging or for a
// slot.
int files(Args& args) {
  const std::string sub = args.next("a files command (add, restore, default-restore)");
  FilesStep step;
  step.command = sub;
  if (sub == "default-restore") {
    // Must precede rest(), which would otherwise take --json along with the paths.
    const bool json = args.flag("--json");
    step.paths = args.rest();
    // Points into step.paths, which stays untouched until the library call and the report are
    // done.
    auto list = path_list(step.paths);
    return files_outcome(json, step, "default restore", startcfg_default_lnx_restore(list.data()),
                         "default system files restored");
  }
  // The default of 0 lets the branches below tell "no --vdc" apart and settle it themselves: every
  // VDC for staging, VDC 1 for a slot.
  const Place p = place(args, 0);
  const bool json = args.flag("--json");
  step.place = p;
  if (sub == "add") {
    step.paths = args.rest();
    if (step.paths.empty()) throw UsageError("missing PATH");
    // The condition groups as (staging or a VDC was named): add --slot 1 works on VDC 1, add
    // --slot 1 --vdc 2 on VDC 2, and a plain add keeps 0, meaning every VDC.
    step.vdc = static_cast<uint16_t>(p.staging || p.vdc != 0 ? p.vdc : 1);
    // The library only warns of a file it cannot read; the operator who
    // named it wants to know it was not added.
    if (const std::string why = unreadable_path(step.paths, p.staging, step.vdc); !why.empty())
      return fail("files add failed: " + why + "; nothing was added");
    auto list = path_list(step.paths);
    if (p.staging)
      return files_outcome(json, step, "files add", startcfg_ramfs_lnx_add(list.data(), step.vdc),
                           "system files added to staging");
    return files_outcome(json, step, "files add", startcfg_lnx_add(p.slot, list.data(), step.vdc),
                         "system files added to slot " + std::to_string(p.slot));
  }
  if (sub == "restore") {
    args.done();
    // Every error names the archive restored from.
    if (p.staging) {
      // Here 0 is kept and passed on; the library then restores for every VDC, so no single
      // archive path can be named in a failure.
      step.vdc = static_cast<uint16_t>(p.vdc);
      const std::string from = step.vdc == 0 ? std::string("every VDC's linux/linux_files.tar in staging")
                                             : std::string(startcfg_ramfs_lnxdir_get(step.vdc)) + "/linux_files.tar";
      return files_outcome(json, step, "files restore from " + from, startcfg_ramfs_lnx_restore(step.vdc),
                           "system files restored from staging");
    }
    // A slot restore reads one VDC's archive, so an absent --vdc becomes 1 before the path is
    // built and the library called.
    step.vdc = static_cast<uint16_t>(p.vdc == 0 ? 1 : p.vdc);
    const std::string from = std::string(startcfg_lnxdir_get(p.slot, step.vdc)) + "/linux_files.tar";
    return files_outcome(json, step, "files restore from " + from, startcfg_lnx_restore(p.slot, step.vdc),
                         "system files restored from slot " + std::to_string(p.slot));
  }
  throw UsageError("unknown files command '" + sub + "'");
}

// ARCHIVE and the options are read before the subcommand is judged, so a wrong subcommand with no
// ARCHIVE is answered by whatever args.next() says of the absent word.
int archive(Args& args) {
  const std::string sub = args.next("an archive command (zip, unzip)");
  const Place p = place(args, 1);
  const std::string path = args.next("ARCHIVE");
  args.done();
  // VDC 1 unless --vdc says otherwise, for staging too, in contrast to files, where staging
  // defaults to every VDC.
  const auto vdc = static_cast<uint16_t>(p.vdc);
  if (sub == "zip") {
    const uint32_t st = p.staging ? startcfg_zip_ramfs(path.c_str(), vdc) : startcfg_zip(p.slot, path.c_str(), vdc);
    return outcome("archive zip", st, "archive written: " + path);
  }
  if (sub == "unzip") {
    // Unpacking goes straight to the library; unlike cmos set, there is no question to the
    // operator first.
    const uint32_t st =
        p.staging ? startcfg_unzip_into_ramfs(path.c_str(), vdc) : startcfg_unzip(p.slot, path.c_str(), vdc);
    return outcome("archive unzip", st, "archive unpacked: " + path);
  }
  throw UsageError("unknown archive command '" + sub + "'");
}

// The relations of `version compare A REL B`, as dpkg --compare-versions
// names them.
struct Relation {
  // The word matched against REL, also handed out by relation_names().
  const char* name;
  // Takes the order of A against B, of which only the sign counts: negative when A is older, 0 for
  // the same, positive when A is newer.
  bool (*holds)(int32_t order);
};

// The lambdas capture nothing, which is what lets them convert to the plain function pointers of
// Relation.
const Relation kRelations[] = {
    {"lt", [](int32_t o) { return o < 0; }},  {"le", [](int32_t o) { return o <= 0; }},
    {"eq", [](int32_t o) { return o == 0; }}, {"ne", [](int32_t o) { return o != 0; }},
    {"ge", [](int32_t o) { return o >= 0; }}, {"gt", [](int32_t o) { return o > 0; }},
};

// What `version check` answers beyond success and failure.
constexpr int kExitNewerConfiguration = 3;
// What `version compare A REL B` answers for a word that is no version.
constexpr int kExitNotAVersion = 2;

// Shares its sign convention with kRelations: -1 gives "older", 0 "same" and 1 "newer".
const char* order_name(int32_t order) { return order < 0 ? "older" : order > 0 ? "newer" : "same"; }

// compare and check both order two versions with srg_compare_versions(). They differ in what the
// exit code tells: compare with REL answers yes or no, while check singles out a stored version
// newer than the running one.
int version(Args& args) {
  const std::string sub = args.next("a version command (compare, check)");
  if (sub == "compare") {
    const bool json = args.flag("--json");
    const std::vector<std::string> words = args.rest();
    if (words.size() < 2) throw UsageError(words.empty() ? "missing version A" : "missing version B");
    if (words.size() > 3) throw UsageError("unexpected argument '" + words[3] + "'");
    const std::string& a = words.front();
    // With two words B is the second, with three the third; the middle one is then REL.
    const std::string& b = words.back();
    const Relation* relation = nullptr;
    if (words.size() == 3) {
      for (const auto& r : kRelations)
        if (words[1] == r.name) relation = &r;
      if (relation == nullptr) throw UsageError("unknown relation '" + words[1] + "' (lt, le, eq, ne, ge or gt)");
    }
    uint32_t invalid = 0;
    // `r` has a meaning only while `invalid` stays 0, so that flag is tested before the order is
    // used.
    const int32_t r = srg_compare_versions(a.c_str(), b.c_str(), &invalid);
    if (invalid) {
      error_line("version compare failed: not a version string\n");
      // With REL, exit 1 already means that the relation does not hold, so a word that is no
      // version needs the separate code 2. Without REL, 1 is free to mean failure.
      return relation != nullptr ? kExitNotAVersion : kExitFailure;
    }
    if (json) {
      JsonValue j = JsonValue::object();
      j.set("a", JsonValue::string(a));
      j.set("b", JsonValue::string(b));
      j.set("relation", relation != nullptr ? JsonValue::string(relation->name) : JsonValue::null());
      j.set("order", JsonValue::string(order_name(r)));
      j.set("holds", relation != nullptr ? JsonValue::boolean(relation->holds(r)) : JsonValue::null());
      print_json(j);
    }
    // For an order of -1, lt gives exit 0 and ge gives exit 1. With --json the object has been
    // printed by now and the exit code is the same.
    if (relation != nullptr) return relation->holds(r) ? kExitOk : kExitFailure;
    if (json) return kExitOk;
    std::printf("%s is %s %s\n", a.c_str(),
                r < 0   ? "older than"
                : r > 0 ? "newer than"
                        : "the same release as",
                b.c_str());
    return kExitOk;
  }
  if (sub == "check") {
    const bool json = args.flag("--json");
    args.done();
    char stored[32], running[32];
    // Serves here to fetch the two version strings; a nonzero result is treated as having none to
    // compare, so neither buffer is read after it.
    if (startup_config_mdp_is_compatible(stored, running) != 0) {
      error_line("version check failed: the current slot holds no ascii/srg.sro\n");
      return kExitFailure;
    }
    uint32_t invalid = 0;
    const int32_t r = srg_compare_versions(stored, running, &invalid);
    if (json) {
      JsonValue j = JsonValue::object();
      j.set("stored", JsonValue::string(stored));
      j.set("running", JsonValue::string(running));
      // Versions that cannot be ordered still get an object, with "order" null; the failure shows
      // in the exit code below.
      j.set("comparable", JsonValue::boolean(!invalid));
      j.set("order", invalid ? JsonValue::null() : JsonValue::string(order_name(r)));
      print_json(j);
    } else {
      std::printf("stored configuration written by %s, running %s (%s)\n", stored, running,
                  invalid ? "not comparable"
                  : r < 0 ? "older"
                  : r > 0 ? "newer"
                          : "same release, or not comparable");
    }
    // Tested after printing, so both version strings are shown even when they cannot be compared,
    // and before `r`, which would then say nothing.
    if (invalid) return kExitFailure;
    // What a newer release wrote may hold what the running one cannot read.
    return r > 0 ? kExitNewerConfiguration : kExitOk;
  }
  throw UsageError("unknown version command '" + sub + "'");
}

// The lock's own exit codes; the command's status passes through otherwise.
constexpr int kExitCannotRun = 126;
// 126 and 127 follow the shell's convention for a command that cannot be run and one that is not
// found.
constexpr int kExitNotFound = 127;

// Which lock stood in the way of every VDC's (--vdc 0): the first VDC
// whose own lock cannot be had without waiting.
std::string held_vdc_lock() {
  // Tries the locks one by one without waiting and gives back at once those it obtains, so nothing
  // stays held. This happens after the real attempt failed, and the holder may have let go
  // meanwhile; the general wording after the loop covers that. An error other than a conflict
  // passes on to the next VDC.
  for (uint16_t v : known_vdcs()) {
    const uint32_t st = startcfg_linux_files_lock_common(v, 0);
    if (st == 0)
      startcfg_linux_files_unlock(v);
    else if (is_conflict(st))
      return "the lock of vdc " + std::to_string(v) + " (taking every VDC's)";
  }
  return "the lock of every VDC";
}

// Runs the command with the lock held, as flock(1) does; its exit status
// becomes the tool's.
int lock(Args& args) {
  // The command line is read and checked in full first, then the lock is taken, the command run
  // and waited for, and the lock released. Usage errors are thrown before the lock is taken, so
  // none of them can leave it held.
  const bool flash = args.flag("--flash");
  // flock(1)'s short forms beside the long ones: -n, -w SECONDS, -E N.
  const bool nowait_short = args.flag("-n");
  // Both spellings are asked for separately, so giving -n and --nowait together takes both off the
  // command line.
  const bool nowait = args.flag("--nowait") || nowait_short;
  uint32_t vdc = 1, conflict_code = kExitFailure;
  // `vdc` is 1 by default, so its value cannot show whether --vdc was typed; the clash with
  // --flash needs this separate answer.
  const bool vdc_given = args.option_given("--vdc");
  vdc = vdc_option(args, 1);
  std::string timeout_text;
  const bool timed_short = args.option("-w", timeout_text);
  const bool timed = args.option("--timeout", timeout_text) || timed_short;
  // -E and its long form fill the same variable, the long form second. Without either, a conflict
  // exits with kExitFailure.
  args.number("-E", 255, conflict_code);
  args.number("--conflict-exit-code", 255, conflict_code);
  const auto words = args.rest();
  if (flash && vdc_given) throw UsageError("--flash and --vdc exclude each other");
  if (nowait && timed) throw UsageError("--nowait and --timeout exclude each other");
  // -1 stands for no bound, as opposed to 0, which --timeout 0 gives and which means not waiting.
  const int64_t timeout = timed ? parse_timeout(timeout_text) : -1;
  if (words.empty()) throw UsageError("missing COMMAND");

  const std::string what = flash ? "the flash lock" : "the lock of vdc " + std::to_string(vdc);
  const bool bounded = nowait || timeout >= 0;
  uint32_t st;
  // The VDC locks have a form that does not wait, chosen by the last argument 0, so a zero bound
  // needs no timer for them.
  if (!flash && (nowait || timeout == 0)) {
    st = startcfg_linux_files_lock_common(static_cast<uint16_t>(vdc), 0);
  } else {
    // The flash lock is only taken waiting: for it, a wait of at most
    // 10 ms stands for not waiting.
    std::optional<LockTimer> timer;
    // Without a bound the optional stays empty and the call waits as long as it takes. The timer
    // ends with this block, so no SIGALRM from it reaches the wait for the command further down.
    if (bounded) timer.emplace(nowait ? 0 : timeout);
    st = flash ? startcfg_flash_files_lock() : startcfg_linux_files_lock_common(static_cast<uint16_t>(vdc), 1);
  }
  // Only a bounded wait can end in the conflict code. Without a bound, a conflict status falls
  // through to the general failure and exit 125.
  if (st != 0 && bounded && is_conflict(st)) {
    std::fprintf(stderr, "startcfg lock: %s is held by another process%s\n",
                 flash || vdc != 0 ? what.c_str() : held_vdc_lock().c_str(),
                 nowait || timeout == 0 ? "" : (" (waited " + timeout_text + " s)").c_str());
    return static_cast<int>(conflict_code);
  }
  if (st != 0) {
    report_failure("taking " + what, st);
    return kExitLockFailed;
  }

  std::vector<char*> argv;
  // posix_spawnp takes pointers to non-const characters but does not write to the strings. `words`
  // outlives the call, so the pointers stay valid.
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  // With -q only the tool is quiet: the command keeps the original output.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The two differ once standard output has been redirected to silence the tool; the action then
  // puts the original descriptor back as the command's standard output.
  if (original_stdout() != STDOUT_FILENO) posix_spawn_file_actions_adddup2(&actions, original_stdout(), STDOUT_FILENO);
  pid_t pid;
  int rc;
  // posix_spawnp searches PATH and returns the error number itself, so `err` is used here and
  // errno is not.
  if (const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ); err != 0) {
    std::fprintf(stderr, "startcfg lock: cannot run %s: %s\n", argv[0], std::strerror(err));
    rc = err == ENOENT ? kExitNotFound : kExitCannotRun;
  } else {
    int status = 0;
    pid_t done;
    // A signal that interrupts the wait must not end it: the lock would be released below while
    // the command still runs.
    while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (done < 0) {
      std::fprintf(stderr, "startcfg lock: waiting for %s failed: %s\n", argv[0], std::strerror(errno));
      rc = kExitLockFailed;
    } else {
      // A command ended by a signal gives 128 plus its number, as shells report it: signal 9
      // becomes 137.
      rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  // Reached whether the command ran, could not be started or could not be waited for, so the paths
  // after a successful lock all release it. The choice mirrors the one made when locking.
  if (flash)
    startcfg_flash_files_unlock();
  else
    startcfg_linux_files_unlock(static_cast<uint16_t>(vdc));
  return rc;
}

}  // namespace

// Gives the REL words in table order to code outside this file, which cannot see kRelations.
std::vector<std::string> relation_names() {
  std::vector<std::string> names;
  for (const auto& r : kRelations) names.push_back(r.name);
  return names;
}

// The ranges and forms in this text are a promise to scripts about what set accepts and get
// prints. The JSON part has a line per tag, so a change to kCmosTags calls for a change here too.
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
// The last text describes the object built in files_outcome(); member names and null cases must be
// changed in both places together.
const Command kFiles{"files",
                     files,
                     "add [--slot N|--staging] [--vdc N] [--json] PATH... | restore [--slot N|--staging] [--vdc N] "
                     "[--json] | default-restore [--json] [PATH...]",
                     "Linux system files kept with the configuration (linux/linux_files.tar),\n"
                     "in staging by default.  default-restore removes the PATHs and unpacks\n"
                     "/etc/velt_default_conf.tar over /.  Every word after the first PATH is\n"
                     "a PATH, even one that starts with -.  --json: what was done and its\n"
                     "outcome as one JSON object, printed on failure too.",
                     nullptr,
                     nullptr,
                     "command\tstring: \"add\", \"restore\" or \"default-restore\"\n"
                     "place\tstring or null: \"staging\" or \"slot\"; null for default-restore, which works on /\n"
                     "slot\tnumber or null: the slot; null unless place is \"slot\"\n"
                     "vdc\tnumber or null: the VDC (0: every VDC, in staging); null for default-restore\n"
                     "paths\tarray of strings: add: the paths added; default-restore: the paths removed; "
                     "restore: empty\n"
                     "ok\tboolean: the command succeeded (exit 0)\n"
                     "status\tnumber: the library's status, 0 on success\n"
                     "error\tstring or null: the status's name, value and meaning; null on success"};
// archive() reads no --json, and accordingly this entry gives no description of JSON members.
const Command kArchive{"archive", archive, "zip|unzip [--slot N|--staging] [--vdc N] ARCHIVE",
                       "Packs a staging (default) or slot tree into a gzip tar archive, or\n"
                       "unpacks one into it."};
// The exit codes are shared between subcommands and differ in meaning: 1 is a plain "no" for
// compare A REL B but a failure for the other forms.
const Command kVersion{"version",
                       version,
                       "compare [--json] A [REL] B | check [--json]",
                       "compare: orders two software versions (A is older than, newer than or\n"
                       "the same release as B).  With REL (lt, le, eq, ne, ge or gt, as\n"
                       "dpkg --compare-versions names them) it prints nothing and answers by its\n"
                       "exit status whether A REL B holds.  check: the version that wrote the\n"
                       "current slot (its ascii/srg.sro) against the running one\n"
                       "(/velt/etc/srg.sro); a configuration written by a newer release than the\n"
                       "running one may hold what the running one cannot read.  --json: the\n"
                       "answer as one JSON object (compare A REL B too; exit status unchanged).",
                       "Software versions: order two, test a relation, check the stored configuration's.",
                       "0\tcompare A B: the versions were ordered; compare A REL B: A REL B holds;\n"
                       "\tcheck: the stored configuration was written by the running release or\n"
                       "\tan older one\n"
                       "1\tcompare A REL B: A REL B does not hold; compare A B, check: failure (a\n"
                       "\tversion that is not a version string, no ascii/srg.sro in the current\n"
                       "\tslot)\n"
                       "2\tusage error; compare A REL B: a version that is not a version string\n"
                       "3\tcheck: the stored configuration was written by a newer release",
                       "a\tstring: compare: version A\n"
                       "b\tstring: compare: version B\n"
                       "relation\tstring or null: compare: REL; null without it\n"
                       "holds\tboolean or null: compare: whether A REL B holds; null without REL\n"
                       "stored\tstring: check: the version that wrote the current slot (ascii/srg.sro)\n"
                       "running\tstring: check: the running version (/velt/etc/srg.sro)\n"
                       "comparable\tboolean: check: the two versions can be ordered\n"
                       "order\tstring or null: compare: A against B; check: the stored version against the "
                       "running one: \"older\", \"newer\" or \"same\" (the same release, or one the order "
                       "cannot tell apart); null when check cannot compare them"};
// COMMAND's status passes through unchanged, so a command that itself exits with 1, 125, 126 or
// 127 looks the same as the tool's own codes. -E lets a script move the conflict code to a number
// its command does not use.
const Command kLock{"lock",
                    lock,
                    "[--vdc N|--flash] [-n|--nowait|-w|--timeout SECONDS] [-E|--conflict-exit-code N] [--] "
                    "COMMAND...",
                    "Runs COMMAND while holding the lock of the VDC (default 1; 0: every VDC)\n"
                    "or the flash lock, as the switch's processes take them, and exits with\n"
                    "COMMAND's status, as flock(1) does.  The lock's options end at COMMAND:\n"
                    "what follows is COMMAND's own.  -n, --nowait: fail at once when another\n"
                    "process holds the lock; -w, --timeout: wait at most SECONDS (decimals\n"
                    "allowed; 0 is --nowait).  A lock that cannot be had so exits 1, or N with\n"
                    "-E, --conflict-exit-code; standard error names the lock that is held\n"
                    "(with --vdc 0, the VDC whose lock stood in the way).  A VDC the switch\n"
                    "does not have is a usage error.",
                    "Runs a command holding a VDC lock or the flash lock, as flock(1).",
                    "0-255\tCOMMAND's exit status (128+N when signal N ended it)\n"
                    "1\tanother process holds the lock (--nowait, --timeout), unless\n"
                    "\t--conflict-exit-code names another code\n"
                    "2\tusage error\n"
                    "125\tthe lock could not be taken for another reason, or waiting for COMMAND\n"
                    "\tfailed\n"
                    "126\tCOMMAND could not be run\n"
                    "127\tCOMMAND was not found"};

}  // namespace startcfg_tool
