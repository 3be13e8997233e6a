/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* File utilities of the switch. */
#ifndef PLATFORM_FILEUTIL_H
#define PLATFORM_FILEUTIL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Walks the entries of `dir` (not its subdirectories), in ascending byte
 * order of their names, "." and ".." left out.  The position is the
 * caller's `entry` buffer: empty before the first call; each call that
 * returns 0 has written "<dir>/<name>" of the next entry into it.  Returns 1
 * after the last entry, -1 when the directory cannot be read or the path
 * does not fit in `size` bytes.  `flags` is reserved and must be 0.  A walk
 * reads the directory once, when it starts: it sees the entries as they
 * were then, and a whole walk costs one read, not one per entry. */
int fileutil_next_get(const char *dir, char *entry, uint32_t size, uint32_t flags);

/* 1 for an entry that is not configuration content: "." and "..", and
 * anything that is neither a regular file, a directory nor a symbolic link
 * (FIFOs, sockets, devices), or that cannot be queried; otherwise 0. */
int fileutil_is_special_path(const char *path);

/* Copies the regular file `src` into the directory `dst_dir` under its own
 * name, with its permission bits, replacing an existing file atomically.
 * Returns 0, or 1 with the failing side's error number in *src_err (reading
 * the source) or *dst_err (writing the destination); both words are set on
 * every call.  `overwrite`, `preserve` and `mode` are reserved. */
uint32_t fileutil_cp(const char *src, uint32_t *src_err, const char *dst_dir, uint32_t *dst_err, uint32_t overwrite,
                     uint32_t preserve, uint32_t mode);

/* File system statistics, 36 bytes, every field a signed 32-bit number
 * (larger counts are cut to INT32_MAX). */
struct fileutil_fs_stat {
  int32_t fs_type;    /* the file system's magic number */
  int32_t flags;      /* mount flags */
  int32_t block_size; /* bytes per block */
  int32_t total_blocks;
  int32_t free_blocks;
  int32_t avail_blocks; /* free blocks an ordinary user may use */
  int32_t total_files;
  int32_t free_files;
  int32_t name_max;
};

/* Fills `out` (a struct fileutil_fs_stat) for the file system holding
 * `path`.  0, or -1 with errno set; on failure the record is all zero. */
int fileutil_fs_stat_get(const char *path, void *out);

#ifdef __cplusplus
}
#endif

#endif
