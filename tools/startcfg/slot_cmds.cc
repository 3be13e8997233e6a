// load, save, init, mirror, erase: the workflows that change the
// configuration.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli.h"
#include "cmos_readback.h"
#include "commands.h"
#include "confirm.h"
#include "layout.h"
#include "save_checks.h"
#include "startup_config.h"
#include "verify.h"

namespace startcfg_tool {

namespace {

// VDC 1's staging snapshot of the CMOS boot parameters travels with bin.
bool covers_default_vdc(uint16_t vdc) { return vdc == 0 || vdc == 1; }

const std::string kCmosSnapshot = "/var/sysmgr/startup-cfg/bin/cmos-snapshot";

// --jobs N: how many archive steps of a save or load run at once; the
// library's default otherwise.
void jobs_option(Args& args) {
  uint32_t jobs = 0;
  if (!args.number("--jobs", 64, jobs)) return;
  if (jobs == 0) throw UsageError("--jobs must be at least 1");
  startcfg_jobs_set(jobs);
}

int fail(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return kExitFailure;
}

// The slot a load reads: the one named, or the current one, verified
// first unless --no-verify.  A damaged current slot gives way to a sound
// other one; a damaged slot that was named does not.  -1 when none is to
// be read (said on stderr).
int32_t slot_to_load(bool slot_given, uint32_t slot_arg, uint16_t vdc, bool verify, bool& fell_back) {
  const int32_t chosen = slot_given ? static_cast<int32_t>(slot_arg) : startcfg_currcfg_get(1);
  if (chosen < 0) {
    std::fprintf(stderr,
                 "load failed: no slot holds a configuration; on a new switch, 'startcfg init' prepares an empty "
                 "staging area\n");
    return -1;
  }
  const uint32_t slot = static_cast<uint32_t>(chosen);
  if (!verify) return static_cast<int32_t>(slot);
  const Verdict mine = judge(verify_slot(slot), vdc);
  if (mine.health != Health::kDamaged) return static_cast<int32_t>(slot);
  if (slot_given) {
    std::fprintf(stderr, "load failed: slot %u failed verification: %s; staging left as it was; --no-verify loads it as it is\n",
                 slot, mine.why.c_str());
    return -1;
  }
  const uint32_t other = (slot + 1) % kSlots;
  const Verdict theirs = judge(verify_slot(other), vdc);
  if (theirs.health != Health::kSound) {
    std::fprintf(stderr,
                 "load failed: slot %u, the current slot, failed verification: %s, and slot %u holds no sound "
                 "configuration either (%s); staging left as it was; 'startcfg load --no-verify' loads slot %u as "
                 "it is\n",
                 slot, mine.why.c_str(), other, theirs.health == Health::kEmpty ? "it is empty" : theirs.why.c_str(),
                 slot);
    return -1;
  }
  std::fprintf(stderr, "load: slot %u, the current slot, failed verification: %s; loading slot %u instead\n", slot,
               mine.why.c_str(), other);
  fell_back = true;
  return static_cast<int32_t>(other);
}

int load(Args& args) {
  uint32_t slot_arg = 0;
  const bool slot_given = args.number("--slot", 1, slot_arg);
  const uint16_t vdc = vdc_option(args);
  const bool no_cmos = args.flag("--no-cmos");
  const bool no_verify = args.flag("--no-verify");
  const bool strict = args.flag("--strict");
  const bool verify = args.flag("--verify");  // the default; still accepted
  jobs_option(args);
  args.done();
  if (no_verify && (verify || strict))
    throw UsageError(std::string("--no-verify excludes ") + (verify ? "--verify" : "--strict"));

  bool fell_back = false;
  const int32_t slot = slot_to_load(slot_given, slot_arg, vdc, !no_verify, fell_back);
  if (slot < 0) return kExitFailure;
  if (uint32_t st = startcfg_restore_cfg_to_ramfs(static_cast<uint32_t>(slot), vdc); st != 0) {
    std::string line = "load failed: restoring slot " + std::to_string(slot) + " (vdc " + vdc_name(vdc) +
                       ") into staging: " + describe(st);
    // Unverified, the slot may be damaged: name what is.
    const Verdict v = no_verify ? judge(verify_slot(static_cast<uint32_t>(slot)), vdc) : Verdict{Health::kSound, ""};
    if (v.health == Health::kDamaged) line += "; " + v.why;
    line += "; staging is left partly filled and not valid";
    line += v.health == Health::kDamaged ? "; without --no-verify, load checks the slot first and falls back to a sound one"
                                         : "; 'startcfg --log - load' shows the failing command";
    return fail(line);
  }
  summary("loaded slot %d into staging (vdc %s)", slot, vdc_name(vdc).c_str());
  const int rc = fell_back && strict ? kExitFailure : kExitOk;
  if (no_cmos || !covers_default_vdc(vdc)) return rc;
  if (!exists(staging_root(1) + "/bin/cmos-snapshot")) {
    summary("the slot holds no CMOS snapshot: CMOS left as it is");
    return rc;
  }
  if (uint32_t st = startcfg_cmos_restore(static_cast<uint32_t>(slot), 1); st != 0)
    return fail("load failed: CMOS restore from " + kCmosSnapshot + ": " + describe(st) + "; staging holds slot " +
                std::to_string(slot) + "; 'startcfg cmos restore' tries again");
  if (!cmos_matches_snapshot("load", 1))
    return fail("load failed: CMOS differs from " + kCmosSnapshot + " after the restore; staging holds slot " +
                std::to_string(slot) + "; 'startcfg cmos get' shows what CMOS holds");
  summary("CMOS boot parameters restored from the snapshot and read back");
  return rc;
}

// What is current once a save has failed.
std::string current_after_failure(int32_t previous) {
  const int32_t now = startcfg_currcfg_get(1);
  if (now < 0) return "no slot is current";
  return "slot " + std::to_string(now) + (now == previous ? " stays current" : " is current");
}

int save(Args& args) {
  uint32_t slot_arg = 0;
  const bool slot_given = args.number("--slot", 1, slot_arg);
  const uint16_t vdc = vdc_option(args);
  const bool no_cmos = args.flag("--no-cmos");
  const bool check = args.flag("--verify");
  const bool force = args.flag("--force");
  Confirmation c;
  c.read(args);
  jobs_option(args);
  args.done();

  if (c.dry_run || force) {
    // Asked before the flash lock is taken: an operator's pause must not
    // hold off the switch's own saves.  The checks run again under it.
    const int32_t current = startcfg_currcfg_get(1);
    const uint32_t target = slot_given ? slot_arg : startcfg_nextcfg_get(1);
    const std::string why = save_refusal(current, target, vdc);
    std::vector<std::string> plan = {"save: staging (" + vdc_list(vdcs_of(vdc)) + ") would be written into slot " +
                                     std::to_string(target) + " (" + slot_root(target, 1) +
                                     "), replacing what it holds for them, and the slot would become current"};
    if (why.empty())
      plan.push_back("save: no check refuses it");
    else
      plan.push_back(std::string("save: ") + (force ? "--force overrides the refusal: " : "refused (without --force): ") +
                     why);
    if (c.dry_run) return dry_run(plan);
    if (!go_ahead(c, plan, "Save with --force?")) return not_confirmed("startcfg save");
  }

  if (uint32_t st = startcfg_flash_files_lock(); st != 0)
    return fail("save failed: taking the flash lock /tmp/sysmgr_startcfg_flash.lock: " + describe(st));
  const int32_t previous = startcfg_currcfg_get(1);
  const uint32_t slot = slot_given ? slot_arg : startcfg_nextcfg_get(1);
  const int rc = [&] {
    if (!force) {
      if (const std::string why = save_refusal(previous, slot, vdc); !why.empty()) return fail("save refused: " + why);
    }
    if (const std::string missing = staging_missing(vdc); !missing.empty()) return fail("save failed: " + missing);
    std::string warning;
    if (const std::string recorded = record_running_version(vdc, warning); !recorded.empty()) summary("%s", recorded.c_str());
    if (!warning.empty()) std::fprintf(stderr, "save: %s\n", warning.c_str());

    if (!no_cmos && covers_default_vdc(vdc)) {
      if (uint32_t st = startcfg_ramfs_cmos_snapshot(1); st != 0)
        return fail("save failed: CMOS snapshot into " + kCmosSnapshot + ": " + describe(st) +
                    "; nothing was written to flash; --no-cmos saves without the boot parameters");
    }
    // What is saved becomes what the slot holds: staging is valid for
    // those VDCs, and the commit labels the slot for each of them, so a
    // later load marks them valid and a later save guards them.
    startcfg_ramfs_label_add(vdc);
    if (uint32_t st = startcfg_cp_compressed_cfg_to_flash(slot, vdc); st != 0)
      return fail("save failed: writing staging (vdc " + vdc_name(vdc) + ") into slot " + std::to_string(slot) + ": " +
                  describe(st) + "; " + current_after_failure(previous) +
                  "; 'startcfg --log - save' shows the failing command");
    if (check) {
      const SlotReport report = verify_slot(slot);
      if (!report.ok) {
        print_report(report);
        const std::string why = judge(report, 0).why;
        // A damaged save must not become the configuration the switch boots.
        if (previous >= 0 && static_cast<uint32_t>(previous) != slot &&
            startcfg_stamp(static_cast<uint32_t>(previous), 1) == 0)
          return fail("save failed: slot " + std::to_string(slot) + " failed verification after the save (" + why +
                      "); slot " + std::to_string(previous) + " is current again; save again");
        return fail("save failed: slot " + std::to_string(slot) + " failed verification after the save (" + why +
                    "); it is current, with no other slot to go back to; save again");
      }
    }
    summary("saved staging (vdc %s) into slot %u, now current", vdc_name(vdc).c_str(), slot);
    return kExitOk;
  }();
  startcfg_flash_files_unlock();
  return rc;
}

int init(Args& args) {
  args.done();
  if (uint32_t st = startcfg_init_all_slots(); st != 0) return report_failure("init", st);
  // A VDC tree missing from a slot is rebuilt: there is nothing in it to
  // destroy.
  for (uint16_t vdc : known_vdcs()) {
    for (uint32_t s = 0; vdc != 1 && s < kSlots; ++s) {
      if (is_dir(slot_root(s, vdc))) continue;
      if (uint32_t st = startcfg_all_destroy(s, vdc); st != 0) return report_failure("init", st);
    }
  }
  // A fresh staging area gets its category directories; a used one is
  // left alone.
  if (!is_dir(staging_root(1) + "/bin")) {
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
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (skip_dot_top && it.depth() == 0 && name.front() == '.') {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code e2;
    const bool dir = it->is_directory(e2) && !it->is_symlink(e2);
    if (!dir) out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void add_indented(std::vector<std::string>& plan, const std::vector<std::string>& paths, const char* none) {
  if (paths.empty()) plan.push_back(std::string("  ") + none);
  for (const auto& p : paths) plan.push_back("  " + p);
}

int mirror(Args& args) {
  Confirmation c;
  c.read(args);
  const uint32_t slot = parse_number(args.next("SLOT"), 1, "SLOT");
  args.done();
  const uint32_t dest = (slot + 1) % kSlots;
  std::vector<std::string> plan = {"mirror: slot " + std::to_string(dest) + " (" + slot_root(dest, 1) +
                                   ") would be emptied and replaced by a copy of slot " + std::to_string(slot) +
                                   ", and become current; it would lose:"};
  add_indented(plan, files_under(slot_root(dest, 1), true), "nothing: it holds no files");
  if (!exists(slot_root(slot, 1) + "/cfglabel.sysmgr"))
    plan.push_back("mirror: slot " + std::to_string(slot) + " has no label: the mirror would fail before changing anything");
  if (c.dry_run) return dry_run(plan);
  if (!go_ahead(c, plan, "Mirror slot " + std::to_string(slot) + " onto slot " + std::to_string(dest) + "?"))
    return not_confirmed("startcfg mirror");
  if (uint32_t st = startcfg_flash_files_lock(); st != 0) return report_failure("taking the flash lock", st);
  const uint32_t st = startcfg_mirror(slot);
  startcfg_flash_files_unlock();
  if (st != 0) return report_failure("mirror", st);
  summary("mirrored slot %u onto slot %u, now current", slot, (slot + 1) % kSlots);
  return kExitOk;
}

struct EraseKind {
  const char* name;
  uint32_t (*flash)(uint16_t);
  uint32_t (*staging)(uint16_t);
  std::vector<const char*> categories;  // emptied, on flash and in staging
};

const EraseKind kEraseKinds[] = {
    {"all", startcfg_write_erase, startcfg_ramfs_write_erase, {"log", "bin", "linux", "ascii", "debug", "dme"}},
    {"binary", startcfg_write_erase_binary, startcfg_ramfs_write_erase_binary, {"bin"}},
    {"debug", startcfg_write_erase_debug, startcfg_ramfs_write_erase_debug, {"debug"}},
    {"boot", startcfg_write_erase_boot, startcfg_ramfs_write_erase_boot, {"boot"}},
};

// What an erase removes, computed from the file system: the contents of the
// kind's categories of each VDC of the range, in both slots (whole
// directories, dot files too) and in staging (what "*" matches); boot on
// flash also takes bin's bootvar_cfg_sav.* files, /mnt/pss/mgmt_config and,
// with VDC 1, the CMOS management address and boot mode.
std::vector<std::string> erase_removes(const EraseKind& k, bool on_flash, bool on_staging, uint16_t vdc) {
  const std::vector<uint16_t> vdcs = vdc == 0 ? known_vdcs() : std::vector<uint16_t>{vdc};
  const bool boot = std::string(k.name) == "boot";
  std::vector<std::string> paths;
  auto take = [&](const std::string& dir, bool dots, const std::string& prefix) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = e.path().filename().string();
      if ((!dots && name.front() == '.') || name.rfind(prefix, 0) != 0) continue;
      std::error_code e2;
      found.push_back(e.path().string() + (e.is_directory(e2) && !e.is_symlink(e2) ? "/" : ""));
    }
    std::sort(found.begin(), found.end());
    paths.insert(paths.end(), found.begin(), found.end());
  };
  for (uint16_t n : vdcs) {
    for (uint32_t s = 0; on_flash && s < kSlots; ++s) {
      for (const char* cat : k.categories) take(slot_root(s, n) + "/" + cat, true, "");
      if (boot) take(slot_root(s, n) + "/bin", true, "bootvar_cfg_sav.");
    }
  }
  for (uint16_t n : vdcs)
    for (const char* cat : on_staging ? k.categories : std::vector<const char*>{}) take(staging_root(n) + "/" + cat, false, "");
  if (on_flash && boot) {
    if (std::find(vdcs.begin(), vdcs.end(), 1) != vdcs.end()) {
      std::string now;
      for (const char* tag : {"MGMT_IP_TAG", "MGMT_MASK_TAG", "MGMT_GW_TAG", "BOOTMODE_TAG"})
        now += std::string(now.empty() ? "" : ", ") + tag + "=" + cmos_value(tag).value_or("unreadable");
      paths.push_back("CMOS management address, mask, gateway and boot mode, now " + now +
                      " (to 0.0.0.0, 255.255.255.0, 0.0.0.0, 0)");
    }
    if (exists("/mnt/pss/mgmt_config")) paths.push_back("/mnt/pss/mgmt_config/");
  }
  return paths;
}

// Where an erase works and for which VDC; read before the kind and again
// after it (erase all --vdc 2).
struct EraseOptions {
  bool both = false, flash = false, staging = false;
  uint16_t vdc = 0;
  Confirmation confirm;

  void read(Args& args) {
    confirm.read(args);
    both = args.flag("--both") || both;
    flash = args.flag("--flash") || flash;
    staging = args.flag("--staging") || staging;
    uint32_t n;
    if (args.number("--vdc", 65535, n)) vdc = static_cast<uint16_t>(n);
  }
};

int erase(Args& args) {
  EraseOptions o;
  o.read(args);
  const std::string what = args.next("what to erase (all, binary, debug or boot)");
  o.read(args);
  args.done();
  const bool on_flash = o.flash || o.both || !o.staging;
  const bool on_staging = o.staging || o.both;
  const uint16_t vdc = o.vdc;
  for (const auto& k : kEraseKinds) {
    if (what != k.name) continue;
    const std::string where = on_flash && on_staging ? "on flash and in staging" : on_flash ? "on flash" : "in staging";
    std::vector<std::string> plan = {std::string("erase ") + k.name + " " + where + " (vdc " + vdc_name(vdc) +
                                     ") would remove:"};
    add_indented(plan, erase_removes(k, on_flash, on_staging, vdc), "nothing: those categories are empty");
    if (o.confirm.dry_run) return dry_run(plan);
    if (!go_ahead(o.confirm, plan, std::string("Erase ") + k.name + " configuration " + where + "?"))
      return not_confirmed("startcfg erase");
    if (on_flash) {
      if (uint32_t st = k.flash(vdc); st != 0) return report_failure("erase on flash", st);
      summary("erased %s configuration on flash (vdc %s)", k.name, vdc_name(vdc).c_str());
    }
    if (on_staging) {
      if (uint32_t st = k.staging(vdc); st != 0) return report_failure("erase in staging", st);
      summary("erased %s configuration in staging (vdc %s)", k.name, vdc_name(vdc).c_str());
    }
    return kExitOk;
  }
  throw UsageError("unknown kind of erase '" + what + "'");
}

}  // namespace

const Command kLoad{"load", load, "[--slot N] [--vdc N] [--no-cmos] [--no-verify | --strict] [--jobs N]",
                    "Restores a slot (the current one by default) into staging for the VDC\n"
                    "(default every VDC), then the CMOS boot parameters from the staging\n"
                    "snapshot, and reads them back (exit 1 when one differs, as cmos\n"
                    "restore).  The slot's archives are verified first: when the current\n"
                    "slot is damaged and the other one is sound, the other one is loaded and\n"
                    "standard error says so (exit 0; --strict: exit 1, the other slot loaded\n"
                    "all the same).  A damaged slot named with --slot is not loaded; nothing\n"
                    "changes.  --no-verify: no check, the slot is loaded as it is.  --verify,\n"
                    "the default, is still accepted.  --jobs N: extract up to N archives at\n"
                    "once (default: the online CPUs less one, at most 4).",
                    "Restores a slot (the current one by default) into staging for the VDC (default every VDC), "
                    "then the CMOS boot parameters from the staging snapshot."};
const Command kSave{"save", save,
                    "[--slot N] [--vdc N] [--no-cmos] [--verify] [--force] [-y|--yes] [--dry-run] [--jobs N]",
                    "Snapshots the CMOS boot parameters into staging and commits staging into\n"
                    "the next slot (or the one named), which becomes current, holding the\n"
                    "flash lock meanwhile.  Where staging has no ascii/srg.sro, the running\n"
                    "version (/velt/etc/srg.sro) is recorded there first, and said so.\n"
                    "Refused (exit 1, nothing written) when it could lose the configuration:\n"
                    "a VDC of the save is not valid in staging (not loaded since a reboot,\n"
                    "or its load failed) while the current slot holds a configuration for\n"
                    "it; --slot names the current slot; the current slot is damaged and the\n"
                    "save would overwrite the other, sound one.  --force saves all the same.\n"
                    "The saved VDCs are valid in staging afterwards.  --verify: verifies the\n"
                    "written slot afterwards and, if it is damaged, makes the previous slot\n"
                    "current again.  --jobs N: write up to N archives at once (default: the\n"
                    "online CPUs less one, at most 4).  With --force, at a terminal, save names\n"
                    "the slot, the VDCs and the refusal it overrides and asks first (-y: it\n"
                    "does not).  --dry-run: says so and writes nothing."};
const Command kInit{"init", init, "",
                    "Creates the slots' directories and lost+found, and a fresh staging\n"
                    "area's category directories."};
const Command kMirror{"mirror", mirror, "[-y|--yes] [--dry-run] SLOT",
                      "Copies SLOT onto the other slot and makes the copy current.  At a\n"
                      "terminal it lists the files the other slot would lose and asks first\n"
                      "(-y: it does not); --dry-run lists them and changes nothing.",
                      "Copies SLOT onto the other slot and makes the copy current."};
const Command kErase{"erase", erase,
                     "[--flash|--staging|--both] [--vdc N] [-y|--yes] [--dry-run] all|binary|debug|boot",
                     "Write erase of one kind of configuration, on flash (both slots; the\n"
                     "default), in staging, or both, for the VDC (default every VDC).  Labels\n"
                     "stay.  all empties log, bin, linux, ascii, debug and dme; binary, debug\n"
                     "and boot their category.  boot on flash also removes bin's\n"
                     "bootvar_cfg_sav.* files and /mnt/pss/mgmt_config and clears the CMOS\n"
                     "management address and boot mode.  At a terminal erase lists what it\n"
                     "would remove and asks first (-y: it does not); --dry-run lists it and\n"
                     "changes nothing.  The options may also follow the kind: erase all --vdc 2.",
                     "Write erase of one kind of configuration, on flash (both slots; the default), in staging, or "
                     "both, for the VDC (default every VDC)."};

}  // namespace startcfg_tool
