// load, save, init, mirror, erase: the workflows that change the
// configuration.
#include <cstdio>
#include <string>

#include "cli.h"
#include "commands.h"
#include "layout.h"
#include "startup_config.h"
#include "verify.h"

namespace startcfg_tool {

namespace {

uint16_t vdc_option(Args& args) {
  uint32_t vdc = 0;
  args.number("--vdc", 65535, vdc);
  return static_cast<uint16_t>(vdc);
}

// VDC 1's staging snapshot of the CMOS boot parameters travels with bin.
bool covers_default_vdc(uint16_t vdc) { return vdc == 0 || vdc == 1; }

// The options load and save share.
struct TransferOptions {
  bool slot_given;
  uint32_t slot = 0;
  uint16_t vdc;
  bool no_cmos;
  bool verify;
};

TransferOptions transfer_options(Args& args) {
  TransferOptions o{};
  o.slot_given = args.number("--slot", 1, o.slot);
  o.vdc = vdc_option(args);
  o.no_cmos = args.flag("--no-cmos");
  o.verify = args.flag("--verify");
  // How many archive steps run at once; the library's default otherwise.
  uint32_t jobs = 0;
  if (args.number("--jobs", 64, jobs)) {
    if (jobs == 0) throw UsageError("--jobs must be at least 1");
    startcfg_jobs_set(jobs);
  }
  args.done();
  return o;
}

int load(Args& args) {
  const auto [slot_given, slot_arg, vdc, no_cmos, check] = transfer_options(args);

  int32_t slot = slot_given ? static_cast<int32_t>(slot_arg) : startcfg_currcfg_get(1);
  if (slot < 0) {
    std::fprintf(stderr, "load failed: no slot holds a configuration\n");
    return kExitFailure;
  }
  if (check) {
    const SlotReport first = verify_slot(static_cast<uint32_t>(slot));
    if (!first.ok) {
      const uint32_t other = (static_cast<uint32_t>(slot) + 1) % kSlots;
      if (!verify_slot(other).ok) {
        print_report(first);
        std::fprintf(stderr, "load failed: slot %d is damaged and slot %u does not pass either\n", slot, other);
        return kExitFailure;
      }
      std::printf("slot %d failed verification; loading slot %u instead\n", slot, other);
      slot = static_cast<int32_t>(other);
    }
  }
  if (uint32_t st = startcfg_restore_cfg_to_ramfs(static_cast<uint32_t>(slot), vdc); st != 0)
    return report_failure("load", st);
  summary("loaded slot %d into staging (vdc %s)", slot, vdc == 0 ? "all" : std::to_string(vdc).c_str());
  if (no_cmos || !covers_default_vdc(vdc)) return kExitOk;
  if (!exists(staging_root(1) + "/bin/cmos-snapshot")) {
    summary("the slot holds no CMOS snapshot: CMOS left as it is");
    return kExitOk;
  }
  if (uint32_t st = startcfg_cmos_restore(static_cast<uint32_t>(slot), 1); st != 0)
    return report_failure("CMOS restore", st);
  summary("CMOS boot parameters restored from the snapshot");
  return kExitOk;
}

int save(Args& args) {
  const auto [slot_given, slot_arg, vdc, no_cmos, check] = transfer_options(args);

  if (uint32_t st = startcfg_flash_files_lock(); st != 0) return report_failure("taking the flash lock", st);
  const int32_t previous = startcfg_currcfg_get(1);
  const uint32_t slot = slot_given ? slot_arg : startcfg_nextcfg_get(1);
  uint32_t st = 0;
  if (!no_cmos && covers_default_vdc(vdc)) st = startcfg_ramfs_cmos_snapshot(1);
  if (st != 0) {
    startcfg_flash_files_unlock();
    return report_failure("CMOS snapshot", st);
  }
  st = startcfg_cp_compressed_cfg_to_flash(slot, vdc);
  int rc = kExitOk;
  SlotReport report;
  if (st != 0) {
    rc = report_failure("save", st);
  } else if (check && !(report = verify_slot(slot)).ok) {
    print_report(report);
    // A damaged save must not become the configuration the switch boots.
    if (previous >= 0 && static_cast<uint32_t>(previous) != slot &&
        startcfg_stamp(static_cast<uint32_t>(previous), 1) == 0) {
      std::fprintf(stderr, "save failed: slot %u is damaged; slot %d is current again\n", slot, previous);
    } else {
      std::fprintf(stderr, "save failed: slot %u is damaged\n", slot);
    }
    rc = kExitFailure;
  } else {
    summary("saved staging (vdc %s) into slot %u, now current", vdc == 0 ? "all" : std::to_string(vdc).c_str(), slot);
  }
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

int mirror(Args& args) {
  const uint32_t slot = parse_number(args.next("SLOT"), 1, "SLOT");
  args.done();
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
};

const EraseKind kEraseKinds[] = {
    {"all", startcfg_write_erase, startcfg_ramfs_write_erase},
    {"binary", startcfg_write_erase_binary, startcfg_ramfs_write_erase_binary},
    {"debug", startcfg_write_erase_debug, startcfg_ramfs_write_erase_debug},
    {"boot", startcfg_write_erase_boot, startcfg_ramfs_write_erase_boot},
};

// Where an erase works and for which VDC; read before the kind and again
// after it (erase all --vdc 2).
struct EraseOptions {
  bool both = false, flash = false, staging = false;
  uint16_t vdc = 0;

  void read(Args& args) {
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
    if (on_flash) {
      if (uint32_t st = k.flash(vdc); st != 0) return report_failure("erase on flash", st);
      summary("erased %s configuration on flash (vdc %s)", k.name, vdc == 0 ? "all" : std::to_string(vdc).c_str());
    }
    if (on_staging) {
      if (uint32_t st = k.staging(vdc); st != 0) return report_failure("erase in staging", st);
      summary("erased %s configuration in staging (vdc %s)", k.name, vdc == 0 ? "all" : std::to_string(vdc).c_str());
    }
    return kExitOk;
  }
  throw UsageError("unknown kind of erase '" + what + "'");
}

}  // namespace

const Command kLoad{"load", load, "[--slot N] [--vdc N] [--no-cmos] [--verify] [--jobs N]",
                    "Restores a slot (the current one by default) into staging for the VDC\n"
                    "(default every VDC), then the CMOS boot parameters from the staging\n"
                    "snapshot.  --verify: when the slot fails verification, loads the other\n"
                    "slot instead if that one passes, and says so.  --jobs N: extract up to N\n"
                    "archives at once (default: the online CPUs less one, at most 4)."};
const Command kSave{"save", save, "[--slot N] [--vdc N] [--no-cmos] [--verify] [--jobs N]",
                    "Snapshots the CMOS boot parameters into staging and commits staging into\n"
                    "the next slot (or the one named), which becomes current, holding the\n"
                    "flash lock meanwhile.  --verify: verifies the written slot afterwards and,\n"
                    "if it is damaged, makes the previous slot current again.  --jobs N: write\n"
                    "up to N archives at once (default: the online CPUs less one, at most 4)."};
const Command kInit{"init", init, "",
                    "Creates the slots' directories and lost+found, and a fresh staging\n"
                    "area's category directories."};
const Command kMirror{"mirror", mirror, "SLOT", "Copies SLOT onto the other slot and makes the copy current."};
const Command kErase{"erase", erase, "[--flash|--staging|--both] [--vdc N] all|binary|debug|boot",
                     "Write erase of one kind of configuration, on flash (both slots; the\n"
                     "default), in staging, or both, for the VDC (default every VDC).  Labels\n"
                     "stay.  boot on flash also clears the CMOS management address and boot\n"
                     "mode.  The options may also follow the kind: erase all --vdc 2."};

}  // namespace startcfg_tool
