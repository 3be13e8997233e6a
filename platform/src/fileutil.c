/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The file utilities, over plain POSIX calls. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "fileutil.h"

/* Provides directory walking, entry classification, atomic file copying and file system statistics
   on plain POSIX calls. A walk keeps one sorted listing in static state between calls; the
   caller's buffer holds the position, and the listing is used only while it agrees with that
   buffer. The copy writes a temporary file beside its destination and renames it into place, so a
   reader sees the old file or the complete new one. The classification and the statistics keep no
   state. */
_Static_assert(sizeof(struct fileutil_fs_stat) == 36, "the record is 36 bytes");

static int is_dot(const char *name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

/* The sorted names of the directory last walked, so that a walk costs one
 * read of the directory instead of one per entry.  A walk that starts
 * (empty entry) always reads the directory afresh; a call that continues
 * from the name the previous call returned takes the next cached name. */
static struct {
  char *dir;
  char **names;
  size_t count;
  /* Zero means no name has been returned from this listing yet, so no call can continue from it. */
  size_t next; /* index of the name after the one last returned */
} walk;

static void walk_reset(void) {
  for (size_t i = 0; i < walk.count; i++) free(walk.names[i]);
  free(walk.names);
  free(walk.dir);
  memset(&walk, 0, sizeof walk);
}

/* qsort passes pointers to the array's elements, hence the extra dereference. The order must stay
   that of strcmp, because the search in fileutil_next_get relies on it. */
static int by_name(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }

static int walk_read(const char *dir) {
  walk_reset();
  DIR *d = opendir(dir);
  if (d == NULL) return -1;
  size_t cap = 0;
  struct dirent *e;
  int ok = (walk.dir = strdup(dir)) != NULL;
  while (ok && (e = readdir(d)) != NULL) {
    if (is_dot(e->d_name)) continue;
    if (walk.count == cap) {
      /* The capacity goes 64, 128, 256 and so on; a failed realloc leaves the old array in place
         for walk_reset to free. */
      cap = cap ? 2 * cap : 64;
      char **grown = realloc(walk.names, cap * sizeof *grown);
      if (grown == NULL) {
        ok = 0;
        break;
      }
      walk.names = grown;
    }
    if ((walk.names[walk.count] = strdup(e->d_name)) == NULL)
      ok = 0;
    else
      walk.count++;
  }
  closedir(d);
  if (!ok) {
    walk_reset();
    /* Set after the cleanup, which could itself change errno. */
    errno = ENOMEM;
    return -1;
  }
  /* An empty directory has no array to sort. */
  if (walk.count > 1) qsort(walk.names, walk.count, sizeof *walk.names, by_name);
  return 0;
}

int fileutil_next_get(const char *dir, char *entry, uint32_t size, uint32_t flags) {
  (void)flags;
  const size_t dlen = strlen(dir);
  /* The name after the one in the buffer; none yet when it is empty. */
  const char *after = NULL;
  if (entry[0] != '\0') {
    /* A position from another directory is refused. With dir "/a/b", the entry "/a/b/c" gives the
       name "c". */
    if (strncmp(entry, dir, dlen) != 0 || entry[dlen] != '/') return -1;
    after = entry + dlen + 1;
  }
  /* The listing is reused only if it is of this directory and its last returned name is the one in
     the buffer. Walks that alternate between directories therefore still advance correctly, at the
     cost of a fresh read per switch. */
  const int continues = after != NULL && walk.dir != NULL && strcmp(walk.dir, dir) == 0 && walk.next > 0 &&
                        walk.next <= walk.count && strcmp(walk.names[walk.next - 1], after) == 0;
  if (!continues) {
    if (walk_read(dir) != 0) return -1;
    /* The first name greater than `after`. */
    size_t lo = 0, hi = walk.count;
    /* With names b, d, f and after "c", the search ends at index 1 and returns d, so a walk goes
       on even when the name it stopped at has been deleted. An empty buffer skips the loop and
       starts at 0. */
    while (after != NULL && lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (strcmp(walk.names[mid], after) <= 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    walk.next = lo;
  }
  if (walk.next >= walk.count) return 1;
  const char *best = walk.names[walk.next++];
  const int n = snprintf(entry, size, "%s/%s", dir, best);
  return n < 0 || (uint32_t)n >= size ? -1 : 0;
}

int fileutil_is_special_path(const char *path) {
  const char *base = strrchr(path, '/');
  base = base != NULL ? base + 1 : path;
  struct stat st;
  /* lstat judges a symbolic link itself, so a dangling link still counts as content. */
  if (is_dot(base) || lstat(path, &st) != 0) return 1;
  return !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode));
}

/* Callers pass errno as an argument, so it is captured before close or unlink can overwrite it. A
   descriptor of -1 or a NULL tmp means there is nothing to release. */
static uint32_t fail(uint32_t *word, int err, int in, int out, const char *tmp) {
  *word = (uint32_t)err;
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  if (tmp != NULL) unlink(tmp);
  return 1;
}

uint32_t fileutil_cp(const char *src, uint32_t *src_err, const char *dst_dir, uint32_t *dst_err, uint32_t overwrite,
                     uint32_t preserve, uint32_t mode) {
  (void)overwrite;
  (void)preserve;
  (void)mode;
  *src_err = 0;
  *dst_err = 0;
  const char *base = strrchr(src, '/');
  base = base != NULL ? base + 1 : src;
  char dst[PATH_MAX], tmp[PATH_MAX];
  /* The temporary name lies in the destination directory because rename cannot cross file systems.
     Process 123 copying "x" uses ".x.fileutil-123". */
  if (snprintf(dst, sizeof dst, "%s/%s", dst_dir, base) >= (int)sizeof dst ||
      snprintf(tmp, sizeof tmp, "%s/.%s.fileutil-%ld", dst_dir, base, (long)getpid()) >= (int)sizeof tmp)
    return fail(dst_err, ENAMETOOLONG, -1, -1, NULL);

  const int in = open(src, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (in < 0) return fail(src_err, errno, -1, -1, NULL);
  if (fstat(in, &st) != 0) return fail(src_err, errno, in, -1, NULL);
  if (!S_ISREG(st.st_mode)) return fail(src_err, EINVAL, in, -1, NULL);
  const int out = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  /* No tmp is passed here: with O_EXCL the open fails on an existing file, which this call did not
     create and must not remove. */
  if (out < 0) return fail(dst_err, errno, in, -1, NULL);
  char buf[65536];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(src_err, errno, in, out, tmp);
    if (n == 0) break;
    /* write may accept fewer bytes than asked, so the rest is offered again from done. */
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, (size_t)(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail(dst_err, errno, in, out, tmp);
      done += w;
    }
  }
  /* The umask may have cleared bits of the mode given to open; fchmod puts them back before the
     file becomes visible. */
  if (fchmod(out, st.st_mode & 07777) != 0 || close(out) != 0) return fail(dst_err, errno, in, -1, tmp);
  close(in);
  if (rename(tmp, dst) != 0) return fail(dst_err, errno, -1, -1, tmp);
  return 0;
}

/* 3000000000 becomes 2147483647 instead of turning negative. */
static int32_t cut(unsigned long long v) { return v > INT32_MAX ? INT32_MAX : (int32_t)v; }

int fileutil_fs_stat_get(const char *path, void *out) {
  struct fileutil_fs_stat rec;
  memset(&rec, 0, sizeof rec);
  struct statfs sf;
  int rc = statfs(path, &sf);
  if (rc == 0) {
    /* Cast, not cut: a magic number above INT32_MAX must keep its 32 bits to stay recognisable,
       even if it reads as negative. */
    rec.fs_type = (int32_t)sf.f_type;
    rec.flags = cut((unsigned long long)sf.f_flags);
    rec.block_size = cut((unsigned long long)sf.f_bsize);
    rec.total_blocks = cut(sf.f_blocks);
    rec.free_blocks = cut(sf.f_bfree);
    rec.avail_blocks = cut(sf.f_bavail);
    rec.total_files = cut(sf.f_files);
    rec.free_files = cut(sf.f_ffree);
    rec.name_max = cut((unsigned long long)sf.f_namelen);
  }
  memcpy(out, &rec, sizeof rec);
  return rc == 0 ? 0 : -1;
}
