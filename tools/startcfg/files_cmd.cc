// SPDX-License-Identifier: LGPL-2.1-or-later
// files: the Linux system files kept with the configuration, added and
// restored.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "json_out.h"
#include "layout.h"
#include "startup_config.h"

namespace startcfg_tool {

namespace {

// A NULL-ended list over the words, valid while they live.
std::vector<const char*> path_list(const std::vector<std::string>& words) {
  std::vector<const char*> list;
  for (const auto& w : words) list.push_back(w.c_str());
  // With no words the list is this NULL alone, which is what default-restore passes when no PATH
  // is given.
  list.push_back(nullptr);
  return list;
}

// What a files command did, for --json: printed whatever the outcome, the
// failure still reported on standard error.
struct FilesStep {
  std::string command;
  std::optional<Place> place;  // none: default-restore, on /
  // 0 stands for every VDC and occurs only with staging; without a place the JSON shows null
  // instead of this number.
  uint16_t vdc = 0;
  std::vector<std::string> paths;
};

// Callers write the library call as the argument for `st`, so it has already run when this body
// starts; 0 is success. `step` must therefore be filled in before the call.
int files_outcome(bool json, const FilesStep& step, const std::string& what, uint32_t st, const std::string& done) {
  if (!json) return report_outcome(what, st, done);
  JsonValue j = JsonValue::object();
  j.set("command", JsonValue::string(step.command));
  const std::optional<Place>& p = step.place;
  j.set("place", p ? JsonValue::string(p->staging ? "staging" : "slot") : JsonValue::null());
  // Null unless a slot was used: slot 2 gives place "slot" and slot 2, while staging gives place
  // "staging" and slot null.
  j.set("slot", p && !p->staging ? JsonValue::number(p->slot) : JsonValue::null());
  j.set("vdc", p ? JsonValue::number(step.vdc) : JsonValue::null());
  JsonValue paths = JsonValue::array();
  for (const auto& path : step.paths) paths.push(JsonValue::string(path));
  j.set("paths", std::move(paths));
  j.set("ok", JsonValue::boolean(st == 0));
  j.set("status", JsonValue::number(st));
  j.set("error", st == 0 ? JsonValue::null() : JsonValue::string(describe(st)));
  print_json(j);
  // The object is already printed here, so a failure yields both the JSON and the report, and the
  // exit code comes from report_failure.
  return st == 0 ? kExitOk : report_failure(what, st);
}

// The first of `paths` the library would pass over with only a warning
// (not readable where it looks: as given for a slot, under each VDC's
// files root of the range for staging), with why; empty when none is.
std::string unreadable_path(const std::vector<std::string>& paths, bool staging, uint16_t vdc) {
  std::vector<uint16_t> range = vdc == 0 ? known_vdcs() : std::vector<uint16_t>{vdc};
  // A slot's paths are tested as given, so `n` plays no part in the file name and a single pass is
  // enough.
  if (!staging) range = {1};
  for (const auto& path : paths) {
    // Stands as the reason when the range is empty; otherwise the error of the last VDC tried
    // replaces it.
    int err = ENOENT;
    bool found = false;
    for (uint16_t n : range) {
      // Root and path are joined with no separator added between them.
      const std::string file = staging ? system_files_root_dir(n) + path : path;
      // One readable copy is enough: with VDCs 1 and 2 in the range, a file found only under 2
      // passes.
      if (access(file.c_str(), R_OK) == 0) {
        found = true;
        break;
      }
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

// The sub-command word is read first because it decides which options follow. default-restore
// returns before any place is read, which leaves `step.place` empty.
int files(Args& args) {
  const std::string sub = args.next("a files command (add, restore, default-restore)");
  FilesStep step;
  step.command = sub;
  if (sub == "default-restore") {
    const bool json = args.flag("--json");
    step.paths = args.rest();
    auto list = path_list(step.paths);
    return files_outcome(json, step, "default restore", startcfg_default_lnx_restore(list.data()),
                         "default system files restored");
  }
  const Place p = place_option(args, 0);
  const bool json = args.flag("--json");
  step.place = p;
  if (sub == "add") {
    step.paths = args.rest();
    if (step.paths.empty()) throw UsageError("missing PATH");
    // For staging, 0 is kept and means every VDC; for a slot it becomes 1, so slot with 0 gives 1
    // and slot with 3 gives 3.
    step.vdc = static_cast<uint16_t>(p.staging || p.vdc != 0 ? p.vdc : 1);
    // The library only warns of a file it cannot read; the operator who
    // named it wants to know it was not added.
    if (const std::string why = unreadable_path(step.paths, p.staging, step.vdc); !why.empty())
      return fail("files add failed: " + why + "; nothing was added");
    // Reached only when every path passed the check, so one unreadable path stops the whole add.
    // The list points into `step.paths`, which must stay unchanged until the library call returns.
    auto list = path_list(step.paths);
    if (p.staging)
      return files_outcome(json, step, "files add", startcfg_ramfs_lnx_add(list.data(), step.vdc),
                           "system files added to staging");
    return files_outcome(json, step, "files add", startcfg_lnx_add(p.slot, list.data(), step.vdc),
                         "system files added to slot " + std::to_string(p.slot));
  }
  if (sub == "restore") {
    // restore takes no PATH, so `step.paths` stays empty and the JSON carries an empty array.
    args.done();
    // Every error names the archive restored from.
    if (p.staging) {
      step.vdc = static_cast<uint16_t>(p.vdc);
      // With 0 there is no single directory to name, so the text describes the archive of every
      // VDC.
      const std::string from =
          step.vdc == 0 ? std::string("every VDC's linux/" STARTCFG_LINUX_FILES_ARCHIVE " in staging")
                        : std::string(startcfg_ramfs_lnxdir_get(step.vdc)) + "/" STARTCFG_LINUX_FILES_ARCHIVE;
      return files_outcome(json, step, "files restore from " + from, startcfg_ramfs_lnx_restore(step.vdc),
                           "system files restored from staging");
    }
    step.vdc = static_cast<uint16_t>(p.vdc == 0 ? 1 : p.vdc);
    const std::string from = std::string(startcfg_lnxdir_get(p.slot, step.vdc)) + "/" STARTCFG_LINUX_FILES_ARCHIVE;
    return files_outcome(json, step, "files restore from " + from, startcfg_lnx_restore(p.slot, step.vdc),
                         "system files restored from slot " + std::to_string(p.slot));
  }
  // Reached only after the place options and --json have been read.
  throw UsageError("unknown files command '" + sub + "'");
}

}  // namespace

// The documentation generator parses these strings. " | " with spaces separates sub-commands, so
// each alternative must begin with its literal word; the bare bar in "--slot N|--staging" does not
// split. The word PATH makes the completion offer file names. With no summary set, the help's
// first sentence serves as one, and it ends at the first period followed by two spaces. The JSON
// keys listed last must match those files_outcome sets.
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

}  // namespace startcfg_tool
