// SPDX-License-Identifier: LGPL-2.1-or-later
// Device faults against every operation that reads or writes CMOS: a read
// that fails, a write that fails and a read that comes back short.  An
// operation the fault reaches fails and leaves the earlier snapshot files,
// the labels and CMOS as they were; one the fault does not reach does its
// work.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::capture;
using testing_support::cmos_bytes;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::set_cmos_bytes;
using testing_support::shell;
using testing_support::write_file;

// Runs a table of rows, each pairing one Op with one fault text written to /sim/cmos-fault. For
// each row arrange() resets the state, world() records it, the fault is on for a single call, and
// then status, log and device transfers are compared. A zero status hands the recorded World to
// the Op's done check, a nonzero one to expect_same(). The rows share the /sim files, the bin
// directories and g_queried, so the order of reset, record, fault, call and clear matters.
const char* const kSlotSnapshot = "/mnt/cfg/0/bin/cmos-snapshot";
const char* const kStagingSnapshot = "/var/sysmgr/startup-cfg/bin/cmos-snapshot";
const char* const kLabels[] = {"/mnt/cfg/0/cfglabel.sysmgr", "/mnt/cfg/1/cfglabel.sysmgr"};

// What CMOS holds before every row, and the snapshot a fault-free read of it
// gives.
const char* const kSnapshotOfCmos =
    "CONSOLE_TAG:9 -1\nMGMT_IP_TAG:10.1.2.3\nMGMT_MASK_TAG:255.255.255.0\n"
    "MGMT_GW_TAG:10.1.2.1\nMODEM_TAG:-56\nBOOTMODE_TAG:3\n";
// The earlier snapshots: the slot's, and the staging one that a restore
// writes back.
const char* const kEarlierSlotSnapshot = "CONSOLE_TAG:0 0\nMGMT_IP_TAG:10.0.0.1\n";
const char* const kStagedSnapshot =
    "CONSOLE_TAG:1 2\nMGMT_IP_TAG:10.9.8.7\nMGMT_MASK_TAG:255.255.0.0\n"
    "MGMT_GW_TAG:10.9.0.1\nMODEM_TAG:4\nBOOTMODE_TAG:6\n";
// Must differ from the 0x11 that g_queried is preset to, or a query that stored nothing would look
// like one that answered.
const unsigned char kPartitionByte = 0xC5;

// Rebuilds the whole starting state, so a row does not depend on what the row before it did. It
// returns void because the ASSERT macros need that, and a failing ASSERT returns from here only.
void arrange() {
  write_file("/sim/cmos-fault", "");
  set_cmos_bytes(5, std::string("\x09\xFF", 2));
  set_cmos_bytes(1, std::string("\x0A\x01\x02\x03", 4));
  // The explicit length keeps the final zero byte: built from the literal alone, the string would
  // end before it and hold three bytes.
  set_cmos_bytes(2, std::string("\xFF\xFF\xFF\x00", 4));
  set_cmos_bytes(3, std::string("\x0A\x01\x02\x01", 4));
  // 0xC8 is 200 unsigned and 200 - 256 = -56 as a signed byte, which is the MODEM_TAG:-56 of
  // kSnapshotOfCmos. The 0xFF of type 5 becomes -1 in the same way.
  set_cmos_bytes(228, "\xC8");
  set_cmos_bytes(10, "\x03");
  set_cmos_bytes(8, std::string(16, '\x66'));
  set_cmos_bytes(9, "\x11\x22\x33\x44");
  set_cmos_bytes(7, std::string(1, static_cast<char>(kPartitionByte)));
  // Recreating both directories drops whatever an earlier row left in them, and the call log is
  // emptied so that a script run counts for this row alone.
  ASSERT_EQ(shell("rm -rf /mnt/cfg/0/bin /var/sysmgr/startup-cfg/bin && "
                  "mkdir -p /mnt/cfg/0/bin /var/sysmgr/startup-cfg/bin && : > /sim/calls.log"),
            0);
  write_file(kSlotSnapshot, kEarlierSlotSnapshot);
  write_file(kStagingSnapshot, kStagedSnapshot);
  // Slot 0's label gets time 1000 and slot 1's gets 2000. Fixed, distinct times let a changed
  // label show without waiting for the clock to move.
  time_t t = 1000;
  for (const char* label : kLabels) {
    write_file(label, "");
    const utimbuf times{t, t};
    ASSERT_EQ(utime(label, &times), 0);
    t += 1000;
  }
  write_file("/sim/cmos.log", "");
}

// Gives -1 for a file that cannot be examined, so a label that vanished differs from the 1000 or
// 2000 set by arrange().
time_t mtime(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 ? st.st_mtime : -1;
}

// Everything a faulty operation must leave alone.
struct World {
  // bin_dirs holds the names in both bin directories, which shows a stray file that the contents
  // of the two snapshots would not. calls is the log of scripts run.
  std::string cmos, slot_file, staging_file, bin_dirs, calls;
  time_t labels[2];
};

// Each field on its own, CMOS as the values that differ, so that a failure
// names what changed.
void expect_same(const World& now, const World& before, const char* what) {
  // /sim/cmos holds 128 bytes for each type, so the index gives both parts: 1283 / 128 is type 10
  // and 1283 % 128 is byte 3. The loop stops at the shorter of the two strings; a difference in
  // length is left to the size check below.
  std::string changed;
  for (std::size_t i = 0; i < now.cmos.size() && i < before.cmos.size(); ++i)
    if (now.cmos[i] != before.cmos[i])
      changed += " type " + std::to_string(i / 128) + " byte " + std::to_string(i % 128);
  EXPECT_EQ(changed, "") << what << ": CMOS changed";
  EXPECT_EQ(now.cmos.size(), before.cmos.size()) << what;
  EXPECT_EQ(now.slot_file, before.slot_file) << what;
  EXPECT_EQ(now.staging_file, before.staging_file) << what;
  EXPECT_EQ(now.bin_dirs, before.bin_dirs) << what;
  EXPECT_EQ(now.calls, before.calls) << what;
  EXPECT_EQ(now.labels[0], before.labels[0]) << what;
  EXPECT_EQ(now.labels[1], before.labels[1]) << what;
}

// The values follow the member order of World. Its strings all have one type, so reordering the
// members without this list would still compile and compare the wrong things under each name.
World world() {
  return {read_file("/sim/cmos"),      read_file(kSlotSnapshot),
          read_file(kStagingSnapshot), capture("ls -A /mnt/cfg/0/bin /var/sysmgr/startup-cfg/bin"),
          read_file("/sim/calls.log"), {mtime(kLabels[0]), mtime(kLabels[1])}};
}

// Puts an "open" before each transfer, because the device is opened anew for each one: {"read 7
// 1"} becomes "open\nread 7 1\n".
std::string transfers(const std::vector<std::string>& lines) {
  std::string log;
  for (const auto& l : lines) log += "open\n" + l + "\n";
  return log;
}
// Each entry is the direction, the type and the byte count. The order is that of the lines in
// kSnapshotOfCmos, from CONSOLE_TAG (type 5, two bytes) to BOOTMODE_TAG (type 10, one byte).
const std::vector<std::string> kSnapshotReads = {"read 5 2", "read 1 4",   "read 2 4",
                                                 "read 3 4", "read 228 1", "read 10 1"};
const std::vector<std::string> kRestoreWrites = {"write 5 2", "write 1 4",   "write 2 4",
                                                 "write 3 4", "write 228 1", "write 10 1"};
// Not the snapshot order: types 8 and 9, which no snapshot line covers, come between the address
// and the mask.
const std::vector<std::string> kEraseWrites = {"write 1 4", "write 8 16", "write 9 4", "write 2 4", "write 3 4"};

// Gives the low byte of the device number of the slot's file system. The stamp check sets the two
// top bits on it, so a low byte of 0x03 would be expected in CMOS as 0xC3.
unsigned partition_dev(uint32_t slot) {
  struct stat st {};
  EXPECT_EQ(stat(slot ? "/mnt/cfg/1" : "/mnt/cfg/0", &st), 0);
  return static_cast<unsigned>(st.st_dev) & 0xFF;
}

// Lives outside the test because the lambda in kPartitionQueryOp, defined at namespace scope, has
// no local variable to capture.
uint8_t g_queried;

// An operation, and what it must have done when it succeeds.
struct Op {
  std::function<uint32_t()> call;
  // Called only after a zero status, with the state recorded before the fault was set.
  std::function<void(const World& before)> done;
};

const Op kSlotSnapshotOp{[] { return startcfg_cmos_snapshot(0, 1); },
                         [](const World& before) {
                           EXPECT_EQ(read_file(kSlotSnapshot), kSnapshotOfCmos);
                           // The one field that should have changed is set back to its old value,
                           // so expect_same() can check all the others. The directory listing has
                           // to match too, since the file was already there and is replaced under
                           // the same name.
                           World w = world();
                           w.slot_file = before.slot_file;
                           expect_same(w, before, "a snapshot changes its file alone");
                         }};
const Op kStagingSnapshotOp{[] { return startcfg_ramfs_cmos_snapshot(1); },
                            [](const World& before) {
                              EXPECT_EQ(read_file(kStagingSnapshot), kSnapshotOfCmos);
                              World w = world();
                              w.staging_file = before.staging_file;
                              expect_same(w, before, "a snapshot changes its file alone");
                            }};
// The slot argument is 0, yet the values checked are those of kStagedSnapshot and not of
// kEarlierSlotSnapshot: a restore takes its lines from the staging file.
const Op kRestoreOp{[] { return startcfg_cmos_restore(0, 1); },
                    [](const World&) {
                      EXPECT_EQ(cmos_bytes(5, 2), "\x01\x02");
                      EXPECT_EQ(cmos_bytes(1, 4), "\x0A\x09\x08\x07");
                      EXPECT_EQ(cmos_bytes(2, 4), std::string("\xFF\xFF\x00\x00", 4));
                      EXPECT_EQ(cmos_bytes(3, 4), std::string("\x0A\x09\x00\x01", 4));
                      EXPECT_EQ(cmos_bytes(228, 1), "\x04");
                      EXPECT_EQ(cmos_bytes(10, 1), "\x06");
                    }};
const Op kStampOp{[] { return startcfg_stamp(1, 1); },
                  [](const World&) {
                    // Without the cast, a byte of 0xC0 or above would be negative where char is
                    // signed and would never equal the unsigned value on the right.
                    EXPECT_EQ(static_cast<unsigned char>(cmos_bytes(7, 1)[0]), partition_dev(1) | 0xC0);
                    // The stamped slot's label ends one second after the other's. With the times
                    // from arrange() that is 1001, earlier than the 2000 it started with, so an
                    // untouched label fails here.
                    EXPECT_EQ(mtime(kLabels[1]), mtime(kLabels[0]) + 1);
                    EXPECT_EQ(startcfg_currcfg_get(1), 1);
                  }};
const Op kEraseIpOp{[] { return startcfg_erase_cmos_ip_addr(); },
                    [](const World&) {
                      EXPECT_EQ(cmos_bytes(1, 4) + cmos_bytes(9, 4) + cmos_bytes(3, 4), std::string(12, '\0'));
                      EXPECT_EQ(cmos_bytes(8, 16), std::string(16, '\0'));
                      EXPECT_EQ(cmos_bytes(2, 4), std::string("\xFF\xFF\xFF\x00", 4));
                      EXPECT_EQ(read_file("/sim/calls.log"), "/etc/rc.d/rcS.d/S45syncipcmos\n");
                    }};
const Op kEraseBootModeOp{[] { return startcfg_erase_cmos_bootmode(); },
                          [](const World&) { EXPECT_EQ(cmos_bytes(10, 1), std::string(1, '\0')); }};
const Op kPartitionQueryOp{[] { return startcfg_cmos_partition_byte_get(&g_queried); },
                           [](const World& before) {
                             EXPECT_EQ(g_queried, kPartitionByte);
                             expect_same(world(), before, "a query changes nothing");
                           }};

// A nonzero status also means that nothing may have changed. The log is compared as a whole, so it
// includes the entry line of those operations that write one.
struct Row {
  const char* name;
  const Op* op;
  const char* fault;
  uint32_t status;
  std::string log;
  std::string transfers;  // /sim/cmos.log afterwards
};

const uint32_t kEio = STARTCFG_ERR_SYS_FROM_ERRNO(EIO);
const std::string kSnap = "startcfg_cmos_snapshot: ";
const std::string kRamSnap = "startcfg_ramfs_cmos_snapshot: ";
const std::string kRestore = "startcfg_cmos_restore: ";
const std::string kStamp = "startcfg_stamp: Invoked for vdc 1\n";
const std::string kPartitionFailed = "getting cmos value for partition byte failed\n";

// Builds one message for each line of kStagedSnapshot, in file order. The messages end in a full
// stop without a line feed, so in the captured log they run together.
std::string restore_errors() {
  const char* const lines[][2] = {
      {"CONSOLE_TAG", "1 2"},      {"MGMT_IP_TAG", "10.9.8.7"}, {"MGMT_MASK_TAG", "255.255.0.0"},
      {"MGMT_GW_TAG", "10.9.0.1"}, {"MODEM_TAG", "4"},          {"BOOTMODE_TAG", "6"}};
  std::string log;
  for (const auto& l : lines)
    log += kRestore + "error 0x401E000F restoring tag \"" + l[0] + "\" to value \"" + l[1] + "\".";
  return log;
}

STARTCFG_SWITCH(CmosDeviceFaults);

TEST(CmosDeviceFaults, EachOperationUnderEachFault) {
  const std::vector<std::string> first_two(kSnapshotReads.begin(), kSnapshotReads.begin() + 2);
  // The number after "short-read" is how many bytes a read delivers at most. With 2, the two-byte
  // console value is whole and the four-byte address is the first to come back short, so the log
  // stops after two reads; with 1 the console value is already short; with 4 no read is.
  const Row rows[] = {
      // A snapshot reads every value before it replaces its file.
      {"slot snapshot, read fails", &kSlotSnapshotOp, "read", kEio,
       kSnap + "Invoked for vdc 1\n" + kSnap +
           "unable to read CMOS value of tag \"CONSOLE_TAG\": Input/output error (5).",
       transfers({"read 5 2"})},
      {"slot snapshot, address read short", &kSlotSnapshotOp, "short-read 2", STARTCFG_ERR_CMOS,
       kSnap + "Invoked for vdc 1\n" + kSnap + "short CMOS read of tag \"MGMT_IP_TAG\".", transfers(first_two)},
      {"slot snapshot, console read short", &kSlotSnapshotOp, "short-read 1", STARTCFG_ERR_CMOS,
       kSnap + "Invoked for vdc 1\n" + kSnap + "short CMOS read of tag \"CONSOLE_TAG\".", transfers({"read 5 2"})},
      {"slot snapshot, reads of four bytes are whole", &kSlotSnapshotOp, "short-read 4", 0,
       kSnap + "Invoked for vdc 1\n", transfers(kSnapshotReads)},
      {"slot snapshot, writes fail", &kSlotSnapshotOp, "write", 0, kSnap + "Invoked for vdc 1\n",
       transfers(kSnapshotReads)},
      {"staging snapshot, read fails", &kStagingSnapshotOp, "read", kEio,
       kRamSnap + "Invoked for vdc 1\n" + kRamSnap +
           "unable to read CMOS value of tag \"CONSOLE_TAG\": Input/output error (5).",
       transfers({"read 5 2"})},
      {"staging snapshot, read short", &kStagingSnapshotOp, "short-read 3", STARTCFG_ERR_CMOS,
       kRamSnap + "Invoked for vdc 1\n" + kRamSnap + "short CMOS read of tag \"MGMT_IP_TAG\".", transfers(first_two)},
      {"staging snapshot, writes fail", &kStagingSnapshotOp, "write", 0, kRamSnap + "Invoked for vdc 1\n",
       transfers(kSnapshotReads)},
      // A restore only writes; it tries every line and then fails.
      {"restore, writes fail", &kRestoreOp, "write", STARTCFG_ERR_CMOS,
       kRestore + "Invoked for vdc 1\n" + restore_errors(), transfers(kRestoreWrites)},
      {"restore, reads fail", &kRestoreOp, "read", 0, kRestore + "Invoked for vdc 1\n", transfers(kRestoreWrites)},
      {"restore, reads short", &kRestoreOp, "short-read 0", 0, kRestore + "Invoked for vdc 1\n",
       transfers(kRestoreWrites)},
      // The stamp needs the old partition byte whole before it writes one.
      {"stamp, read fails", &kStampOp, "read", kEio, kStamp + kPartitionFailed, transfers({"read 7 1"})},
      {"stamp, read delivers nothing", &kStampOp, "short-read 0", STARTCFG_ERR_CMOS, kStamp + kPartitionFailed,
       transfers({"read 7 1"})},
      {"stamp, write fails", &kStampOp, "write", kEio, kStamp + kPartitionFailed, transfers({"read 7 1", "write 7 1"})},
      {"stamp, a one-byte read is whole", &kStampOp, "short-read 1", 0, kStamp, transfers({"read 7 1", "write 7 1"})},
      // The erases only write; every write is tried, nothing logged.
      {"address erase, writes fail", &kEraseIpOp, "write", STARTCFG_ERR_CMOS, "", transfers(kEraseWrites)},
      {"address erase, reads fail", &kEraseIpOp, "read", 0,
       "calling S45syncipcmos script to sync up the file: /etc/network/interfaces\n"
       "finished erasing cmos ip address\n",
       transfers(kEraseWrites)},
      {"address erase, reads short", &kEraseIpOp, "short-read 0", 0,
       "calling S45syncipcmos script to sync up the file: /etc/network/interfaces\n"
       "finished erasing cmos ip address\n",
       transfers(kEraseWrites)},
      {"boot-mode erase, write fails", &kEraseBootModeOp, "write", STARTCFG_ERR_CMOS, "", transfers({"write 10 1"})},
      {"boot-mode erase, reads fail", &kEraseBootModeOp, "read", 0, "finished erasing cmos bootmode\n",
       transfers({"write 10 1"})},
      {"boot-mode erase, reads short", &kEraseBootModeOp, "short-read 0", 0, "finished erasing cmos bootmode\n",
       transfers({"write 10 1"})},
      // The partition byte query answers only a byte it read.
      {"partition query, read fails", &kPartitionQueryOp, "read", kEio, "", transfers({"read 7 1"})},
      {"partition query, read delivers nothing", &kPartitionQueryOp, "short-read 0", STARTCFG_ERR_CMOS, "",
       transfers({"read 7 1"})},
      {"partition query, writes fail", &kPartitionQueryOp, "write", 0, "", transfers({"read 7 1"})},
  };
  // Counted so that a row lost from the table fails the test; change the 24 below when adding or
  // removing one.
  int ran = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    arrange();
    g_queried = 0x11;
    // Recorded before the fault is set, so the reference state is read from a working device.
    const World before = world();
    write_file("/sim/cmos-fault", r.fault);
    // Starts after arrange(), so the text holds only what the operation logs.
    LogCapture log;
    EXPECT_EQ(r.op->call(), r.status);
    // The fault is cleared before anything is checked, because a done check may call the library
    // again, as the stamp's does with startcfg_currcfg_get(). For the same reason both logs are
    // compared before done runs.
    write_file("/sim/cmos-fault", "");
    EXPECT_EQ(log.text(), r.log);
    EXPECT_EQ(read_file("/sim/cmos.log"), r.transfers);
    if (r.status == 0) {
      r.op->done(before);
    } else {
      expect_same(world(), before, "a failed operation changes nothing");
      // The output variable must keep its preset value when a query fails; for the other
      // operations this holds trivially.
      EXPECT_EQ(g_queried, 0x11);
    }
    ++ran;
  }
  EXPECT_EQ(ran, 24);
}

// What the faults above guard against, end to end: a snapshot taken while
// the device fails leaves the earlier one, so the next load's restore
// writes back the values saved before, not zeros.
TEST(CmosDeviceFaults, FailedSnapshotKeepsTheEarlierOneForTheNextRestore) {
  arrange();
  ASSERT_EQ(startcfg_ramfs_cmos_snapshot(1), 0u);
  write_file("/sim/cmos-fault", "read");
  EXPECT_EQ(startcfg_ramfs_cmos_snapshot(1), STARTCFG_ERR_SYS_FROM_ERRNO(EIO));
  write_file("/sim/cmos-fault", "");
  // Stands for the address being lost, so that only the restore can bring it back.
  set_cmos_bytes(1, std::string(4, '\0'));
  EXPECT_EQ(startcfg_cmos_restore(0, 1), 0u);
  EXPECT_EQ(cmos_bytes(1, 4), "\x0A\x01\x02\x03");
}

}  // namespace
