// SPDX-License-Identifier: LGPL-2.1-or-later
// The CMOS snapshot: the six boot parameters as "TAG:value" lines in a bin
// category directory, and their way back into CMOS from staging.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "cmos_snapshot.h"
#include "cmos_tags.h"
#include "foundation/fd_io.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/status.h"
#include "foundation/unique.h"
#include "startup_config.h"

namespace startcfg {
namespace {

const char* const kSnapshotFile = STARTCFG_CMOS_SNAPSHOT_FILE;

// Six lines of at most 30 bytes (a 13-byte tag, a colon, a 15-byte text and
// the line feed) fit with room to spare.
constexpr std::size_t kTextSize = 512;

uint32_t report(const char* op, const char* what, const char* path, int err) {
  log("%s: %s CMOS snapshot file \"%s\": %s (%d).", op, what, path, std::strerror(err), err);
  return sys_status(err);
}

uint32_t report(const char* op, const char* what, const char* path) { return report(op, what, path, errno); }

// The file's text: one line per tag whose getter has text.  A read that
// fails or comes back short fails the snapshot, so that no value the device
// did not give reaches the file (and from it, at the next load, CMOS).
uint32_t snapshot_text(const char* op, const char* path, char (&text)[kTextSize], std::size_t& len) {
  len = 0;
  for (const startcfg_cmos_tag* row = startcfg_cmos_tag_table; row->tag != nullptr; ++row) {
    const char* value = nullptr;
    const uint32_t st = row->read(&value);
    if (st == STARTCFG_ERR_CMOS) {
      log("%s: short CMOS read of tag \"%s\".", op, row->tag);
      return st;
    }
    if (st != kOk) {
      const int err = STARTCFG_ERR_SYS_ERRNO(st);
      log("%s: unable to read CMOS value of tag \"%s\": %s (%d).", op, row->tag, std::strerror(err), err);
      return st;
    }
    if (value == nullptr) continue;
    const int n = std::snprintf(text + len, sizeof text - len, "%s:%s\n", row->tag, value);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof text - len)
      return report(op, "unable to write", path, EOVERFLOW);
    len += static_cast<std::size_t>(n);
  }
  return kOk;
}

// Whether `name` is one of our temporary files: ".cmos-snapshot.<pid>.<n>".
bool is_snapshot_temp(const char* name) {
  const std::size_t len = std::strlen(kSnapshotFile);
  if (name[0] != '.' || std::strncmp(name + 1, kSnapshotFile, len) != 0) return false;
  const char* p = name + 1 + len;
  for (int part = 0; part < 2; ++part) {
    if (*p++ != '.' || *p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') ++p;
  }
  return *p == '\0';
}

// A file of our own beside the snapshot, ".cmos-snapshot.<pid>.<n>", created
// exclusively; -1 with errno set when none could be made.
int create_temp(const char* dir, char (&tmp)[kPathSize]) {
  static unsigned counter;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!format_path(tmp, "%s/.%s.%ld.%u", dir, kSnapshotFile, static_cast<long>(getpid()), counter++)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    const int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The snapshot replaces the earlier one whole or not at all: written to a
// file of its own in the same directory, flushed, then renamed over it.  On
// any failure the earlier file stays as it was and the new one is removed.
uint32_t write_snapshot(const char* op, const char* dir, char (&path)[kPathSize]) {
  join_path(path, dir, kSnapshotFile);
  remove_stale_snapshot_temps(dir);
  char tmp[kPathSize];
  UniqueFd fd(create_temp(dir, tmp));
  if (!fd) return report(op, "unable to create", path);
  char text[kTextSize];
  std::size_t len = 0;
  if (uint32_t st = snapshot_text(op, path, text, len); st != kOk) {
    fd.reset();
    unlink(tmp);
    return st;
  }
  const char* failed = nullptr;
  if (!write_all(fd.get(), text, len))
    failed = "unable to write";
  else if (fsync(fd.get()) != 0)
    failed = "unable to flush";
  else if (close(fd.release()) != 0)
    failed = "unable to close";
  else if (rename(tmp, path) != 0)
    failed = "unable to replace";
  if (failed == nullptr) return kOk;
  const int err = errno;
  fd.reset();
  unlink(tmp);
  return report(op, failed, path, err);
}

char g_snapshot_path[kPathSize];
char g_ramfs_snapshot_path[kPathSize];
char g_restore_path[kPathSize];

}  // namespace

void remove_stale_snapshot_temps(const char* dir) {
  const int saved = errno;
  DIR* d = opendir(dir);
  if (d == nullptr) {
    errno = saved;
    return;
  }
  while (const dirent* e = readdir(d)) {
    struct stat st;
    if (is_snapshot_temp(e->d_name) && fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
      unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
  errno = saved;
}

}  // namespace startcfg

using namespace startcfg;

extern "C" uint32_t startcfg_cmos_snapshot(uint32_t slot, uint16_t vdc) {
  log("%s: Invoked for vdc %d\n", "startcfg_cmos_snapshot", vdc);
  if (!valid_slot(slot)) return STARTCFG_ERR_CMOS;
  return write_snapshot("startcfg_cmos_snapshot", startcfg_bindir_get(slot, vdc), g_snapshot_path);
}

extern "C" uint32_t startcfg_ramfs_cmos_snapshot(uint16_t vdc) {
  log("%s: Invoked for vdc %d\n", "startcfg_ramfs_cmos_snapshot", vdc);
  return write_snapshot("startcfg_ramfs_cmos_snapshot", startcfg_ramfs_bindir_get(vdc), g_ramfs_snapshot_path);
}

extern "C" uint32_t startcfg_cmos_restore(uint32_t slot, uint16_t vdc) {
  const char* const op = "startcfg_cmos_restore";
  log("%s: Invoked for vdc %d\n", op, vdc);
  if (!valid_slot(slot)) return STARTCFG_ERR_CMOS;
  char(&buf)[kPathSize] = g_restore_path;
  join_path(buf, startcfg_ramfs_bindir_get(vdc), kSnapshotFile);
  UniqueFile f(std::fopen(buf, "re"));
  if (!f) return report(op, "unable to read", buf);

  // Pieces of at most 511 characters, each handled as a line; the tag runs
  // to the first colon, the value to the first line feed.  A failed write
  // does not stop the others; it fails the restore once all were tried.
  uint32_t result = kOk;
  while (std::fgets(buf, sizeof buf, f.get()) != nullptr) {
    char* colon = std::strchr(buf, ':');
    if (colon == nullptr) continue;
    *colon = '\0';
    char* value = colon + 1;
    if (char* lf = std::strchr(value, '\n')) *lf = '\0';
    const startcfg_cmos_tag* row = cmos_tag_find(buf);
    if (row == nullptr) {
      log("%s: skipping unknown tag \"%s\".", op, buf);
      continue;
    }
    const uint32_t st = row->set(buf, value);
    if (st != 0) {
      log("%s: error 0x%08X restoring tag \"%s\" to value \"%s\".", op, st, buf, value);
      result = STARTCFG_ERR_CMOS;
    }
  }
  return result;
}
