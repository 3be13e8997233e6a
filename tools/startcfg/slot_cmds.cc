// SPDX-License-Identifier: LGPL-2.1-or-later
// init, mirror, erase: the workflows that change the slots besides the
// load and the save.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "confirm.h"
#include "layout.h"
#include "library_log.h"
#include "lock_wait.h"
#include "startup_config.h"

namespace startcfg_tool {

namespace {

// Works in three steps, the library's slots, the trees of VDCs other than 1, then staging, and
// stops at the first failure with what earlier steps did left in place. Running it again is
// harmless to existing trees, because each later step first tests whether its directory is there.
int init(Args& args) {
  args.done();
  if (uint32_t st = startcfg_init_all_slots(); st != 0) return report_failure("init", st);
  // A VDC tree missing from a slot is rebuilt: there is nothing in it to
  // destroy.
  for (uint16_t vdc : known_vdcs()) {
    // VDC 1 gets no pass here: the condition is false at once for it, so its trees are left to
    // startcfg_init_all_slots above.
    for (uint32_t s = 0; vdc != 1 && s < kSlots; ++s) {
      // This test keeps startcfg_all_destroy away from a tree that exists; without it, init would
      // hand it populated trees.
      if (is_dir(slot_root(s, vdc))) continue;
      if (uint32_t st = startcfg_all_destroy(s, vdc); st != 0) return report_failure("init", st);
    }
  }
  // A fresh staging area gets its category directories; a used one is
  // left alone.
  if (!is_dir(staging_root(1) + "/bin")) {
    // Only VDC 1's bin directory is looked at, and it stands for the whole staging area: if it
    // exists, staging counts as used, even when another category directory is missing.
    if (uint32_t st = startcfg_clear_ramfs_cfg(0); st != 0) return report_failure("staging init", st);
  }
  summary("slots and staging initialized");
  return kExitOk;
}

// Every file under `root` (directories are rebuilt empty, so not named),
// sorted.  Top-level names that begin with a dot are left out
// (`skip_dot_top`) where the removal's "*" does not reach them.
std::vector<std::string> files_under(const std::string& root, bool skip_dot_top) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  // Errors go to ec instead of being thrown, and end the walk. A root that does not exist
  // therefore gives an empty list.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Depth 0 is a direct child of root, so "/.x" is dropped but "/a/.x" is listed. The walk would
    // still descend into a skipped directory without disable_recursion_pending, and name the files
    // below it.
    if (skip_dot_top && it.depth() == 0 && name.front() == '.') {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code e2;
    // is_directory follows links, so the second test is what gets a link to a directory listed as
    // an entry of its own.
    const bool dir = it->is_directory(e2) && !it->is_symlink(e2);
    if (!dir) out.push_back(it->path().string());
  }
  // Directory order is unspecified; sorting gives the operator the same list each time.
  std::sort(out.begin(), out.end());
  return out;
}

// An empty list still gets one line, so that the plan's heading, which ends in a colon, is never
// left with nothing under it.
void add_indented(std::vector<std::string>& plan, const std::vector<std::string>& paths, const char* none) {
  if (paths.empty()) plan.push_back(std::string("  ") + none);
  for (const auto& p : paths) plan.push_back("  " + p);
}

// Plans first and locks later: the list of losses is made and the question asked without the flash
// lock, and the source is verified again inside it. The list shown is thus a preview, while the
// verdict that counts is the one taken under the lock.
int mirror(Args& args) {
  Confirmation c;
  c.read(args);
  const bool force = args.flag("--force");
  WaitOptions wait;
  wait.read(args);
  const uint32_t slot = parse_number(args.next("SLOT"), 1, "SLOT");
  args.done();
  // With two slots this is the other one: SLOT 0 gives 1, and SLOT 1 gives (1 + 1) % 2 = 0.
  const uint32_t dest = (slot + 1) % kSlots;
  const std::string source = "slot " + std::to_string(slot);
  std::vector<std::string> plan = {"mirror: slot " + std::to_string(dest) + " (" + slot_root(dest, 1) +
                                   ") would be emptied and replaced by a copy of " + source +
                                   ", and become current; it would lose:"};
  add_indented(plan, files_under(slot_root(dest, 1), true), "nothing: it holds no files");
  // A dry run returns before the lock is taken. It checks the source even with --force, so the
  // operator learns of the damage that --force would copy.
  if (c.dry_run) {
    if (const SlotCheck check = check_slot(slot, 0); !check.sound())
      plan.push_back(
          "mirror: " + source + " failed verification: " + check.fault + "; " +
          (force ? "--force mirrors it as it is" : "the mirror would be refused (--force mirrors it as it is)"));
    return dry_run(plan);
  }
  // Asked before lock.take, so that an unanswered prompt does not keep others from the flash lock.
  if (!go_ahead(c, plan, "Mirror slot " + std::to_string(slot) + " onto slot " + std::to_string(dest) + "?"))
    return not_confirmed("startcfg mirror");
  FlashLockHold lock;
  if (const int code = lock.take("mirror", wait); code != kExitOk) return code;
  // Checked under the lock, so that what is copied is what was checked.
  const SlotCheck check = force ? SlotCheck{} : check_slot(slot, 0);
  // With --force the check is a default SlotCheck, which has to count as sound for the mirror to
  // run. When the check fails, st is 0 although nothing was copied, so the refusal below must be
  // tested before st.
  const uint32_t st = check.sound() ? startcfg_mirror(slot) : 0;
  if (!check.sound())
    return fail("mirror refused: " + source + " failed verification: " + check.fault +
                "; nothing was changed; --force mirrors it as it is");
  if (st != 0) return report_failure("mirror", st);
  summary("mirrored slot %u onto slot %u, now current", slot, dest);
  return kExitOk;
}

// Ties a kind's name to the library calls that erase it and to the categories used to preview it.
// The calls receive only the VDC, not the categories, so a change in what a call removes must be
// matched here or the operator confirms a wrong list.
struct EraseKind {
  const char* name;
  uint32_t (*flash)(uint16_t);
  uint32_t (*staging)(uint16_t);
  std::vector<const char*> categories;  // emptied, on flash and in staging
};

// The categories a full write erase empties, as the category table says.
std::vector<const char*> write_erased_categories() {
  std::vector<const char*> names;
  for (unsigned c = 0; c < STARTCFG_CATEGORY_COUNT; ++c)
    if (startcfg_category_write_erased(c)) names.push_back(startcfg_category_name(c));
  return names;
}

// Filled during static initialization, so the category functions called here must work before main
// runs. The table keeps the returned name pointers, which have to stay valid as long as it does.
const EraseKind kEraseKinds[] = {
    {"all", startcfg_write_erase, startcfg_ramfs_write_erase, write_erased_categories()},
    {"binary",
     startcfg_write_erase_binary,
     startcfg_ramfs_write_erase_binary,
     {startcfg_category_name(STARTCFG_CATEGORY_BIN)}},
    {"debug",
     startcfg_write_erase_debug,
     startcfg_ramfs_write_erase_debug,
     {startcfg_category_name(STARTCFG_CATEGORY_DEBUG)}},
    {"boot",
     startcfg_write_erase_boot,
     startcfg_ramfs_write_erase_boot,
     {startcfg_category_name(STARTCFG_CATEGORY_BOOT)}},
};

// What an erase removes, computed from the file system: the contents of the
// kind's categories of each VDC of the range, in both slots (whole
// directories, dot files too) and in staging (what "*" matches); boot on
// flash also takes bin's bootvar_cfg_sav.* files, /mnt/pss/mgmt_config and,
// with VDC 1, the CMOS management address and boot mode.
std::vector<std::string> erase_removes(const EraseKind& k, bool on_flash, bool on_staging, uint16_t vdc) {
  // VDC 0 stands for every known VDC; another number gives a range of just that one.
  const std::vector<uint16_t> vdcs = vdc == 0 ? known_vdcs() : std::vector<uint16_t>{vdc};
  const bool boot = std::string(k.name) == "boot";
  std::vector<std::string> paths;
  // Appends the matching entries of one directory, sorted among themselves, so the whole list
  // stays grouped by VDC, slot and category.
  auto take = [&](const std::string& dir, bool dots, const std::string& prefix) {
    std::vector<std::string> found;
    std::error_code ec;
    // With ec, a directory that cannot be opened, such as a missing one, gives no entries instead
    // of an exception.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = e.path().filename().string();
      // rfind(prefix, 0) can match only at the start of the name, and an empty prefix matches
      // every name.
      if ((!dots && name.front() == '.') || name.rfind(prefix, 0) != 0) continue;
      std::error_code e2;
      // A directory is one line with a trailing slash, standing for all it holds; a link to a
      // directory gets no slash.
      found.push_back(e.path().string() + (e.is_directory(e2) && !e.is_symlink(e2) ? "/" : ""));
    }
    std::sort(found.begin(), found.end());
    paths.insert(paths.end(), found.begin(), found.end());
  };
  for (uint16_t n : vdcs) {
    for (uint32_t s = 0; on_flash && s < kSlots; ++s) {
      for (const char* cat : k.categories) take(slot_root(s, n) + "/" + cat, true, "");
      if (boot)
        take(slot_root(s, n) + "/" + startcfg_category_name(STARTCFG_CATEGORY_BIN), true,
             STARTCFG_BOOT_VARIABLES_PREFIX);
    }
  }
  // Without staging the inner loop runs over an empty vector and adds nothing.
  for (uint16_t n : vdcs)
    for (const char* cat : on_staging ? k.categories : std::vector<const char*>{})
      take(staging_root(n) + "/" + cat, false, "");
  if (on_flash && boot) {
    if (std::find(vdcs.begin(), vdcs.end(), 1) != vdcs.end()) {
      // The values the erase leaves, as the library's table gives them.
#define STARTCFG_ERASED_ROW_(id, value) {STARTCFG_CMOS_TAG_##id, value},
      const std::pair<unsigned, const char*> erased[] = {STARTCFG_CMOS_ERASED_TABLE(STARTCFG_ERASED_ROW_)};
#undef STARTCFG_ERASED_ROW_
      std::string now, to;
      // Both strings are built in the same pass, so the values in "to" line up with the tags in
      // "now". A tag that gives no value shows as "unreadable" and does not stop the preview.
      for (const auto& [t, value] : erased) {
        const char* tag = startcfg_cmos_tag_name(t);
        now += std::string(now.empty() ? "" : ", ") + tag + "=" + cmos_value(tag).value_or("unreadable");
        to += std::string(to.empty() ? "" : ", ") + value;
      }
      // This line is added whatever the values are, so a boot erase on flash that covers VDC 1
      // never has an empty list and goes on to the library even when its directories are empty.
      paths.push_back("CMOS management address, mask, gateway and boot mode, now " + now + " (to " + to + ")");
    }
    // Outside the VDC 1 test: the directory is listed for whichever VDC was asked.
    if (exists(STARTCFG_MGMT_CONFIG_DIR)) paths.push_back(STARTCFG_MGMT_CONFIG_DIR "/");
  }
  return paths;
}

// Where an erase works and for which VDC; read before the kind and again
// after it (erase all --vdc 2).
struct EraseOptions {
  bool both = false, flash = false, staging = false;
  uint16_t vdc = 0;
  Confirmation confirm;
  WaitOptions wait;

  void read(Args& args) {
    confirm.read(args);
    wait.read(args);
    // args.flag stands on the left so that it runs on the second read too. The other way round, a
    // flag already set would short-circuit the call and leave a repeated option unread for
    // args.done().
    both = args.flag("--both") || both;
    flash = args.flag("--flash") || flash;
    staging = args.flag("--staging") || staging;
    // The value so far is passed as the default, so a second read without --vdc keeps what the
    // first one found.
    vdc = vdc_option(args, vdc);
  }
};

int erase(Args& args) {
  EraseOptions o;
  o.read(args);
  const std::string what = args.next("what to erase (all, binary, debug or boot)");
  o.read(args);
  args.done();
  // No option means flash alone, --staging means staging alone, and --flash with --staging means
  // the same as --both.
  const bool on_flash = o.flash || o.both || !o.staging;
  const bool on_staging = o.staging || o.both;
  const uint16_t vdc = o.vdc;
  for (const auto& k : kEraseKinds) {
    if (what != k.name) continue;
    const std::string where = on_flash && on_staging ? "on flash and in staging" : on_flash ? "on flash" : "in staging";
    std::vector<std::string> plan = {std::string("erase ") + k.name + " " + where + " (vdc " + vdc_name(vdc) +
                                     ") would remove:"};
    const std::vector<std::string> removes = erase_removes(k, on_flash, on_staging, vdc);
    // Nothing to erase: nothing to ask, and the library is not called.
    if (removes.empty() && !o.confirm.dry_run) {
      summary("erase %s %s (vdc %s): nothing to erase; nothing was changed", k.name, where.c_str(),
              vdc_name(vdc).c_str());
      return kExitOk;
    }
    add_indented(plan, removes, "nothing: those categories are empty");
    if (o.confirm.dry_run) return dry_run(plan);
    if (!go_ahead(o.confirm, plan, std::string("Erase ") + k.name + " configuration " + where + "?"))
      return not_confirmed("startcfg erase");
    // Declared outside the flash branch so that, with both places chosen, the lock is still held
    // while staging is erased. An erase of staging alone does not take it.
    FlashLockHold lock;
    if (on_flash) {
      if (const int code = lock.take("erase", o.wait); code != kExitOk) return code;
      // A failure here returns before staging is touched; a later staging failure leaves flash
      // already erased.
      if (uint32_t st = k.flash(vdc); st != 0) return report_failure("erase on flash", st);
      summary("erased %s configuration on flash (vdc %s)", k.name, vdc_name(vdc).c_str());
    }
    if (on_staging) {
      if (uint32_t st = k.staging(vdc); st != 0) return report_failure("erase in staging", st);
      summary("erased %s configuration in staging (vdc %s)", k.name, vdc_name(vdc).c_str());
    }
    return kExitOk;
  }
  // Reached only when no name matched, so before anything was listed, asked or erased.
  throw UsageError("unknown kind of erase '" + what + "'");
}

}  // namespace

// Has no wait options and no exit status text of its own, since init does not go through
// FlashLockHold.
const Command kInit{"init", init, "",
                    "Creates the slots' directories and lost+found, and a fresh staging\n"
                    "area's category directories."};
const Command kMirror{"mirror",
                      mirror,
                      "[-y|--yes] [--dry-run] [--force] [--nowait|--timeout S] SLOT",
                      "Copies SLOT onto the other slot and makes the copy current.  Refused\n"
                      "(exit 1, nothing changed) when the library's check finds SLOT damaged\n"
                      "or without a label; --force mirrors it as it is.  At a terminal it\n"
                      "lists the files the other slot would lose and asks first (-y: it\n"
                      "does not); --dry-run lists them, with the check's fault, and changes\n"
                      "nothing.\n" WAIT_HELP,
                      "Copies SLOT onto the other slot and makes the copy current.",
                      kFlashWaitExitStatus};
// The categories named for "all" are fixed text, while the code takes them from the library's
// category table; a change there needs this text changed too.
const Command kErase{"erase",
                     erase,
                     "[--flash|--staging|--both] [--vdc N] [-y|--yes] [--dry-run] [--nowait|--timeout S] "
                     "all|binary|debug|boot",
                     "Write erase of one kind of configuration, on flash (both slots; the\n"
                     "default), in staging, or both, for the VDC (default every VDC).  Labels\n"
                     "stay.  all empties log, bin, linux, ascii, debug and dme; binary, debug\n"
                     "and boot their category.  boot on flash also removes bin's\n"
                     "bootvar_cfg_sav.* files and /mnt/pss/mgmt_config and clears the CMOS\n"
                     "management address and boot mode.  At a terminal erase lists what it\n"
                     "would remove and asks first (-y: it does not); --dry-run lists it and\n"
                     "changes nothing.  The options may also follow the kind: erase all --vdc 2.\n" WAIT_HELP,
                     "Write erase of one kind of configuration, on flash (both slots; the default), in staging, or "
                     "both, for the VDC (default every VDC).",
                     kFlashWaitExitStatus};

}  // namespace startcfg_tool
