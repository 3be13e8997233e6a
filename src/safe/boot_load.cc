// SPDX-License-Identifier: LGPL-2.1-or-later
// The load a system process makes at start-up: the current slot, checked
// first, and the other one when the current one cannot be loaded, if that
// one holds a whole configuration; it then becomes the current slot.  A
// slot on trial loads once; unconfirmed, the next start goes back.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/status.h"
#include "foundation/sync.h"
#include "foundation/vdc_range.h"
#include "safe.h"
#include "slots/slots.h"
#include "staging/staging.h"
#include "startup_config.h"

namespace startcfg {
namespace {

const char* const kBootLoadOp = "startcfg_boot_load";

// The trees of the slot's configuration restored into staging; a VDC
// whose tree it does not hold starts empty.
uint32_t restore_slot(uint32_t slot) { return restore_to_staging(slot, 0, holds_vdc); }

// After a load that failed no VDC's staging may pass for loaded: its
// label would let a later save replace a sound slot with it.
void forget_staging() {
  for (uint16_t n : VdcRange(0)) {
    char label[kPathSize];
    copy_path(label, get_ramfs_cfg_label_path(n));
    unlink(label);
  }
}

// The boot parameters the slot's snapshot holds, when it holds one.
uint32_t restore_cmos(uint32_t slot, uint32_t flags) {
  if ((flags & STARTCFG_NO_CMOS) != 0) return kOk;
  char snapshot[kPathSize];
  join_path(snapshot, startcfg_ramfs_bindir_get(1), STARTCFG_CMOS_SNAPSHOT_FILE);
  if (!path_exists(snapshot)) {
    log("%s: slot %d holds no CMOS snapshot, CMOS left as it is\n", kBootLoadOp, slot);
    return kOk;
  }
  const uint32_t r = startcfg_cmos_restore(slot, 1);
  if (r != kOk) log("%s: CMOS restore from %s failed: 0x%08X\n", kBootLoadOp, snapshot, r);
  return r;
}

// What a failed slot still holds intact, category by category, for the
// fallback's line: "vdc 1 log bin; vdc 2 all", or a word when nothing can
// be told.
struct Intact {
  char text[768] = "";
  std::size_t used = 0;
  uint16_t vdc = 0;
  unsigned category = 0;
  bool category_sound = false;
  bool started = false;
  uint32_t vdc_bad = 0;   // categories of the current VDC with a mismatch
  uint32_t vdc_seen = 0;  // categories of the current VDC with a file
  SlotHolds holds = SlotHolds::NoLabel;

  void add(const char* s) {
    const int n = std::snprintf(text + used, sizeof text - used, "%s", s);
    if (n > 0) used += static_cast<std::size_t>(n) < sizeof text - used ? static_cast<std::size_t>(n) : 0;
  }
  void close_vdc() {
    if (vdc == 0) return;
    const uint32_t good = vdc_seen & ~vdc_bad;
    if (good == 0) return;
    char head[32];
    std::snprintf(head, sizeof head, "%svdc %u", started ? "; " : "", vdc);
    add(head);
    started = true;
    if (vdc_bad == 0) {
      add(" all");
      return;
    }
    for (unsigned c = 0; c < kCategoryCount; ++c) {
      if ((good & (1u << c)) == 0) continue;
      add(" ");
      add(kCategoryNames[c]);
    }
  }
  static void visit(const FileReport& f, void* context) {
    auto* self = static_cast<Intact*>(context);
    if (f.vdc != self->vdc) {
      self->close_vdc();
      self->vdc = f.vdc;
      self->vdc_bad = self->vdc_seen = 0;
    }
    self->vdc_seen |= 1u << f.category;
    if (f.state != FileState::Matches && f.state != FileState::Ignored) self->vdc_bad |= 1u << f.category;
  }
};

// The slot checked, noting what of it is intact, then restored.
uint32_t load_slot(uint32_t slot, Intact& intact) {
  if (uint32_t r = check_slot(slot, 0, &intact.holds, Intact::visit, &intact); r != kOk) return r;
  return restore_slot(slot);
}

// "still holds intact: ..." for the slot that failed, or what is known.
void describe_intact(Intact& intact, char (&out)[800]) {
  intact.close_vdc();
  if (intact.holds != SlotHolds::Recorded)
    std::snprintf(out, sizeof out, "it has no record, so what is intact cannot be told");
  else if (intact.used == 0)
    std::snprintf(out, sizeof out, "nothing in it matches its record");
  else
    std::snprintf(out, sizeof out, "it still holds intact: %s", intact.text);
}

// The slot made the current one (as a save leaves it: labels newer, the
// partition byte) and not on trial: the version check, the tool and the
// next save see it, and the other slot is written next.
void make_current(uint32_t slot, uint32_t was_current) {
  write_trial_mark(kBootLoadOp, slot, TrialMark::None, true);
  for (uint16_t n : VdcRange(0)) {
    if (n == 1 || !holds_vdc(slot, n)) continue;
    if (uint32_t r = startcfg_stamp(slot, n); r != kOk)
      log("%s: stamping slot %d for vdc %d failed: 0x%08X\n", kBootLoadOp, slot, n, r);
  }
  char root[kPathSize];
  copy_path(root, get_cfg_path(slot, 1));
  if (uint32_t r = startcfg_stamp(slot, 1); r != kOk)
    log("%s: making slot %d current failed (0x%08X); it is loaded, and slot %d stays current\n", kBootLoadOp, slot, r,
        was_current);
  startcfg_sync_fs(root);
}

// The other slot, loaded and made current in place of `failed`.
uint32_t fall_back(uint32_t failed, uint32_t first_status, Intact& checked, uint32_t other, int32_t* loaded) {
  char intact[800];
  describe_intact(checked, intact);
  log("%s: falling back: slot %d, the current slot, could not be loaded (0x%08X); loading slot %d, which "
      "verifies, instead, and making it current; %s (copy it out with \"startcfg archive zip --slot %d\" before the "
      "next save writes over it)\n",
      kBootLoadOp, failed, first_status, other, intact, failed);
  if (uint32_t r = restore_slot(other); r != kOk) {
    log("%s: slot %d could not be loaded either (0x%08X); staging is not valid\n", kBootLoadOp, other, r);
    forget_staging();
    return first_status;
  }
  make_current(other, failed);
  set_slot(loaded, static_cast<int32_t>(other));
  return kOk;
}

// A current slot on trial, before anything is loaded: its first start
// records on flash that the trial boot has begun and loads it; a start
// that finds the trial boot begun (never confirmed), or cannot record it,
// makes the other slot current again when that one holds a whole
// configuration, leaving the trial's slot as it is.  The trial is then
// over.  The slot to load.
uint32_t settle_trial(uint32_t current) {
  const TrialMark mark = read_trial_mark(current);
  if (mark == TrialMark::None) return current;
  const uint32_t previous = (current + 1) % kSlotCount;
  const char* why = "its trial boot was never confirmed";
  if (mark == TrialMark::Saved) {
    if (write_trial_mark(kBootLoadOp, current, TrialMark::BootBegun, true) == kOk) {
      log("%s: slot %d is on trial: its trial boot has begun, and the next start goes back to slot %d unless "
          "startcfg_boot_confirm is called first\n",
          kBootLoadOp, current, previous);
      return current;
    }
    why = "its trial boot could not be recorded";
  }
  if (!holds_configuration(previous) || verify_slot(previous, 0) != kOk) {
    write_trial_mark(kBootLoadOp, current, TrialMark::None, true);
    log("%s: slot %d is on trial and %s, but slot %d holds no whole configuration to go back to: loading slot %d, "
        "whose trial is over\n",
        kBootLoadOp, current, why, previous, current);
    return current;
  }
  log("%s: going back: slot %d is on trial and %s; slot %d, the configuration before it, is made current again "
      "and loaded; slot %d is left as it is\n",
      kBootLoadOp, current, why, previous, current);
  make_current(previous, current);
  write_trial_mark(kBootLoadOp, current, TrialMark::None, false);
  return previous;
}

uint32_t boot_load(uint32_t flags, int32_t* loaded) {
  if (are_startcfg_partitions_mounted() == 0) {
    log("%s: refused: the slot partitions are not mounted, so no slot can be read; staging left as it was\n",
        kBootLoadOp);
    return STARTCFG_ERR_REFUSED;
  }
  const int32_t current = startcfg_currcfg_get(1);
  const uint32_t next = current < 0 ? 0 : (static_cast<uint32_t>(current) + 1) % kSlotCount;
  if (current < 0 || (!holds_configuration(static_cast<uint32_t>(current)) && !holds_configuration(next))) {
    log("%s: no slot holds a configuration (a first boot): staging starts empty\n", kBootLoadOp);
    return startcfg_clear_ramfs_cfg(0);
  }
  const uint32_t slot = settle_trial(static_cast<uint32_t>(current));
  const uint32_t other = (slot + 1) % kSlotCount;
  Intact intact;
  if (const uint32_t first = load_slot(slot, intact); first != kOk) {
    if ((flags & STARTCFG_STRICT) != 0) {
      log("%s: slot %d, the current slot, could not be loaded (0x%08X), and no other slot is used; staging is "
          "not valid\n",
          kBootLoadOp, slot, first);
      forget_staging();
      return first;
    }
    if (!holds_configuration(other) || verify_slot(other, 0) != kOk) {
      log("%s: slot %d, the current slot, could not be loaded (0x%08X), and slot %d holds no whole configuration; "
          "both slots are left as they are and staging is not valid\n",
          kBootLoadOp, slot, first, other);
      forget_staging();
      return STARTCFG_ERR_DAMAGED;
    }
    if (uint32_t r = fall_back(slot, first, intact, other, loaded); r != kOk) return r;
    return restore_cmos(other, flags);
  }
  set_slot(loaded, static_cast<int32_t>(slot));
  return restore_cmos(slot, flags);
}

}  // namespace
}  // namespace startcfg

using namespace startcfg;

extern "C" uint32_t startcfg_boot_load(uint32_t flags, int32_t* loaded_slot) {
  return run_locked(kBootLoadOp, flags, loaded_slot, boot_load);
}
