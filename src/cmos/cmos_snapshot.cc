// The CMOS snapshot: the six boot parameters as "TAG:value" lines in a bin
// category directory, and their way back into CMOS from staging.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cmos_tags.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/status.h"
#include "foundation/unique.h"
#include "startup_config.h"

namespace startcfg {
namespace {

const char* const kSnapshotFile = "cmos-snapshot";

uint32_t report(const char* op, const char* what, const char* path) {
  const int err = errno;
  log("%s: %s CMOS snapshot file \"%s\": %s (%d).", op, what, path, std::strerror(err), err);
  return sys_status(err);
}

// Writes one line per tag whose getter has text.  A write, flush or close
// that fails makes the snapshot a failure: a short file must not pass for
// a whole one.
uint32_t write_snapshot(const char* op, const char* dir, char (&path)[kPathSize]) {
  join_path(path, dir, kSnapshotFile);
  UniqueFile f(std::fopen(path, "we"));
  if (!f) return report(op, "unable to create", path);
  for (const startcfg_cmos_tag* row = startcfg_cmos_tag_table; row->tag != nullptr; ++row) {
    const char* value = row->get(row->tag);
    if (value != nullptr && std::fprintf(f.get(), "%s:%s\n", row->tag, value) < 0)
      return report(op, "unable to write", path);
  }
  if (std::fflush(f.get()) != 0) return report(op, "unable to write", path);
  if (std::fclose(f.release()) != 0) return report(op, "unable to close", path);
  return kOk;
}

char g_snapshot_path[kPathSize];
char g_ramfs_snapshot_path[kPathSize];
char g_restore_path[kPathSize];

}  // namespace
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
  // to the first colon, the value to the first line feed.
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
    if (st != 0) log("%s: error 0x%08X restoring tag \"%s\" to value \"%s\".", op, st, buf, value);
  }
  return kOk;
}
