// SPDX-License-Identifier: LGPL-2.1-or-later
// Whether both slot directories are file systems of their own: a directory
// that is not a mount point reports the root file system's statistics.
#include <cstring>

#include "fileutil.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "slots.h"
#include "startup_config.h"

namespace startcfg {
namespace {

// The three fields read from a file-utility statistics record.
struct FsStats {
  int32_t block_size = 0;
  int32_t total_blocks = 0;
  int32_t free_blocks = 0;
};

// A failed query gives zero fields: nothing is read that no one wrote.
FsStats query(const char* path, bool& ok) {
  alignas(8) unsigned char rec[36] = {};
  ok = fileutil_fs_stat_get(path, rec) == 0;
  FsStats st;
  if (ok) {
    std::memcpy(&st.block_size, rec + 8, 4);
    std::memcpy(&st.total_blocks, rec + 12, 4);
    std::memcpy(&st.free_blocks, rec + 16, 4);
  }
  return st;
}

void log_stats(const char* path, const FsStats& st) {
  log("filesystem %s: block_size: %d, total_blocks: %d free_blocks: %d\n", path, st.block_size, st.total_blocks,
      st.free_blocks);
}

}  // namespace
}  // namespace startcfg

using namespace startcfg;

extern "C" uint32_t are_startcfg_partitions_mounted(void) {
  bool ok;
  const FsStats root = query("/", ok);
  if (!ok) log("fileutil_fs_stat_get() for / failed\n");
  log_stats("/", root);

  char path[kPathSize] = {};
  format_path(path, "%s/%s", kFlashRoot, "0");
  bool ok0;
  const FsStats slot0 = query(path, ok0);
  if (!ok0) log("fileutil_fs_stat_get() for %s failed\n", path);
  log_stats(path, slot0);

  format_path(path, "%s/%s", kFlashRoot, "1");
  bool ok1;
  const FsStats slot1 = query(path, ok1);
  if (!ok1) log("fileutil_fs_stat_get() for /mnt/cfg/1 failed\n");
  log_stats(path, slot1);

  // A slot whose statistics cannot be read counts as not mounted: its zero
  // fields would otherwise differ from the root's and pass for a partition.
  const int32_t r = root.total_blocks;
  const bool mounted0 = ok0 && slot0.total_blocks != r, mounted1 = ok1 && slot1.total_blocks != r;
  if (!mounted0 && !mounted1) {
    log("Both /mnt/cfg partitons are not mounted\n");
    return 0;
  }
  if (!mounted0) {
    log("/mnt/cfg/1 is mounted but /mnt/cfg/0 is not mounted- unmount /mnt/cfg/1\n");
    format_path(path, "%s/%s", kFlashRoot, "1");
    startcfg_umount_partition(path);
    return 0;
  }
  if (!mounted1) {
    log("/mnt/cfg/0 is mounted but /mnt/cfg/1 is not mounted- unmount /mnt/cfg/0\n");
    format_path(path, "%s/%s", kFlashRoot, "0");
    startcfg_umount_partition(path);
    return 0;
  }
  log("Both /mnt/cfg partitions are mounted\n");
  return 1;
}
