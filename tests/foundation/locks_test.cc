// SPDX-License-Identifier: LGPL-2.1-or-later
// Locks against other processes (highest VDC 4).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "foundation/state.h"
#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using startcfg::lock_fd_slot;
using testing_support::capture;
using testing_support::exists;
using testing_support::LogCapture;
using testing_support::shell;
using testing_support::TempDir;

// Checks the per-VDC lock files and the flash lock from outside the process as well as from
// within. A process never conflicts with its own lockf locks, so the holding and the probing are
// done by forked children: Holder keeps a lock until it is destroyed or its time is up, and
// free_elsewhere tries the lock from a fresh child. The tests set those answers against the
// descriptor slots, the returned codes and the log. Slots and lock files outlive a single call, so
// tests that take a lock also release it. The stress tests then let many processes compete for
// each kind of lock.
const char* const kFlashLock = "/tmp/sysmgr_startcfg_flash.lock";

// Another process holding the lock of a file until released (or, with
// `hold_for_ms`, until that time has passed, when it makes `released`).
class Holder {
 public:
  explicit Holder(const std::string& path, int hold_for_ms = -1, const std::string& released = "") {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      // lockf takes a lock only through a descriptor open for writing, hence O_WRONLY although
      // nothing is written.
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0222);
      if (fd < 0 || lockf(fd, F_LOCK, 0) != 0) _exit(1);
      if (write(ready[1], "r", 1) != 1) _exit(1);
      if (hold_for_ms >= 0) {
        usleep(static_cast<useconds_t>(hold_for_ms) * 1000);
        // The marker is made before _exit lets the lock go, so a waiter that gets the lock
        // afterwards is certain to find it.
        close(open(released.c_str(), O_WRONLY | O_CREAT, 0644));
      } else {
        char c;
        if (read(release_[0], &c, 1) < 0) _exit(1);
      }
      _exit(0);
    }
    char c;
    // The byte is sent only once lockf has succeeded, so the lock is held elsewhere by the time
    // the constructor returns.
    if (read(ready[0], &c, 1) != 1) std::abort();
    close(ready[0]);
    close(ready[1]);
  }
  ~Holder() {
    // A timed child never reads this byte. The write still raises no SIGPIPE, because this process
    // keeps its own read end open until after the wait.
    if (write(release_[1], "x", 1) < 0) {
    }
    int st;
    waitpid(pid_, &st, 0);
    close(release_[0]);
    close(release_[1]);
  }

 private:
  pid_t pid_;
  int release_[2];
};

// True when another process can take the file's lock right now.
bool free_elsewhere(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Without O_CREAT a missing lock file counts as not free. F_TLOCK answers at once, and the
    // child's exit drops whatever the probe took.
    const int fd = open(path.c_str(), O_WRONLY);
    _exit(fd >= 0 && lockf(fd, F_TLOCK, 0) == 0 ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

int open_lock_descriptors() {
  // grep -c prints 0 but exits with 1 when nothing matches; `|| true` hides that status so that
  // only the count matters.
  return std::stoi(capture("ls -l /proc/" + std::to_string(getpid()) + "/fd | grep -c sysmgr || true"));
}

// POSIX allows either errno for a lock that another process holds, so both count as busy.
bool busy(uint32_t st) {
  return st == STARTCFG_ERR_SYS_FROM_ERRNO(EAGAIN) || st == STARTCFG_ERR_SYS_FROM_ERRNO(EACCES);
}

STARTCFG_SWITCH(Locks, "--max-vdc 4");

// VDC 0 stands for the whole range, here 1 to 4. A slot holds the open descriptor while locked and
// -1 otherwise.
TEST(Locks, RangeTakesEveryVdcInOrder) {
  EXPECT_EQ(startcfg_linux_files_lock(0), 0u);
  for (uint16_t n = 1; n <= 4; ++n) EXPECT_GE(*lock_fd_slot(n), 0) << n;
  EXPECT_FALSE(free_elsewhere("/vdc_3/velt/etc/sysmgr.lock"));
  EXPECT_EQ(startcfg_linux_files_unlock(0), 0u);
  for (uint16_t n = 1; n <= 4; ++n) EXPECT_EQ(*lock_fd_slot(n), -1) << n;
  EXPECT_TRUE(free_elsewhere("/vdc_3/velt/etc/sysmgr.lock"));
}

// VDC 1 is locked first, VDC 2 fails, and the call then unlocks 1 and 2 before it answers. VDC 3
// is never reached, so its lock file does not even exist.
TEST(Locks, FailedRangeHoldsNothing) {
  Holder other("/vdc_2/velt/etc/sysmgr.lock");
  LogCapture log;
  EXPECT_TRUE(busy(startcfg_linux_files_lock(0)));
  EXPECT_EQ(*lock_fd_slot(1), -1);
  EXPECT_EQ(*lock_fd_slot(2), -1);
  EXPECT_FALSE(exists("/vdc_3/velt/etc/sysmgr.lock")) << "VDCs after the failed one are not touched";
  EXPECT_TRUE(free_elsewhere("/velt/etc/sysmgr.lock"));
  const std::string text = log.text();
  EXPECT_EQ(text.rfind("startcfg_linux_files_lock_common: Invoked for vdc 0, begin_vdc_idx = 1, end_vdc_idx = 4, "
                       "block = 0\nstartcfg_linux_files_lock_common: initial value of lock_fd for vdc 1 is -1\n",
                       0),
            0u);
  // The errno value is left out of the match because it may be EAGAIN or EACCES.
  EXPECT_NE(text.find("could not lock file:/vdc_2/velt/etc/sysmgr.lock, errno = "), std::string::npos);
  EXPECT_NE(
      text.find("startcfg_linux_files_unlock: Invoked for vdc 1\nstartcfg_linux_files_unlock: Invoked for vdc 2\n"),
      std::string::npos);
  EXPECT_EQ(open_lock_descriptors(), 0);
}

TEST(Locks, WaitingCallWaitsForTheOtherProcess) {
  const TempDir tmp;
  Holder other("/vdc_2/velt/etc/sysmgr.lock", 300, tmp / "released");
  EXPECT_EQ(startcfg_linux_files_lock_blocking(0), 0u);
  EXPECT_TRUE(exists(tmp / "released")) << "the lock was taken only after the other let go";
  EXPECT_GE(*lock_fd_slot(2), 0);
  startcfg_linux_files_unlock(0);
}

// The holder lets go only at the end of the test, so a block value that waited would hang here
// rather than answer busy.
TEST(Locks, OnlyBlockOneWaits) {
  Holder other("/velt/etc/sysmgr.lock");
  for (int32_t block : {0, 2, -1}) EXPECT_TRUE(busy(startcfg_linux_files_lock_common(1, block))) << block;
}

TEST(Locks, MissingLockDirectory) {
  ASSERT_EQ(shell("rm -rf /vdc_4/velt/etc"), 0);
  LogCapture log;
  // The low part of the code, 0002, is ENOENT, the same 2 that the log line quotes.
  EXPECT_EQ(startcfg_linux_files_lock(4), 0x801E0002u);
  EXPECT_NE(log.text().find("could not open lock file:/vdc_4/velt/etc/sysmgr.lock, errno = 2\n"), std::string::npos);
  EXPECT_EQ(*lock_fd_slot(4), -1);
}

TEST(Locks, VdcAboveTheHighestIsRefused) {
  EXPECT_EQ(startcfg_linux_files_lock(5), STARTCFG_ERR_SYS_FROM_ERRNO(EINVAL));
  EXPECT_EQ(startcfg_linux_files_unlock(5), 0u);
  EXPECT_FALSE(exists("/vdc_5"));
}

// A descriptor table the heap refused at load: every lock call is out of
// memory, touches no lock file, and unlocking does nothing.
TEST(Locks, NoTableIsOutOfMemory) {
  struct Without {
    // Swapping in a member initializer and back in the destructor restores the table however the
    // test is left, so later tests find it again.
    int32_t* table = startcfg::swap_lock_table_for_tests(nullptr);
    ~Without() { startcfg::swap_lock_table_for_tests(table); }
  } without;
  LogCapture log;
  EXPECT_EQ(startcfg_linux_files_lock(1), STARTCFG_ERR_NOMEM);
  EXPECT_EQ(startcfg_linux_files_lock_blocking(0), STARTCFG_ERR_NOMEM);
  EXPECT_EQ(startcfg_linux_files_unlock(0), 0u);
  EXPECT_EQ(log.text(),
            "startcfg_linux_files_lock_common: Invoked for vdc 1, begin_vdc_idx = 1, end_vdc_idx = 1, block = 0\n"
            "startcfg_linux_files_lock_common: Invoked for vdc 0, begin_vdc_idx = 1, end_vdc_idx = 4, block = 1\n"
            "startcfg_linux_files_unlock: Invoked for vdc 0\n");
  EXPECT_FALSE(exists("/velt/etc/sysmgr.lock"));
  EXPECT_EQ(open_lock_descriptors(), 0);
}

// Unlocking must reset the slot to -1. If it kept a closed number, say 7, the second unlock would
// close 7 again, which by then belongs to /dev/null.
TEST(Locks, UnlockTwiceClosesOnce) {
  ASSERT_EQ(startcfg_linux_files_lock(1), 0u);
  const int fd = *lock_fd_slot(1);
  EXPECT_EQ(startcfg_linux_files_unlock(1), 0u);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  const int other = open("/dev/null", O_RDONLY);  // takes the freed number
  EXPECT_EQ(startcfg_linux_files_unlock(1), 0u);
  EXPECT_NE(fcntl(other, F_GETFD), -1) << "the second unlock must not close another descriptor";
  close(other);
}

TEST(Locks, RelockingKeepsOneDescriptor) {
  ASSERT_EQ(startcfg_linux_files_lock(1), 0u);
  ASSERT_EQ(startcfg_linux_files_lock(0), 0u);
  // Four, not five: locking the range again leaves VDC 1 with a single descriptor. A spare one
  // would matter, since closing any descriptor of a file drops all the locks the process has on
  // it.
  EXPECT_EQ(open_lock_descriptors(), 4);
  EXPECT_EQ(startcfg_linux_files_unlock(0), 0u);
  EXPECT_EQ(open_lock_descriptors(), 0);
  EXPECT_TRUE(free_elsewhere("/velt/etc/sysmgr.lock"));
}

TEST(Locks, LockFileModeAndNoInheritance) {
  // A fixed umask gives the mode one expected value: 0222 without the bits of 022 is 0200.
  umask(022);
  ASSERT_EQ(startcfg_linux_files_lock(2), 0u);
  struct stat st;
  ASSERT_EQ(stat("/vdc_2/velt/etc/sysmgr.lock", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0200u);
  EXPECT_EQ(st.st_size, 0);
  // `$$` is the command's shell, and grep -q exits with 1 when no line matches, so 1 means that
  // the descriptor was not passed on.
  EXPECT_EQ(sysmgr_system_cmd("ls -l /proc/$$/fd | grep -q sysmgr.lock", nullptr, nullptr, nullptr), 1)
      << "a command must not inherit the lock descriptor";
  startcfg_linux_files_unlock(2);
}

STARTCFG_SWITCH(FlashLock, "--max-vdc 4");

// The flash lock is not counted: one unlock undoes two locks, and a further unlock still answers
// 0.
TEST(FlashLock, HeldOncePerProcess) {
  EXPECT_EQ(startcfg_flash_files_lock(), 0u);
  EXPECT_EQ(startcfg_flash_files_lock(), 0u);
  EXPECT_FALSE(free_elsewhere(kFlashLock));
  EXPECT_EQ(startcfg_flash_files_unlock(), 0u);
  EXPECT_TRUE(free_elsewhere(kFlashLock));
  EXPECT_EQ(startcfg_flash_files_unlock(), 0u);
}

TEST(FlashLock, SymbolicLinkIsRefused) {
  const TempDir tmp;
  // The link's target does not exist, so an open that followed the link and created the file would
  // leave `victim` behind.
  ASSERT_EQ(symlink((tmp / "victim").c_str(), kFlashLock), 0);
  EXPECT_EQ(startcfg_flash_files_lock(), STARTCFG_ERR_SYS_FROM_ERRNO(ELOOP));
  EXPECT_FALSE(exists(tmp / "victim"));
  EXPECT_EQ(startcfg_flash_files_unlock(), 0u);
  ::unlink(kFlashLock);
}

// 16 processes increment one counter 500 times each under a lock.
void stress(uint32_t (*lock)(), uint32_t (*unlock)()) {
  const TempDir tmp;
  const std::string path = tmp / "counter";
  const char* const counter = path.c_str();
  testing_support::write_file(counter, "0");
  std::vector<pid_t> children;
  for (int p = 0; p < 16; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < 500; ++i) {
        // Read, truncate and write are separate calls, so two processes in here together would
        // lose an increment. The total is 8000 (16 times 500) only if the lock kept them apart.
        if (lock() != 0) _exit(1);
        const int fd = open(counter, O_RDWR);
        char buf[16] = {};
        if (fd < 0 || pread(fd, buf, sizeof buf - 1, 0) < 0) _exit(1);
        const std::string next = std::to_string(std::stoi(buf) + 1);
        if (ftruncate(fd, 0) != 0 || pwrite(fd, next.data(), next.size(), 0) < 0) _exit(1);
        close(fd);
        unlock();
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  EXPECT_EQ(testing_support::read_file(counter), "8000");
}

STARTCFG_SWITCH(LockStress, "--max-vdc 4");

TEST(LockStress, OneVdc) {
  stress([] { return startcfg_linux_files_lock_blocking(3); }, [] { return startcfg_linux_files_unlock(3); });
}
// Every process takes the VDCs from 1 upwards, so no two can each hold a lock that the other waits
// for.
TEST(LockStress, WholeRange) {
  stress([] { return startcfg_linux_files_lock_blocking(0); }, [] { return startcfg_linux_files_unlock(0); });
}
// A child fails on any nonzero answer, so this passes only if the flash lock waits instead of
// reporting busy.
TEST(LockStress, Flash) { stress(startcfg_flash_files_lock, startcfg_flash_files_unlock); }

}  // namespace
