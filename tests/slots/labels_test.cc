// SPDX-License-Identifier: LGPL-2.1-or-later
// Labels, stamps and the current slot.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <string>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::cmos_bytes;
using testing_support::LogCapture;
using testing_support::set_cmos_bytes;
using testing_support::shell;

const char* const kLabel0 = "/mnt/cfg/0/cfglabel.sysmgr";
const char* const kLabel1 = "/mnt/cfg/1/cfglabel.sysmgr";

// A helper that returns a value cannot use ASSERT, so a failed stat is recorded and the test goes
// on with the zeroed struct, whose times and mode are 0.
struct stat stat_of(const char* path) {
  struct stat st {};
  EXPECT_EQ(stat(path, &st), 0) << path;
  return st;
}

// The touch comes first because utime needs an existing file. Both times are set to t, so a later
// check that they are equal says something only after a stamp has moved them. A failed ASSERT
// leaves this helper, not the calling test.
void set_label(const char* path, time_t t) {
  ASSERT_EQ(shell(std::string("touch ") + path), 0);
  const utimbuf times{t, t};
  ASSERT_EQ(utime(path, &times), 0);
}

STARTCFG_SWITCH(Labels, "--max-vdc 3");

TEST(Labels, StampMakesTheSlotNewestByOneSecond) {
  set_label(kLabel0, 1000);
  set_label(kLabel1, 2000);
  // The two clock readings bracket the stamp, so the test can bound the time written without
  // knowing the exact second.
  const time_t before = time(nullptr);
  EXPECT_EQ(startcfg_stamp(0, 1), 0u);
  const time_t after = time(nullptr);
  const struct stat s0 = stat_of(kLabel0), s1 = stat_of(kLabel1);
  // Both labels are rewritten. If the stamp runs at second 5000, slot 1 gets 5000 and slot 0 gets
  // 5001, whatever the old 1000 and 2000 were.
  EXPECT_EQ(s0.st_mtime, s1.st_mtime + 1);
  EXPECT_EQ(s0.st_atime, s0.st_mtime);
  EXPECT_EQ(s1.st_atime, s1.st_mtime);
  EXPECT_GE(s1.st_mtime, before);
  EXPECT_LE(s1.st_mtime, after);
  EXPECT_EQ(startcfg_currcfg_get(1), 0);
  EXPECT_EQ(startcfg_nextcfg_get(1), 1u);

  // A second stamp in the same second still wins.
  EXPECT_EQ(startcfg_stamp(1, 1), 0u);
  // Within the same second T, slot 0 drops from T + 1 to T and slot 1 rises to T + 1. Writing the
  // other label too is what keeps the two from tying.
  EXPECT_EQ(startcfg_currcfg_get(1), 1);
  EXPECT_EQ(startcfg_nextcfg_get(1), 0u);
}

// The other slot's label newer than the clock (a stamp in the same
// second, a clock set back since): the stamp dates past it instead of
// moving it back, so that the slot stamped is newest even where the other
// slot's change never reached flash.
TEST(Labels, StampPassesALabelNewerThanTheClock) {
  const time_t ahead = time(nullptr) + 3600;
  set_label(kLabel0, 1000);
  set_label(kLabel1, ahead);
  EXPECT_EQ(startcfg_stamp(0, 1), 0u);
  EXPECT_EQ(stat_of(kLabel1).st_mtime, ahead) << "the other slot's label is not moved back";
  EXPECT_EQ(stat_of(kLabel0).st_mtime, ahead + 1);
  EXPECT_EQ(startcfg_currcfg_get(1), 0);
}

TEST(Labels, MissingLabelsAreCreated) {
  umask(077);  // the label mode does not depend on the caller's umask
  LogCapture log;
  EXPECT_EQ(startcfg_stamp(1, 1), 0u);
  EXPECT_EQ(log.text(),
            "startcfg_stamp: Invoked for vdc 1\nresetting timestamp for slot:0\nresetting timestamp for slot:1\n");
  // The mask drops the file type bits and keeps the permission bits. Under umask 077 a plain
  // create with mode 0644 would give 0600.
  EXPECT_EQ(stat_of(kLabel0).st_mode & 07777, 0644u);
  EXPECT_EQ(stat_of(kLabel1).st_mode & 07777, 0644u);
  // A label has no content; its modification time alone says which slot is newest.
  EXPECT_EQ(stat_of(kLabel1).st_size, 0);
  EXPECT_EQ(stat_of(kLabel1).st_mtime, stat_of(kLabel0).st_mtime + 1);
}

TEST(Labels, CurrentSlotRules) {
  // A time of -1 means that the slot has no label file, and a current of -1 that no slot counts as
  // current. Read as signed 32-bit, 0xFFFFFFF0 would be -16 and lose to 5.
  const struct {
    long long t0, t1;
    int current;
  } cases[] = {
      {-1, -1, -1},                                    // no labels
      {500, 500, 0},                                   // a tie goes to the lower slot
      {0, -1, -1},                                     // time 0 never counts
      {0, 7, 1},     {9, 8, 0}, {0xFFFFFFF0LL, 5, 0},  // times are unsigned 32-bit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.t0) + " " + std::to_string(c.t1));
    // Labels from the case before would otherwise survive wherever this case sets none.
    ASSERT_EQ(shell("rm -f /mnt/cfg/*/cfglabel.sysmgr"), 0);
    if (c.t0 >= 0) set_label(kLabel0, static_cast<time_t>(c.t0));
    if (c.t1 >= 0) set_label(kLabel1, static_cast<time_t>(c.t1));
    LogCapture log;
    EXPECT_EQ(startcfg_currcfg_get(1), c.current);
    EXPECT_EQ(log.text(), "slot: " + std::to_string(c.current) + " is the current valid slot\n");
    // The next slot is the one that is not current: 0 gives 1, and 1 gives 2 % 2 = 0. Without a
    // current slot it is slot 0.
    EXPECT_EQ(startcfg_nextcfg_get(0), c.current == -1 ? 0u : (c.current + 1u) % 2);
  }
}

// The partition byte from each slot partition's real device number.
TEST(Labels, PartitionByteCarriesBitsSixAndSeven) {
  for (uint32_t slot : {0u, 1u}) {
    // Only the low byte of the device number goes into the partition byte. The stamp adds bits 6
    // and 7 of the old byte: 0xC3 passes on 0xC0, 0x3F passes on nothing, and the low six bits of
    // the old value are dropped.
    const unsigned dev = static_cast<unsigned>(stat_of(slot ? "/mnt/cfg/1" : "/mnt/cfg/0").st_dev) & 0xFF;
    const struct {
      unsigned char old, want;
    } cases[] = {
        {0xC3, static_cast<unsigned char>(dev | 0xC0)},
        {0x3F, static_cast<unsigned char>(dev)},
        {0x80, static_cast<unsigned char>(dev | 0x80)},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(slot) + " " + std::to_string(c.old));
      // The byte is set anew for each case, since the stamp before has already overwritten it.
      set_cmos_bytes(7, std::string(1, static_cast<char>(c.old)));
      EXPECT_EQ(startcfg_stamp(slot, 1), 0u);
      EXPECT_EQ(static_cast<unsigned char>(cmos_bytes(7, 1)[0]), c.want);
    }
  }
}

TEST(Labels, OtherVdcsTouchOnlyTheirLabels) {
  ASSERT_EQ(shell("mkdir -p /mnt/cfg/0/vdc_2 /mnt/cfg/1/vdc_2"), 0);
  // The fixed time 3000 and the byte 0xAA are markers: a stamp of VDC 2 that reached VDC 1's label
  // or the CMOS would change them.
  set_label(kLabel0, 3000);
  set_cmos_bytes(7, "\xAA");
  EXPECT_EQ(startcfg_stamp(1, 2), 0u);
  EXPECT_EQ(stat_of("/mnt/cfg/1/vdc_2/cfglabel.sysmgr").st_mtime,
            stat_of("/mnt/cfg/0/vdc_2/cfglabel.sysmgr").st_mtime + 1);
  EXPECT_EQ(stat_of(kLabel0).st_mtime, 3000);
  // The shell's test exits with 1 for a missing file, so this shows that slot 1 got no VDC 1
  // label.
  EXPECT_EQ(shell(std::string("test -e ") + kLabel1), 1);
  EXPECT_EQ(cmos_bytes(7, 1), "\xAA");
  EXPECT_EQ(startcfg_currcfg_get(1), 0);
}

TEST(Labels, LabelAddWritesOneLabelWithTheCurrentTime) {
  EXPECT_EQ(startcfg_stamp(0, 1), 0u);  // slot 0 at T + 1
  const time_t slot0 = stat_of(kLabel0).st_mtime;
  LogCapture log;
  startcfg_label_add(1, 1);
  EXPECT_EQ(log.text(),
            "startcfg_label_add: Invoked for vdc 1\npath of label file: /mnt/cfg/1/cfglabel.sysmgr\n"
            "resetting timestamp in slot 1\nutime returned value: 0\nfinished adding label to slot 1\n");
  EXPECT_EQ(stat_of(kLabel0).st_mtime, slot0);
  // The stamp at second T left slot 0 at T + 1, so an added label holds T or, if the second has
  // just turned, T + 1. With slot 0 at 5001 that is 5000 or 5001, and slot 0 stays current in both
  // cases because a tie goes to the lower slot.
  EXPECT_LE(stat_of(kLabel1).st_mtime, slot0);
  EXPECT_GE(stat_of(kLabel1).st_mtime, slot0 - 1);
  EXPECT_EQ(startcfg_currcfg_get(1), stat_of(kLabel1).st_mtime > slot0 ? 1 : 0);
}

}  // namespace
