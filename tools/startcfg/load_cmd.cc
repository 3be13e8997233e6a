// SPDX-License-Identifier: LGPL-2.1-or-later
// load: the library's start-up load, worded for an operator, and the load
// of a slot named by hand.  Which slot is loaded, what is refused or fallen
// back from is the library's decision; the tool reads its reasons from the
// library's log.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli.h"
#include "cmos_readback.h"
#include "commands.h"
#include "layout.h"
#include "library_log.h"
#include "lock_wait.h"
#include "progress.h"
#include "startup_config.h"
#include "trial.h"

namespace startcfg_tool {

namespace {

// The status in a library line "... (0xXXXXXXXX) ...", 0 when none.
uint32_t status_in(const std::string& line) {
  const std::size_t at = line.find("(0x");
  // The three characters "(0x" are skipped and strtoul() stops at the closing parenthesis, so
  // "(0x0000001F)" gives 31.
  return at == std::string::npos ? 0 : static_cast<uint32_t>(std::strtoul(line.c_str() + at + 3, nullptr, 16));
}

// Why the library could not load `slot`: its check's fault, or the status
// of its restore, from the line `line` that names it.
std::string why_not_loaded(CapturedLog& log, uint32_t slot, const std::string& line) {
  // No status of the check itself is at hand here. A non-zero one is passed because
  // slot_check_in() returns at once on 0, without looking in the log.
  const SlotCheck check = slot_check_in(log, slot, STARTCFG_ERR_DAMAGED);
  // The path is tested, not the fault: slot_check_in() fills the fault even when the log has no
  // "is damaged" line, but sets the path only from such a line. An empty path therefore means that
  // the check found nothing and the restore failed.
  if (!check.path.empty()) return "failed verification: " + check.fault;
  return "could not be restored: " + describe(status_in(line));
}

// What the fallback line "...; <what the failed slot holds> (copy it out
// with ...)" says of the failed slot, worded with its number, and how to
// copy it out.
std::string still_intact(const std::string& fallback, uint32_t failed) {
  const std::string head = "making it current; ", tail = " (copy it out with";
  const std::size_t from = fallback.find(head), to = fallback.rfind(tail);
  std::string held;
  if (from != std::string::npos && to != std::string::npos && to > from)
    held = fallback.substr(from + head.size(), to - from - head.size());
  // "it still holds intact: ...", "nothing in it matches its record", "it
  // has no record, ...": the slot by its number.
  const std::string s = "slot " + std::to_string(failed);
  if (held.rfind("it ", 0) == 0)
    held = s + held.substr(2);
  else if (const std::size_t at = held.find(" in it "); at != std::string::npos)
    held.replace(at, 7, " in " + s + " ");
  return (held.empty() ? "" : held + "; ") + "'startcfg archive zip --slot " + std::to_string(failed) +
         " ARCHIVE' copies it out before the next save writes over it";
}

// After the slot's restore: the boot parameters the library restored
// from its snapshot, read back; or, for a load of a slot named, restored
// here first.  `restore_here` is false when the library did it.
int after_restore(int32_t slot, bool no_cmos, bool covers_vdc1, bool restore_here) {
  // Only the snapshot of VDC 1 is ever used, so a load that leaves VDC 1 out must not touch CMOS.
  if (no_cmos || !covers_vdc1) return kExitOk;
  const std::string snapshot = cmos_snapshot_path(1);
  // A slot without a snapshot is no failure: the load still ends with exit code 0.
  if (!exists(snapshot)) {
    summary("the slot holds no CMOS snapshot: CMOS left as it is");
    return kExitOk;
  }
  if (restore_here) {
    if (uint32_t st = startcfg_cmos_restore(static_cast<uint32_t>(slot), 1); st != 0)
      return fail("load failed: CMOS restore from " + snapshot + ": " + describe(st) + "; staging holds slot " +
                  std::to_string(slot) + "; 'startcfg cmos restore' tries again");
  }
  // A restore that reported success is still compared with the snapshot, whoever ran it. Staging
  // is already filled at this point, which is why the message says so.
  if (!cmos_matches_snapshot("load", 1))
    return fail("load failed: CMOS differs from " + snapshot + " after the restore; staging holds slot " +
                std::to_string(slot) + "; 'startcfg cmos get' shows what CMOS holds");
  summary("CMOS boot parameters restored from the snapshot and read back");
  return kExitOk;
}

// load without --slot: startcfg_boot_load.
int boot_load(bool no_cmos, bool strict) {
  const uint32_t flags = (no_cmos ? STARTCFG_NO_CMOS : 0u) | (strict ? STARTCFG_STRICT : 0u);
  int32_t loaded = -1;
  CapturedLog log;
  const uint32_t st = startcfg_boot_load(flags, &loaded);
  const std::string op = "startcfg_boot_load: ";
  if (st == STARTCFG_ERR_REFUSED) return fail("load refused: " + log.after(op + "refused: "));
  // A slot on trial: its trial boot begun, or the going back after one
  // never confirmed.
  for (const std::string& line : trial_lines(log.text(), "startcfg_boot_load")) {
    end_progress();
    std::fprintf(stderr, "load: %s\n", line.c_str());
  }
  // After the call: a fallback makes the slot it loaded current.
  const int32_t current = startcfg_currcfg_get(1);
  if (loaded < 0 && st == 0) {
    summary("no slot holds a configuration (a first boot): staging starts empty, in its empty trees");
    return kExitOk;
  }
  if (loaded < 0) {
    const std::string first = log.after(op + "slot " + std::to_string(current) + ", the current slot, could not be");
    if (current < 0 || first.empty()) return report_failure("load", st);
    const auto slot = static_cast<uint32_t>(current), other = (slot + 1) % kSlots;
    std::string line =
        "load failed: slot " + std::to_string(slot) + ", the current slot, " + why_not_loaded(log, slot, first);
    const std::string o = std::to_string(other);
    if (strict) {
      line += ", and --strict loads no other slot";
    } else if (const SlotCheck theirs = slot_check_in(log, other, STARTCFG_ERR_DAMAGED); !theirs.path.empty()) {
      line += ", and slot " + o + " holds no sound configuration either: " + theirs.fault +
              "; both slots are left as they are";
    } else if (const std::string again = log.after(op + "slot " + o + " could not be loaded either"); !again.empty()) {
      line += ", and slot " + o + " could not be loaded either: " + describe(status_in(again));
    } else {
      // The library tried no other slot: it holds no configuration.  What
      // it holds is the library's answer too.
      line +=
          ", and slot " + o + " holds " + holds_text(report_slot(other, 0).holds) + "; both slots are left as they are";
    }
    return fail(line + "; staging is not valid; 'startcfg load --slot " + std::to_string(slot) +
                " --force' loads slot " + std::to_string(slot) + " as it is");
  }
  if (const std::string fallback = log.after(op + "falling back: "); !fallback.empty()) {
    const uint32_t from = (static_cast<uint32_t>(loaded) + 1) % kSlots;
    std::fprintf(stderr, "load: slot %u, the current slot, %s; loaded slot %d instead%s; %s\n", from,
                 why_not_loaded(log, from, fallback).c_str(), loaded,
                 current == loaded
                     ? " and made it current"
                     : (", but slot " + std::to_string(current) + " stays current: the stamp failed").c_str(),
                 still_intact(fallback, from).c_str());
  }
  summary("loaded slot %d into staging (vdc all)", loaded);
  if (st != 0)
    return fail("load failed: CMOS restore from " + cmos_snapshot_path(1) + ": " + describe(st) +
                "; staging holds slot " + std::to_string(loaded) + "; 'startcfg cmos restore' tries again");
  return after_restore(loaded, no_cmos, true, false);
}

// load --slot N: the slot named, refused when the library's check finds
// it damaged, unless forced.
int slot_load(uint32_t slot, uint16_t vdc, bool no_cmos, bool force) {
  // The check comes before the restore, so a refusal leaves staging untouched.
  if (!force) {
    if (const SlotCheck check = check_slot(slot, vdc); !check.sound())
      return fail("load refused: slot " + std::to_string(slot) + " failed verification: " + check.fault +
                  "; staging left as it was; --force loads it as it is");
  }
  if (uint32_t st = startcfg_restore_cfg_to_ramfs(slot, vdc); st != 0) {
    std::string line = "load failed: restoring slot " + std::to_string(slot) + " (vdc " + vdc_name(vdc) +
                       ") into staging: " + describe(st);
    // Forced, the slot may be damaged: the library names what is.
    const SlotCheck check = force ? check_slot(slot, vdc) : SlotCheck{};
    // Without --force the check is a default SlotCheck, whose status 0 counts as sound, so nothing
    // is added: the slot has already passed the check above.
    if (!check.sound()) line += "; " + check.fault;
    line += "; staging is left partly filled and not valid";
    line += check.sound() ? "; 'startcfg --log - load' shows the failing command"
                          : "; without --force, load refuses a slot that fails verification";
    return fail(line);
  }
  summary("loaded slot %u into staging (vdc %s)", slot, vdc_name(vdc).c_str());
  // VDC 0 stands for every VDC and so includes VDC 1; a load of VDC 2 alone leaves CMOS as it is.
  return after_restore(static_cast<int32_t>(slot), no_cmos, vdc == 0 || vdc == 1, true);
}

// Reads the options first, then rejects combinations that exclude each other, and takes the flash
// lock last, so a usage error never waits for the lock.
int load(Args& args) {
  uint32_t slot = 0;
  const bool slot_given = args.number("--slot", 1, slot);
  const uint16_t vdc = vdc_option(args);
  // 0 is also the value for every VDC, so an explicit --vdc 0 is treated like no --vdc.
  const bool vdc_given = vdc != 0;
  const bool no_cmos = args.flag("--no-cmos");
  const bool strict = args.flag("--strict");
  const bool force = args.flag("--force");
  // Read only so that it is accepted and can be refused beside --force; it changes nothing else.
  const bool verify = args.flag("--verify");  // the default; still accepted
  if (args.flag("--no-verify"))
    throw UsageError("--no-verify is no more: 'load --slot N --force' loads a slot as it is");
  jobs_option(args);
  WaitOptions wait;
  wait.read(args);
  args.done();
  if (force && verify) throw UsageError("--force excludes --verify");
  if (!slot_given) {
    if (force) throw UsageError("--force needs --slot N: the start-up load never loads a slot that fails verification");
    if (vdc_given) throw UsageError("--vdc needs --slot N: the start-up load loads every VDC");
    // Declared in this scope so that it lives until boot_load() has returned, its CMOS comparison
    // included.
    FlashLockHold lock;
    if (const int code = lock.take("load", wait); code != kExitOk) return code;
    return boot_load(no_cmos, strict);
  }
  if (strict) throw UsageError("--strict excludes --slot: a slot named is never fallen back from");
  FlashLockHold lock;
  // The code from take() becomes the exit code unchanged, and nothing has been checked or restored
  // yet.
  if (const int code = lock.take("load", wait); code != kExitOk) return code;
  return slot_load(slot, vdc, no_cmos, force);
}

}  // namespace

const Command kLoad{"load",
                    load,
                    "[--slot N [--vdc N] [--force]] [--no-cmos] [--strict] [--jobs N] [--nowait|--timeout S]",
                    "Loads the configuration into staging as the switch does at start-up\n"
                    "(startcfg_boot_load): the current slot, verified first, every VDC,\n"
                    "then the CMOS boot parameters from its snapshot, read back (exit 1\n"
                    "when one differs, as cmos restore).  When the current slot fails\n"
                    "verification or its restore, the other slot, if it holds a whole\n"
                    "configuration that verifies, is loaded instead and made current, so\n"
                    "that the failed slot is the one the next save writes; standard error\n"
                    "says why and what the failed slot still holds intact (exit 0; 'archive\n"
                    "zip --slot N' copies it out).  --strict: no other slot, exit 1.  When\n"
                    "no slot can be loaded, staging is not valid and both slots are left as\n"
                    "they are (exit 1).  A slot on trial ('save --trial') is loaded once, its\n"
                    "trial boot; the start after that, unless 'startcfg confirm' ran, goes\n"
                    "back: the previous slot, when it verifies, is made current again and\n"
                    "loaded, the trial's slot left as it is; standard error says which.\n"
                    "On a new switch (no slot holds a configuration)\n"
                    "staging gets its empty trees (exit 0).\n"
                    "Refused when the slot partitions are not mounted.  --slot N: that\n"
                    "slot, for the VDC of --vdc (default every VDC), refused (exit 1,\n"
                    "staging left as it was) when the library's check finds it damaged or\n"
                    "without a label; --force loads it as it is.  --verify, the default,\n"
                    "is still accepted.  --jobs N: extract up to N archives at once\n"
                    "(default: the CPUs the process may use, by its affinity mask and its\n"
                    "cgroup's CPU quota, at least 1 and at most 8).\n" WAIT_HELP,
                    "Loads the current slot into staging as the switch does at start-up, falling back to the "
                    "other slot, made current, when it fails verification; or the slot named.",
                    kFlashWaitExitStatus};

}  // namespace startcfg_tool
