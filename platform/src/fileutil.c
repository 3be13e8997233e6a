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

_Static_assert(sizeof(struct fileutil_fs_stat) == 36, "the record is 36 bytes");

static int is_dot(const char *name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

int fileutil_next_get(const char *dir, char *entry, uint32_t size, uint32_t flags)
{
    (void)flags;
    const size_t dlen = strlen(dir);
    /* The name after the one in the buffer; none yet when it is empty. */
    const char *after = NULL;
    if (entry[0] != '\0') {
        if (strncmp(entry, dir, dlen) != 0 || entry[dlen] != '/')
            return -1;
        after = entry + dlen + 1;
    }
    DIR *d = opendir(dir);
    if (d == NULL)
        return -1;
    /* A single pass keeps the smallest name greater than `after`. */
    char best[NAME_MAX + 1];
    int found = 0;
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (is_dot(e->d_name) || (after != NULL && strcmp(e->d_name, after) <= 0))
            continue;
        if (!found || strcmp(e->d_name, best) < 0) {
            snprintf(best, sizeof best, "%s", e->d_name);
            found = 1;
        }
    }
    closedir(d);
    if (!found)
        return 1;
    const int n = snprintf(entry, size, "%s/%s", dir, best);
    return n < 0 || (uint32_t)n >= size ? -1 : 0;
}

int fileutil_is_special_path(const char *path)
{
    const char *base = strrchr(path, '/');
    base = base != NULL ? base + 1 : path;
    struct stat st;
    if (is_dot(base) || lstat(path, &st) != 0)
        return 1;
    return !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode));
}

static uint32_t fail(uint32_t *word, int err, int in, int out, const char *tmp)
{
    *word = (uint32_t)err;
    if (in >= 0)
        close(in);
    if (out >= 0)
        close(out);
    if (tmp != NULL)
        unlink(tmp);
    return 1;
}

uint32_t fileutil_cp(const char *src, uint32_t *src_err, const char *dst_dir, uint32_t *dst_err,
                     uint32_t overwrite, uint32_t preserve, uint32_t mode)
{
    (void)overwrite;
    (void)preserve;
    (void)mode;
    *src_err = 0;
    *dst_err = 0;
    const char *base = strrchr(src, '/');
    base = base != NULL ? base + 1 : src;
    char dst[PATH_MAX], tmp[PATH_MAX];
    if (snprintf(dst, sizeof dst, "%s/%s", dst_dir, base) >= (int)sizeof dst ||
        snprintf(tmp, sizeof tmp, "%s/.%s.fileutil-%ld", dst_dir, base, (long)getpid()) >= (int)sizeof tmp)
        return fail(dst_err, ENAMETOOLONG, -1, -1, NULL);

    const int in = open(src, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0)
        return fail(src_err, errno, -1, -1, NULL);
    if (fstat(in, &st) != 0)
        return fail(src_err, errno, in, -1, NULL);
    if (!S_ISREG(st.st_mode))
        return fail(src_err, EINVAL, in, -1, NULL);
    const int out = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0)
        return fail(dst_err, errno, in, -1, NULL);
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(src_err, errno, in, out, tmp);
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return fail(dst_err, errno, in, out, tmp);
            done += w;
        }
    }
    if (fchmod(out, st.st_mode & 07777) != 0 || close(out) != 0)
        return fail(dst_err, errno, in, -1, tmp);
    close(in);
    if (rename(tmp, dst) != 0)
        return fail(dst_err, errno, -1, -1, tmp);
    return 0;
}

static int32_t cut(unsigned long long v)
{
    return v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

int fileutil_fs_stat_get(const char *path, void *out)
{
    struct fileutil_fs_stat rec;
    memset(&rec, 0, sizeof rec);
    struct statfs sf;
    int rc = statfs(path, &sf);
    if (rc == 0) {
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
