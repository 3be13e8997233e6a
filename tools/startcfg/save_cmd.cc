// SPDX-License-Identifier: LGPL-2.1-or-later
// save: the library's guarded save, worded for an operator.  What is
// refused, repaired or gone back on is the library's decision; the tool
// reads its reasons from the library's log.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "cmos_readback.h"
#include "commands.h"
#include "confirm.h"
#include "layout.h"
#include "library_log.h"
#include "lock_wait.h"
#include "startup_config.h"
#include "trial.h"

namespace startcfg_tool {

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What current is once a save has failed.
std::string current_after_failure(int32_t previous) {
  const int32_t now = startcfg_currcfg_get(1);
  if (now < 0) return "no slot is current";
  return "slot " + std::to_string(now) + (now == previous ? " stays current" : " is current");
}

// The library's lines that a save goes on after, on standard error.
void relay_warnings(CapturedLog& log, const std::string& op) {
  for (const char* warning : {"no running version to record: ", "could not record the running version in "}) {
    const std::string rest = log.after(op + warning);
    if (!rest.empty()) std::fprintf(stderr, "save: %s%s\n", warning, rest.c_str());
  }
}

// The way on after a refusal, by what the library refused.
std::string way_on(const std::string& why) {
  if (contains(why, "a save on trial needs a previous configuration"))
    return "; save without --trial, or add --force to save on trial with nothing to go back to";
  if (contains(why, " is not valid")) return "; run 'startcfg load' first, or add --force to save staging as it is";
  if (contains(why, " has no ") && contains(why, " directory"))
    return "; 'startcfg load' fills staging from a slot (or gives a new switch its empty trees), 'startcfg init' "
           "creates the staging directories";
  return "";
}

// The line of a save that failed, by the step the library names.
std::string save_failure(CapturedLog& log, uint32_t st, uint32_t target, int32_t previous) {
  const std::string op = "startcfg_guarded_save: ";
  const std::string text = log.text();
  if (contains(text, op + "the CMOS snapshot failed"))
    return "save failed: CMOS snapshot into " + cmos_snapshot_path(1) + ": " + describe(st) +
           "; nothing was written to flash; --no-cmos saves without the boot parameters";
  if (st == STARTCFG_ERR_DAMAGED) {
    const int32_t now = startcfg_currcfg_get(1);
    return "save failed: slot " + std::to_string(target) + " failed verification after the save (" +
           slot_check_in(log, target, st).fault + "); " +
           (now >= 0 && static_cast<uint32_t>(now) != target
                ? "slot " + std::to_string(now) + " is current again"
                : std::string("it is current, with no other slot to go back to")) +
           "; save again";
  }
  // The commit could not clear the trial file the written slot held: no
  // command failed.
  if (const std::string trial = log.after("startcfg_cp_compressed_cfg_to_flash: cannot remove ");
      contains(trial, "/" STARTCFG_TRIAL_FILE ": "))
    return "save failed: writing staging (vdc all) into slot " + std::to_string(target) +
           ": its trial file could not be removed (" + trial + "): " + describe(st) + "; " +
           current_after_failure(previous);
  if (contains(text, op + "the mirror of slot"))
    return "save failed: repairing slot " + std::to_string(previous) + ", the current slot, from slot " +
           std::to_string(target) + ": " + describe(st) + "; " + current_after_failure(previous) +
           "; 'startcfg --log - save' shows the failing command";
  return "save failed: writing staging (vdc all) into slot " + std::to_string(target) + ": " + describe(st) + "; " +
         current_after_failure(previous) + "; 'startcfg --log - save' shows the failing command";
}

// What `save` was asked, its options read.
struct SaveRequest {
  bool no_cmos = false;
  bool verify = false;
  bool force = false;
  bool trial = false;
  Confirmation confirmation;
  WaitOptions wait;

  uint32_t flags() const {
    return (force ? STARTCFG_FORCE : 0u) | (no_cmos ? STARTCFG_NO_CMOS : 0u) | (verify ? STARTCFG_VERIFY : 0u) |
           (trial ? STARTCFG_TRIAL : 0u);
  }
};

SaveRequest read_save_request(Args& args) {
  std::string unused;
  for (const char* option : {"--slot", "--vdc"})
    if (args.option(option, unused))
      throw UsageError(std::string(option) +
                       " cannot be honoured: a save always saves every VDC into the next slot, so that the current "
                       "slot stays whole until the new one is");
  SaveRequest r;
  r.no_cmos = args.flag("--no-cmos");
  r.verify = args.flag("--verify");
  r.force = args.flag("--force");
  r.trial = args.flag("--trial");
  r.confirmation.read(args);
  jobs_option(args);
  r.wait.read(args);
  args.done();
  return r;
}

// With --dry-run or --force: what the save would do.  Asked before the
// save takes the flash lock: an operator's pause must not hold off the
// switch's own saves.  The exit code when the save goes no further (a dry
// run, an operator's no); none to go on.
std::optional<int> stop_before_save(const SaveRequest& r) {
  const Confirmation& c = r.confirmation;
  if (!c.dry_run && !r.force) return std::nullopt;
  const uint32_t target = startcfg_nextcfg_get(1);
  std::vector<std::string> plan = {"save: staging (" + vdc_list(known_vdcs()) + ") would be written into slot " +
                                   std::to_string(target) + " (" + slot_root(target, 1) +
                                   "), replacing what it holds, and the slot would become current"};
  if (r.trial) {
    const int32_t current = startcfg_currcfg_get(1);
    plan.push_back("save: --trial: slot " + std::to_string(target) +
                   " would be current on trial: the next start loads it, and the start after that goes back to " +
                   (current >= 0 ? "slot " + std::to_string(current) : std::string("the previous configuration")) +
                   " unless 'startcfg confirm' runs");
  }
  // A trial that runs is the library's answer; whether it stops this save
  // is the library's decision, which only the save itself takes.
  if (const Trial t = trial_now(); t.running())
    plan.push_back("save: slot " + std::to_string(t.slot) + " is on trial now (" + trial_state_name(t.state) +
                   "); a save ends that trial");
  if (r.force)
    plan.push_back(
        std::string("save: --force: also when staging was not loaded since the start while the current "
                    "slot holds a configuration, which the save replaces") +
        (r.trial ? ", and on trial also with no previous configuration to go back to or while a trial runs" : ""));
  else
    plan.push_back(std::string("save: whether it is refused is decided as it runs") +
                   (r.trial ? ", by the library (a save on trial also needs a previous configuration to go back to, "
                              "and no trial running)"
                            : "") +
                   "; a refused save changes nothing");
  if (c.dry_run) return dry_run(plan);
  if (!go_ahead(c, plan, "Save with --force?")) return not_confirmed("startcfg save");
  return std::nullopt;
}

// When the library mirrored the other slot onto a damaged current one
// before the save, standard error says so.
void relay_repair(CapturedLog& log, const std::string& op, int32_t previous, uint32_t target) {
  if (previous < 0 || !contains(log.text(), op + "slot " + std::to_string(previous) + ", the current slot, fails"))
    return;
  std::fprintf(stderr, "save: slot %d, the current slot, failed verification: %s; mirrored slot %u onto it first\n",
               previous, slot_check_in(log, static_cast<uint32_t>(previous), STARTCFG_ERR_DAMAGED).fault.c_str(),
               target);
}

// What the save did with a trial, from the library's lines: the one it
// began (" on trial: the next start loads it, ...") and the one it ended.
std::string trial_outcome(CapturedLog& log, const std::string& op, int32_t saved) {
  std::string out;
  if (const std::string began = log.after(op + "slot " + std::to_string(saved) + " is on trial"); !began.empty())
    out += " on trial" + tool_words(began);
  if (const std::string ended = log.after(op + "the trial of slot "); !ended.empty())
    out += "; the trial of slot " + ended;
  return out;
}

// The guarded save, holding the flash lock, worded from the library's log.
int guarded_save(const SaveRequest& r) {
  FlashLockHold lock;
  if (const int code = lock.take("save", r.wait); code != kExitOk) return code;
  const int32_t previous = startcfg_currcfg_get(1);
  const uint32_t target = startcfg_nextcfg_get(1);
  const std::string op = "startcfg_guarded_save: ";
  int32_t saved = -1;
  CapturedLog log;
  const uint32_t st = startcfg_guarded_save(r.flags(), &saved);
  if (st == STARTCFG_ERR_REFUSED) {
    const std::string why = log.after(op + "refused: ");
    return fail("save refused: " + tool_words(why) + way_on(why));
  }
  relay_warnings(log, op);
  relay_repair(log, op, previous, target);
  if (st != 0) return fail(save_failure(log, st, target, previous));
  summary("saved staging (vdc all) into slot %d, now current%s", saved, trial_outcome(log, op, saved).c_str());
  return kExitOk;
}

int save(Args& args) {
  const SaveRequest r = read_save_request(args);
  if (const std::optional<int> code = stop_before_save(r)) return *code;
  return guarded_save(r);
}

}  // namespace

const Command kSave{"save",
                    save,
                    "[--no-cmos] [--verify] [--trial] [--force] [-y|--yes] [--dry-run] [--jobs N] "
                    "[--nowait|--timeout S]",
                    "Saves staging, every VDC, into the next slot, which becomes current\n"
                    "(startcfg_guarded_save), holding the flash lock meanwhile.  The running\n"
                    "version (/velt/etc/srg.sro) is recorded in staging first, the CMOS\n"
                    "boot parameters are snapshotted into it (not with --no-cmos), and the\n"
                    "saved VDCs are valid in staging afterwards.  Refused (exit 1, nothing\n"
                    "changed) when the slot partitions are not mounted, when a staging tree\n"
                    "lacks a category directory, and, unless --force, when a VDC is not\n"
                    "valid in staging (not loaded since the start, or its load failed)\n"
                    "while the current slot holds its configuration.  When the current slot\n"
                    "fails verification and the other one is sound, the sound one is first\n"
                    "mirrored onto the damaged one, and standard error says so.  --verify:\n"
                    "verifies the written slot afterwards and, if it is damaged, makes the\n"
                    "previous slot current again.  --trial: the written slot becomes current\n"
                    "on trial: the next start loads it, and unless 'startcfg confirm' runs\n"
                    "before the start after that, that start goes back to the previous slot\n"
                    "and leaves the trial's slot as it is; refused, unless --force, when\n"
                    "there is no previous configuration to go back to (the current slot holds\n"
                    "none that verifies or can be repaired) and while a trial runs.  A save\n"
                    "while a trial runs ends it.  --slot and --vdc are usage errors: the\n"
                    "save always writes every VDC into the next slot.  --jobs N: write up\n"
                    "to N archives at once (default: the CPUs the process may use, by its\n"
                    "affinity mask and its cgroup's CPU quota, at least 1 and at most 8).\n"
                    "With --force, at a terminal, save names the slot and the VDCs and asks\n"
                    "first (-y: it does not).  --dry-run: says what would be saved where\n"
                    "and changes nothing.\n" WAIT_HELP,
                    "Saves staging, every VDC, into the next slot, which becomes current (on trial with --trial); "
                    "refused where it could lose a stored configuration.",
                    kFlashWaitExitStatus};

}  // namespace startcfg_tool
