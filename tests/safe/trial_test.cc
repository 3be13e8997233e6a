// SPDX-License-Identifier: LGPL-2.1-or-later
// The save on trial over three starts: which slot each start loads, what
// the running system does after it, which slot is then on trial, and what
// each slot holds at the end.  Each start is the load of a new process:
// staging emptied as a reboot empties it, nothing kept but the slots.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "slot_states.h"
#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using namespace slot_states;
using testing_support::contains;
using testing_support::LogCapture;

// What the running system does once a start has loaded.
enum class Then { Nothing, Confirm, Save, DamageOther };

struct Start {
  int32_t loaded;       // the slot the start loads
  const char* staging;  // what it brings back, "|"-separated by VDC
  int32_t trial;        // startcfg_trial_slot_get after the load
  const char* says;     // a line of the load's, or ""
  Then then;
};

struct TrialCase {
  const char* name;
  std::function<void()> arrange;  // ends with the trial (or not) on flash and staging as after a reboot
  Start starts[3];
  const char* slots;  // what each slot loads after the third start, " / "-separated; "x" when damaged
};

// A reboot's staging: empty and not valid.
void reboot() { ASSERT_EQ(startcfg_clear_ramfs_cfg(0), 0u); }

// The running system's save of `content`, staging loaded before it.
uint32_t save(const std::string& content, uint32_t flags, int32_t* slot = nullptr) {
  for (const auto& f : kConfigs) write_file(f, content);
  return startcfg_guarded_save(flags | STARTCFG_NO_CMOS, slot);
}

// A and B saved (B current in slot 1), B loaded, T saved on trial into
// slot 0.
void trial_of_t() {
  two_saves();
  ASSERT_EQ(startcfg_boot_load(STARTCFG_NO_CMOS, nullptr), 0u);
  int32_t slot = -1;
  ASSERT_EQ(save("T", STARTCFG_TRIAL, &slot), 0u);
  ASSERT_EQ(slot, 0);
  ASSERT_EQ(startcfg_trial_slot_get(), 0);
  uint32_t state = 9;
  EXPECT_EQ(startcfg_trial_state_get(&state), 0);
  EXPECT_EQ(state, STARTCFG_TRIAL_SAVED);
  reboot();
}

// A refused save: its answer, a line why, and neither slot nor the trial
// changed.
void expect_refused(const std::string& content, uint32_t flags, const char* why) {
  const std::string before = loads(0) + " / " + loads(1);
  const int32_t current = startcfg_currcfg_get(1), trial = startcfg_trial_slot_get();
  LogCapture log;
  int32_t slot = 7;
  EXPECT_EQ(save(content, flags, &slot), STARTCFG_ERR_REFUSED);
  EXPECT_EQ(slot, -1);
  EXPECT_TRUE(contains(log.text(), why)) << log.text();
  EXPECT_EQ(startcfg_currcfg_get(1), current);
  EXPECT_EQ(startcfg_trial_slot_get(), trial);
  EXPECT_EQ(loads(0) + " / " + loads(1), before);
}

const char kBegun[] = "startcfg_boot_load: slot 0 is on trial: its trial boot has begun";
const char kGoneBack[] = "startcfg_boot_load: going back: slot 0 is on trial and its trial boot was never confirmed";

const TrialCase kCases[] = {
    {"ConfirmedOnTheTrialBoot",
     trial_of_t,
     {{0, "T|T", 0, kBegun, Then::Confirm}, {0, "T|T", -1, "", Then::Nothing}, {0, "T|T", -1, "", Then::Nothing}},
     "T|T / B|B"},
    // The trial's slot stays as it was, for whoever looks into it later.
    {"NeverConfirmed",
     trial_of_t,
     {{0, "T|T", 0, kBegun, Then::Nothing},
      {1, "B|B", -1, kGoneBack, Then::Nothing},
      {1, "B|B", -1, "", Then::Nothing}},
     "T|T / B|B"},
    {"ConfirmedBeforeTheTrialBoot",
     [] {
       trial_of_t();
       ASSERT_EQ(startcfg_boot_confirm(), 0u);
       ASSERT_EQ(startcfg_trial_slot_get(), -1);
     },
     {{0, "T|T", -1, "", Then::Nothing}, {0, "T|T", -1, "", Then::Nothing}, {0, "T|T", -1, "", Then::Nothing}},
     "T|T / B|B"},
    // What the running system saves replaces the previous slot and ends
    // the trial.
    {"SavedDuringTheTrialBoot",
     trial_of_t,
     {{0, "T|T", 0, kBegun, Then::Save}, {1, "S|S", -1, "", Then::Nothing}, {1, "S|S", -1, "", Then::Nothing}},
     "T|T / S|S"},
    // Nothing to go back to: refused, and forced it keeps its slot.
    {"WithoutAPreviousConfiguration",
     [] {
       new_switch();
       ASSERT_EQ(startcfg_boot_load(STARTCFG_NO_CMOS, nullptr), 0u);
       expect_refused("T", STARTCFG_TRIAL,
                      "startcfg_guarded_save: refused: a save on trial needs a previous configuration to go back to");
       ASSERT_EQ(save("T", STARTCFG_TRIAL | STARTCFG_FORCE), 0u);
       reboot();
     },
     {{0, "T|T", 0, kBegun, Then::Nothing},
      {0, "T|T", -1, "but slot 1 holds no whole configuration to go back to: loading slot 0, whose trial is over",
       Then::Nothing},
      {0, "T|T", -1, "", Then::Nothing}},
     "T|T / x"},
    // One trial at a time: refused, and forced the new trial goes back to
    // the unconfirmed one, whose trial it ends.
    {"DuringAnotherTrial",
     [] {
       trial_of_t();
       ASSERT_EQ(startcfg_boot_load(STARTCFG_NO_CMOS, nullptr), 0u);
       expect_refused("U", STARTCFG_TRIAL, "startcfg_guarded_save: refused: slot 0 is on trial still");
       ASSERT_EQ(save("U", STARTCFG_TRIAL | STARTCFG_FORCE), 0u);
       ASSERT_EQ(startcfg_trial_slot_get(), 1);
       reboot();
     },
     {{1, "U|U", 1, "startcfg_boot_load: slot 1 is on trial: its trial boot has begun", Then::Nothing},
      {0, "T|T", -1, "startcfg_boot_load: going back: slot 1 is on trial", Then::Nothing},
      {0, "T|T", -1, "", Then::Nothing}},
     "T|T / U|U"},
    // A damaged trial slot falls back as any damaged slot does.
    {"DamagedAtTheTrialBoot",
     [] { trial_of_t(), damage(0); },
     {{1, "B|B", -1, "startcfg_boot_load: falling back: slot 0, the current slot, could not be loaded", Then::Nothing},
      {1, "B|B", -1, "", Then::Nothing},
      {1, "B|B", -1, "", Then::Nothing}},
     "x / B|B"},
    // The previous slot damaged since: the trial's slot keeps loading.
    {"NeverConfirmedPreviousDamaged",
     trial_of_t,
     {{0, "T|T", 0, kBegun, Then::DamageOther},
      {0, "T|T", -1, "but slot 1 holds no whole configuration to go back to", Then::Nothing},
      {0, "T|T", -1, "", Then::Nothing}},
     "T|T / x"},
};

void PrintTo(const TrialCase& c, std::ostream* os) { *os << c.name; }

class TrialStarts : public ::testing::TestWithParam<TrialCase> {};

TEST_P(TrialStarts, LoadWhatTheTrialLeaves) {
  const TrialCase& c = GetParam();
  c.arrange();
  if (HasFatalFailure()) return;
  for (int n = 0; n < 3; ++n) {
    const Start& s = c.starts[n];
    SCOPED_TRACE("start " + std::to_string(n + 1));
    LogCapture log;
    int32_t loaded = 7;
    EXPECT_EQ(startcfg_boot_load(STARTCFG_NO_CMOS, &loaded), 0u) << log.text();
    EXPECT_EQ(loaded, s.loaded) << log.text();
    EXPECT_EQ(startcfg_currcfg_get(1), s.loaded) << "what runs is current";
    EXPECT_EQ(staged(), s.staging);
    EXPECT_TRUE(valid());
    EXPECT_EQ(startcfg_trial_slot_get(), s.trial);
    uint32_t state = 9;
    EXPECT_EQ(startcfg_trial_state_get(&state), s.trial);
    EXPECT_EQ(state, s.trial < 0 ? STARTCFG_TRIAL_NONE : STARTCFG_TRIAL_BOOT_BEGUN);
    EXPECT_TRUE(contains(log.text(), s.says)) << log.text();
    switch (s.then) {
      case Then::Nothing:
        break;
      case Then::Confirm:
        EXPECT_EQ(startcfg_boot_confirm(), 0u);
        EXPECT_TRUE(contains(log.text(), "startcfg_boot_confirm: slot 0 is confirmed")) << log.text();
        break;
      case Then::Save: {
        int32_t slot = -1;
        EXPECT_EQ(save("S", 0, &slot), 0u) << log.text();
        EXPECT_EQ(slot, 1);
        EXPECT_TRUE(contains(log.text(), "startcfg_guarded_save: the trial of slot 0 is over")) << log.text();
        break;
      }
      case Then::DamageOther:
        damage(static_cast<uint32_t>(1 - s.loaded));
        break;
    }
    reboot();
  }
  EXPECT_EQ(loads(0) + " / " + loads(1), c.slots);
}

STARTCFG_SWITCH_P(Trials, TrialStarts, "--max-vdc 2 --wrap tar");

INSTANTIATE_TEST_SUITE_P(Trials, TrialStarts, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

STARTCFG_SWITCH(TrialConfirm, "--max-vdc 2 --wrap tar");

// No trial: nothing to confirm, and nothing changes.
TEST(TrialConfirm, WithoutATrialChangesNothing) {
  two_saves();
  LogCapture log;
  EXPECT_EQ(startcfg_boot_confirm(), 0u);
  EXPECT_TRUE(contains(log.text(), "startcfg_boot_confirm: no slot is on trial: nothing to confirm")) << log.text();
  EXPECT_EQ(startcfg_currcfg_get(1), 1);
  uint32_t state = 9;
  EXPECT_EQ(startcfg_trial_state_get(&state), -1);
  EXPECT_EQ(state, STARTCFG_TRIAL_NONE);
  EXPECT_EQ(startcfg_trial_state_get(nullptr), -1);
}

}  // namespace
