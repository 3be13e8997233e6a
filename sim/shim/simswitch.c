/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Preloaded into every process of the simulated switch.
 *
 * /dev/cmos: a descriptor opened on that path talks to an emulation of the
 * switch's CMOS driver instead of the (empty) file.  A transfer moves one
 * record of 132 bytes: a native uint32 type (0..255) followed by the value.
 * read(fd, rec, n) fills rec[4..4+n) from the memory of that type, write
 * stores rec[4..4+n); n is clamped to 128.  The memory is /sim/cmos, the
 * value of type t at offset 128*t.  /sim/cmos-fault is read at every
 * transfer: empty or absent (no fault), "read" or "write" (that transfer
 * fails with EIO) or "short-read K" (a read delivers at most K bytes).
 *
 * Every open of the device and every transfer (before any fault applies)
 * appends a line to /sim/cmos.log: "open", "read TYPE COUNT" or
 * "write TYPE COUNT", COUNT being the count the caller passed.
 *
 * sysconf: while /sim/phys-pages exists, _SC_PHYS_PAGES answers the number
 * it holds and _SC_PAGESIZE answers 4096.
 *
 * Power cuts: at a command, a flush or a change to a slot's entries
 * (--kill-at, --kill-at-flush, --kill-at-change); flushes traced and kept
 * (--trace-flushes, --keep-flushed).
 *
 * Everything else goes to the next definition (libc, or a sanitizer's
 * interceptor).  No allocation, errno kept on success, a fixed table of
 * tracked descriptors updated with atomics.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#define EXPORT __attribute__((visibility("default")))

#define CMOS_DEVICE "/dev/cmos"
#define CMOS_MEMORY "/sim/cmos"
#define CMOS_FAULT "/sim/cmos-fault"
#define CMOS_LOG "/sim/cmos.log"
#define PHYS_PAGES "/sim/phys-pages"
#define CMOS_TYPES 256
#define CMOS_VALUE 128

/* The next definition of each intercepted function, found on first use. */
#define NEXT(name) ((__typeof__(&name))next_fn(&next_##name, #name))
static void *next_fn(void **slot, const char *name) {
  void *fn = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (!fn) {
    fn = dlsym(RTLD_NEXT, name);
    __atomic_store_n(slot, fn, __ATOMIC_RELEASE);
  }
  return fn;
}

static void *next_open, *next_open64, *next_openat, *next_openat64;
static void *next___open_2, *next___open64_2, *next___openat_2, *next___openat64_2;
static void *next_read, *next___read_chk, *next_write, *next_close, *next_sysconf;

int open64(const char *path, int flags, ...);
int openat64(int dirfd, const char *path, int flags, ...);
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int dirfd, const char *path, int flags);
int __openat64_2(int dirfd, const char *path, int flags);
ssize_t __read_chk(int fd, void *buf, size_t n, size_t buflen);

/* Open descriptors on the device.  A slot holds fd + 1 (0 = free), with
 * the inode it was opened on, so that a descriptor number reused behind
 * our back (dup2, fclose of an fdopen stream) is not mistaken for it. */
#define TRACKED 16
static struct {
  int fd1;
  int accmode;
  dev_t dev;
  ino64_t ino;
} tracked[TRACKED];
static int tracked_count;

static int find_tracked(int fd) {
  if (fd < 0 || __atomic_load_n(&tracked_count, __ATOMIC_ACQUIRE) == 0) return -1;
  for (int i = 0; i < TRACKED; i++)
    if (__atomic_load_n(&tracked[i].fd1, __ATOMIC_ACQUIRE) == fd + 1) return i;
  return -1;
}

static void untrack(int i) {
  if (__atomic_exchange_n(&tracked[i].fd1, 0, __ATOMIC_ACQ_REL) != 0)
    __atomic_sub_fetch(&tracked_count, 1, __ATOMIC_ACQ_REL);
}

static void log_device(const char *op, uint32_t type, size_t n, int with_args);

static int after_open(int fd, const char *path, int flags) {
  if (fd < 0 || !path || strcmp(path, CMOS_DEVICE) != 0) return fd;
  int saved = errno;
  log_device("open", 0, 0, 0);
  struct stat64 st;
  if (fstat64(fd, &st) == 0) {
    int old = find_tracked(fd);
    if (old >= 0) untrack(old);
    for (int i = 0; i < TRACKED; i++) {
      int expected = 0;
      /* Claim with a value no descriptor has, fill in, then publish. */
      if (__atomic_compare_exchange_n(&tracked[i].fd1, &expected, -1, 0, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
        tracked[i].accmode = flags & O_ACCMODE;
        tracked[i].dev = st.st_dev;
        tracked[i].ino = st.st_ino;
        __atomic_add_fetch(&tracked_count, 1, __ATOMIC_ACQ_REL);
        __atomic_store_n(&tracked[i].fd1, fd + 1, __ATOMIC_RELEASE);
        break;
      }
    }
  }
  errno = saved;
  return fd;
}

/* The tracked slot of fd if it still refers to the inode it was opened on. */
static int device_slot(int fd) {
  int i = find_tracked(fd);
  if (i < 0) return -1;
  int saved = errno;
  struct stat64 st;
  int same = fstat64(fd, &st) == 0 && st.st_dev == tracked[i].dev && st.st_ino == tracked[i].ino;
  errno = saved;
  if (!same) {
    untrack(i);
    return -1;
  }
  return i;
}

static int open_internal(const char *path, int flags) { return NEXT(open)(path, flags | O_CLOEXEC, 0644); }

/* Reads a small file whole into buf (NUL-terminated); -1 if it is absent. */
static int slurp(const char *path, char *buf, size_t size) {
  int fd = open_internal(path, O_RDONLY);
  if (fd < 0) return -1;
  size_t len = 0;
  while (len + 1 < size) {
    ssize_t got = NEXT(read)(fd, buf + len, size - 1 - len);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    len += (size_t)got;
  }
  NEXT(close)(fd);
  buf[len] = '\0';
  return (int)len;
}

static int parse_count(const char *s, unsigned long long *out) {
  unsigned long long v = 0;
  while (*s == ' ' || *s == '\t') s++;
  if (*s < '0' || *s > '9') return 0;
  for (; *s >= '0' && *s <= '9'; s++) v = v * 10 + (unsigned)(*s - '0');
  while (*s == ' ' || *s == '\t' || *s == '\n') s++;
  *out = v;
  return *s == '\0';
}

enum fault { FAULT_NONE, FAULT_READ, FAULT_WRITE, FAULT_SHORT };

static enum fault current_fault(size_t *short_count) {
  char text[64];
  int len = slurp(CMOS_FAULT, text, sizeof text);
  while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == ' ')) text[--len] = '\0';
  if (len <= 0) return FAULT_NONE;
  if (strcmp(text, "read") == 0) return FAULT_READ;
  if (strcmp(text, "write") == 0) return FAULT_WRITE;
  unsigned long long k;
  if (strncmp(text, "short-read ", 11) == 0 && parse_count(text + 11, &k)) {
    *short_count = k > CMOS_VALUE ? CMOS_VALUE : (size_t)k;
    return FAULT_SHORT;
  }
  return FAULT_NONE;
}

/* Appends one line to the device's transfer log. */
static void log_device(const char *op, uint32_t type, size_t n, int with_args) {
  char line[64];
  int len =
      with_args ? snprintf(line, sizeof line, "%s %u %zu\n", op, type, n) : snprintf(line, sizeof line, "%s\n", op);
  int fd = NEXT(open)(CMOS_LOG, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (NEXT(write)(fd, line, (size_t)len) < 0) {
    /* the log is a test aid; a failed append changes nothing */
  }
  NEXT(close)(fd);
}

static ssize_t fail(int err) {
  errno = err;
  return -1;
}

static ssize_t cmos_transfer(int slot, void *buf, size_t n, int writing) {
  int accmode = tracked[slot].accmode;
  if (writing ? accmode == O_RDONLY : accmode == O_WRONLY) return fail(EBADF);
  if (n == 0) return 0;
  int saved = errno;
  uint32_t type;
  memcpy(&type, buf, sizeof type);
  log_device(writing ? "write" : "read", type, n, 1);
  errno = saved;
  if (n > CMOS_VALUE) n = CMOS_VALUE;
  if (type >= CMOS_TYPES) return fail(EINVAL);

  size_t short_count = 0;
  enum fault fault = current_fault(&short_count);
  if (fault == (writing ? FAULT_WRITE : FAULT_READ)) return fail(EIO);
  if (!writing && fault == FAULT_SHORT && short_count < n) n = short_count;

  unsigned char *value = (unsigned char *)buf + 4;
  off_t offset = (off_t)type * CMOS_VALUE; /* at most 32640: fits every off_t */
  int mem = open_internal(CMOS_MEMORY, writing ? O_WRONLY | O_CREAT : O_RDONLY);
  if (mem < 0) return fail(EIO);
  size_t done = 0;
  while (done < n) {
    ssize_t r = writing ? pwrite(mem, value + done, n - done, offset + (off_t)done)
                        : pread(mem, value + done, n - done, offset + (off_t)done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      NEXT(close)(mem);
      return fail(EIO);
    }
    if (r == 0) break;
    done += (size_t)r;
  }
  NEXT(close)(mem);
  if (!writing) memset(value + done, 0, n - done); /* memory past the end of the file reads as zero */
  errno = saved;
  return (ssize_t)n;
}

static void change_point(const char *call, int dirfd, const char *path, int creating);

/* An open that creates or truncates changes the slot it lies on. */
static void open_point(int dirfd, const char *path, int flags) {
  if (flags & (O_CREAT | O_TRUNC)) change_point("open", dirfd, path, (flags & O_CREAT) != 0);
}

static int mode_arg(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, int) : 0;
}

EXPORT int open(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = mode_arg(flags, ap);
  va_end(ap);
  open_point(AT_FDCWD, path, flags);
  return after_open(NEXT(open)(path, flags, mode), path, flags);
}

EXPORT int open64(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = mode_arg(flags, ap);
  va_end(ap);
  open_point(AT_FDCWD, path, flags);
  return after_open(NEXT(open64)(path, flags, mode), path, flags);
}

EXPORT int openat(int dirfd, const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = mode_arg(flags, ap);
  va_end(ap);
  open_point(dirfd, path, flags);
  return after_open(NEXT(openat)(dirfd, path, flags, mode), path, flags);
}

EXPORT int openat64(int dirfd, const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = mode_arg(flags, ap);
  va_end(ap);
  open_point(dirfd, path, flags);
  return after_open(NEXT(openat64)(dirfd, path, flags, mode), path, flags);
}

EXPORT int __open_2(const char *path, int flags) {
  open_point(AT_FDCWD, path, flags);
  return after_open(NEXT(__open_2)(path, flags), path, flags);
}

EXPORT int __open64_2(const char *path, int flags) {
  open_point(AT_FDCWD, path, flags);
  return after_open(NEXT(__open64_2)(path, flags), path, flags);
}

EXPORT int __openat_2(int dirfd, const char *path, int flags) {
  open_point(dirfd, path, flags);
  return after_open(NEXT(__openat_2)(dirfd, path, flags), path, flags);
}

EXPORT int __openat64_2(int dirfd, const char *path, int flags) {
  open_point(dirfd, path, flags);
  return after_open(NEXT(__openat64_2)(dirfd, path, flags), path, flags);
}

EXPORT ssize_t read(int fd, void *buf, size_t n) {
  int slot = device_slot(fd);
  if (slot >= 0) return cmos_transfer(slot, buf, n, 0);
  return NEXT(read)(fd, buf, n);
}

EXPORT ssize_t __read_chk(int fd, void *buf, size_t n, size_t buflen) {
  int slot = device_slot(fd);
  if (slot >= 0) return cmos_transfer(slot, buf, n < buflen ? n : buflen, 0);
  return NEXT(__read_chk)(fd, buf, n, buflen);
}

EXPORT ssize_t write(int fd, const void *buf, size_t n) {
  int slot = device_slot(fd);
  if (slot >= 0) return cmos_transfer(slot, (void *)buf, n, 1);
  return NEXT(write)(fd, buf, n);
}

EXPORT int close(int fd) {
  int slot = find_tracked(fd);
  if (slot >= 0) untrack(slot);
  return NEXT(close)(fd);
}

EXPORT long sysconf(int name) {
  if (name == _SC_PHYS_PAGES || name == _SC_PAGESIZE) {
    int saved = errno;
    char text[32];
    unsigned long long pages;
    int have = slurp(PHYS_PAGES, text, sizeof text) >= 0 && parse_count(text, &pages);
    errno = saved;
    if (have) {
      if (name == _SC_PAGESIZE) return 4096;
      return pages > (unsigned long long)LONG_MAX ? LONG_MAX : (long)pages;
    }
  }
  return NEXT(sysconf)(name);
}

/* --kill-at N: the process that starts commands (posix_spawn, system) is
 * killed when it starts the N-th, before that command runs, as a power
 * loss would stop it.  The count is the process's own; SIM_KILL_AT in the
 * environment holds N. */
static void *next_posix_spawn, *next_posix_spawnp, *next_system;
static int spawn_count;

static void note_command(unsigned long long count, const char *const argv[]);

static void count_command(const char *const argv[]) {
  const char *at = getenv("SIM_KILL_AT");
  unsigned long long n;
  if (at == NULL || !parse_count(at, &n)) return;
  unsigned long long count = (unsigned long long)__atomic_add_fetch(&spawn_count, 1, __ATOMIC_ACQ_REL);
  note_command(count, argv);
  if (count == n) kill(getpid(), SIGKILL);
}

/* --fail TOOL=CODE@N counts the tool's runs where the library starts
 * them, in the order it starts them: runs started side by side would
 * otherwise count themselves in whatever order they got going.  The run's
 * number reaches the stand-in (sim/tools/failing-tool) as SIM_FAIL_RUN in
 * a copy of the environment; NULL when the tool is not wrapped. */
static int has_library(void);

static char **with_fail_run(const char *file, char *const envp[]) {
  const char *name = strrchr(file, '/');
  name = name != NULL ? name + 1 : file;
  char rule[PATH_MAX], count_path[PATH_MAX];
  if (snprintf(rule, sizeof rule, "/sim/fail/%s", name) >= (int)sizeof rule || strchr(name, '.') != NULL ||
      access(rule, F_OK) != 0 || !has_library())
    return NULL;
  snprintf(count_path, sizeof count_path, "/sim/fail/%s.count", name);
  int fd = open(count_path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return NULL;
  flock(fd, LOCK_EX);
  char text[32] = "";
  ssize_t got = pread(fd, text, sizeof text - 1, 0);
  unsigned long long runs = 0;
  if (got > 0) {
    text[got] = '\0';
    text[strcspn(text, "\n")] = '\0';
    if (!parse_count(text, &runs)) runs = 0;
  }
  runs++;
  int len = snprintf(text, sizeof text, "%llu\n", runs);
  if (ftruncate(fd, 0) != 0 || pwrite(fd, text, (size_t)len, 0) != len) runs = 0;
  close(fd);
  if (runs == 0) return NULL;
  size_t n = 0;
  while (envp != NULL && envp[n] != NULL) n++;
  char **env = malloc((n + 2) * sizeof *env);
  char *var = malloc(48);
  if (env == NULL || var == NULL) {
    free(env);
    free(var);
    return NULL;
  }
  size_t k = 0;
  for (size_t i = 0; i < n; i++)
    if (strncmp(envp[i], "SIM_FAIL_RUN=", 13) != 0) env[k++] = envp[i];
  snprintf(var, 48, "SIM_FAIL_RUN=%llu", runs);
  env[k++] = var;
  env[k] = NULL;
  return env;
}

static void free_env(char **env) {
  if (env == NULL) return;
  for (size_t i = 0; env[i] != NULL; i++)
    if (strncmp(env[i], "SIM_FAIL_RUN=", 13) == 0) free(env[i]);
  free(env);
}

EXPORT int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                       const posix_spawnattr_t *attr, char *const argv[], char *const envp[]) {
  count_command((const char *const *)argv);
  char **env = with_fail_run(path, envp);
  int rc = NEXT(posix_spawn)(pid, path, actions, attr, argv, env != NULL ? env : envp);
  free_env(env);
  return rc;
}

EXPORT int posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                        const posix_spawnattr_t *attr, char *const argv[], char *const envp[]) {
  count_command((const char *const *)argv);
  char **env = with_fail_run(file, envp);
  int rc = NEXT(posix_spawnp)(pid, file, actions, attr, argv, env != NULL ? env : envp);
  free_env(env);
  return rc;
}

EXPORT int system(const char *line) {
  const char *const argv[] = {"sh", "-c", line, NULL};
  if (line != NULL) count_command(argv);
  return NEXT(system)(line);
}

/* --trace-flushes: while /sim/trace-flushes exists, a process that has the
 * startup-config library loaded records in /sim/calls.log every flush it
 * makes ("sync", "syncfs PATH", "fsync PATH", "fdatasync PATH") and every
 * change of file times ("utime PATH MTIME"), PATH being the file's own. */
#define TRACE_FLUSHES "/sim/trace-flushes"
#define CALLS_LOG "/sim/calls.log"
static void *next_sync, *next_syncfs, *next_fsync, *next_fdatasync, *next_utime, *next_utimes, *next_utimensat;

/* With --kill-at, a process with the library appends to /sim/commands.log
 * a line "N ARG..." for each command it counts, the one it is killed at
 * included: a run that is never killed tells how many it starts. */
#define COMMANDS_LOG "/sim/commands.log"
static int has_library(void);

static void note_command(unsigned long long count, const char *const argv[]) {
  int saved = errno;
  if (!has_library()) {
    errno = saved;
    return;
  }
  char line[1024];
  size_t len = (size_t)snprintf(line, sizeof line, "%llu", count);
  for (int i = 0; argv != NULL && argv[i] != NULL && len < sizeof line - 2; i++)
    len += (size_t)snprintf(line + len, sizeof line - 1 - len, " %s", argv[i]);
  if (len > sizeof line - 2) len = sizeof line - 2;
  for (size_t i = 0; i < len; i++)
    if (line[i] == '\n') line[i] = ' ';
  line[len++] = '\n';
  int fd = NEXT(open)(COMMANDS_LOG, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    if (NEXT(write)(fd, line, len) < 0) {
      /* a test aid; nothing to do */
    }
    NEXT(close)(fd);
  }
  errno = saved;
}

/* Whether this process has the startup-config library loaded. */
static int has_library(void) {
  static int answer = -1;
  if (answer < 0) answer = dlsym(RTLD_DEFAULT, "startcfg_stamp") != NULL;
  return answer;
}

static int tracing(void) { return has_library() && access(TRACE_FLUSHES, F_OK) == 0; }

static void trace(const char *what, const char *path, long long mtime, int with_time) {
  int saved = errno;
  if (!tracing()) {
    errno = saved;
    return;
  }
  char line[PATH_MAX + 64];
  int len = with_time ? snprintf(line, sizeof line, "%s %s %lld\n", what, path ? path : "", mtime)
            : path    ? snprintf(line, sizeof line, "%s %s\n", what, path)
                      : snprintf(line, sizeof line, "%s\n", what);
  if (len > (int)sizeof line - 1) len = (int)sizeof line - 1;
  int fd = NEXT(open)(CALLS_LOG, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    if (NEXT(write)(fd, line, (size_t)len) < 0) {
      /* a test aid; nothing to do */
    }
    NEXT(close)(fd);
  }
  errno = saved;
}

static void trace_fd(const char *what, int fd) {
  if (!tracing()) return;
  int saved = errno;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  path[n > 0 ? n : 0] = '\0';
  errno = saved;
  trace(what, path, 0, 0);
}

static void count_flush(void);
static void keep_flushed(int fd);

EXPORT void sync(void) {
  count_flush();
  trace("sync", NULL, 0, 0);
  NEXT(sync)();
  keep_flushed(-1);
}

EXPORT int syncfs(int fd) {
  count_flush();
  trace_fd("syncfs", fd);
  int r = NEXT(syncfs)(fd);
  if (r == 0) keep_flushed(fd);
  return r;
}

EXPORT int fsync(int fd) {
  count_flush();
  trace_fd("fsync", fd);
  int r = NEXT(fsync)(fd);
  if (r == 0) keep_flushed(fd);
  return r;
}

EXPORT int fdatasync(int fd) {
  count_flush();
  trace_fd("fdatasync", fd);
  int r = NEXT(fdatasync)(fd);
  if (r == 0) keep_flushed(fd);
  return r;
}

/* SIM_DAMAGE_AT_STAMP=FILE, set by a test in its own process: the first
 * time after that the process (with the library) sets the times of a
 * slot's VDC-1 label (a stamp, once a save has written and flushed the
 * slot), FILE is damaged first: 8 bytes in its middle overwritten, as
 * flash that did not keep what it was given would show. */
static int stamp_damaged;

static void damage_at_stamp(const char *path) {
  const char *file = getenv("SIM_DAMAGE_AT_STAMP");
  static const char label[] = "/cfglabel.sysmgr";
  size_t n = path == NULL ? 0 : strlen(path);
  if (file == NULL || stamp_damaged || n != sizeof "/mnt/cfg/0" - 1 + sizeof label - 1 ||
      strncmp(path, "/mnt/cfg/", 9) != 0 || strcmp(path + n - (sizeof label - 1), label) != 0 || !has_library())
    return;
  stamp_damaged = 1;
  int fd = NEXT(openat)(AT_FDCWD, file, O_WRONLY | O_CLOEXEC, 0);
  struct stat st;
  if (fd < 0) return;
  if (fstat(fd, &st) == 0 && st.st_size >= 16) {
    static const char ff[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    if (pwrite(fd, ff, sizeof ff, st.st_size / 2) != (ssize_t)sizeof ff) stamp_damaged = 2;
  }
  close(fd);
}

EXPORT int utime(const char *path, const struct utimbuf *times) {
  damage_at_stamp(path);
  change_point("utime", AT_FDCWD, path, 0);
  int r = NEXT(utime)(path, times);
  if (r == 0) trace("utime", path, times ? (long long)times->modtime : (long long)time(NULL), 1);
  return r;
}

EXPORT int utimes(const char *path, const struct timeval times[2]) {
  change_point("utime", AT_FDCWD, path, 0);
  int r = NEXT(utimes)(path, times);
  if (r == 0) trace("utime", path, times ? (long long)times[1].tv_sec : (long long)time(NULL), 1);
  return r;
}

EXPORT int utimensat(int dirfd, const char *path, const struct timespec times[2], int flags) {
  change_point("utime", dirfd, path, 0);
  int r = NEXT(utimensat)(dirfd, path, times, flags);
  const char *name = path; /* futimens passes none, whatever the prototype says */
  if (r == 0 && name != NULL) trace("utime", name, times ? (long long)times[1].tv_sec : (long long)time(NULL), 1);
  return r;
}

/* --kill-at-flush N: a process with the library is killed (SIGKILL) at its
 * N-th flush (sync, syncfs, fsync, fdatasync), before the flush takes
 * effect, as a power loss would stop it.  SIM_KILL_AT_FLUSH holds N. */
static int flush_count;

static void count_flush(void) {
  const char *at = getenv("SIM_KILL_AT_FLUSH");
  unsigned long long n;
  if (at == NULL || !parse_count(at, &n) || !has_library()) return;
  if ((unsigned long long)__atomic_add_fetch(&flush_count, 1, __ATOMIC_ACQ_REL) == n) kill(getpid(), SIGKILL);
}

/* --keep-flushed: while /sim/keep-flushed exists, /sim/flushed/S holds slot
 * S's tree (/mnt/cfg/S) as it stood at its last flush by a process with the
 * library: sync() flushes both slots; syncfs, fsync or fdatasync of a
 * descriptor flushes each slot whose file system holds it, the whole slot
 * (a finer model is not needed).  The copy keeps modes, times and symbolic
 * links; it is built beside the old one and exchanged with it, so that a
 * reader never sees half of one.  Directories are read with getdents64 into
 * buffers on the stack: still no allocation. */
#define KEEP_FLUSHED "/sim/keep-flushed"
#define FLUSHED_DIR "/sim/flushed"
#define SLOTS 2

struct raw_dirent {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

static int is_dot(const char *name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

static void *next_unlinkat, *next_mkdirat, *next_symlinkat;

static int open_dir(int parent, const char *name) {
  return NEXT(openat)(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

static void remove_tree(int parent, const char *name) {
  if (NEXT(unlinkat)(parent, name, 0) == 0 || errno != EISDIR) return;
  int fd = open_dir(parent, name);
  if (fd < 0) return;
  /* Each batch is removed whole, then the directory is read again from
   * its start; a batch that removes nothing ends it. */
  for (;;) {
    char buf[2048];
    long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
    int removed = 0;
    for (long off = 0; off < n;) {
      struct raw_dirent *e = (struct raw_dirent *)(buf + off);
      off += e->d_reclen;
      if (is_dot(e->d_name)) continue;
      remove_tree(fd, e->d_name);
      removed = 1;
    }
    if (!removed || lseek(fd, 0, SEEK_SET) != 0) break;
  }
  NEXT(close)(fd);
  NEXT(unlinkat)(parent, name, AT_REMOVEDIR);
}

static void copy_data(int from, int to) {
  char buf[16384];
  for (;;) {
    ssize_t got = NEXT(read)(from, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = NEXT(write)(to, buf + done, (size_t)(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return;
      done += put;
    }
  }
}

static void copy_tree(int sparent, const char *sname, int dparent, const char *dname) {
  struct stat64 st;
  if (fstatat64(sparent, sname, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (S_ISDIR(st.st_mode)) {
    if (NEXT(mkdirat)(dparent, dname, 0700) != 0) return;
    int from = open_dir(sparent, sname), to = open_dir(dparent, dname);
    if (from >= 0 && to >= 0) {
      char buf[2048];
      long n;
      while ((n = syscall(SYS_getdents64, from, buf, sizeof buf)) > 0) {
        for (long off = 0; off < n;) {
          struct raw_dirent *e = (struct raw_dirent *)(buf + off);
          off += e->d_reclen;
          if (!is_dot(e->d_name)) copy_tree(from, e->d_name, to, e->d_name);
        }
      }
      fchmod(to, st.st_mode & 07777);
      futimens(to, times);
    }
    if (from >= 0) NEXT(close)(from);
    if (to >= 0) NEXT(close)(to);
  } else if (S_ISREG(st.st_mode)) {
    int from = NEXT(openat)(sparent, sname, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0) return;
    int to = NEXT(openat)(dparent, dname, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to >= 0) {
      copy_data(from, to);
      fchmod(to, st.st_mode & 07777);
      futimens(to, times);
      NEXT(close)(to);
    }
    NEXT(close)(from);
  } else if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    ssize_t len = readlinkat(sparent, sname, target, sizeof target - 1);
    if (len < 0) return;
    target[len] = '\0';
    if (NEXT(symlinkat)(target, dparent, dname) == 0) NEXT(utimensat)(dparent, dname, times, AT_SYMLINK_NOFOLLOW);
  } else if (mknodat(dparent, dname, st.st_mode, st.st_rdev) == 0) {
    NEXT(utimensat)(dparent, dname, times, AT_SYMLINK_NOFOLLOW);
  }
}

/* /sim/flushed/S becomes a copy of the slot's tree as it is now. */
static void snapshot_slot(int slot) {
  char root[32], fresh[64], name[16];
  snprintf(root, sizeof root, "/mnt/cfg/%d", slot);
  snprintf(name, sizeof name, "%d", slot);
  snprintf(fresh, sizeof fresh, ".%d.%ld", slot, (long)getpid());
  int dir = open_dir(AT_FDCWD, FLUSHED_DIR);
  if (dir < 0) return;
  remove_tree(dir, fresh);
  copy_tree(AT_FDCWD, root, dir, fresh);
  if (renameat2(dir, fresh, dir, name, RENAME_EXCHANGE) != 0) renameat(dir, fresh, dir, name);
  remove_tree(dir, fresh);
  NEXT(close)(dir);
}

/* After a flush of fd (every slot for fd < 0). */
static void keep_flushed(int fd) {
  int saved = errno;
  if (!has_library() || access(KEEP_FLUSHED, F_OK) != 0) {
    errno = saved;
    return;
  }
  struct stat64 of;
  if (fd < 0 || fstat64(fd, &of) == 0) {
    for (int s = 0; s < SLOTS; s++) {
      char root[32];
      struct stat64 rs;
      snprintf(root, sizeof root, "/mnt/cfg/%d", s);
      if (stat64(root, &rs) == 0 && (fd < 0 || rs.st_dev == of.st_dev)) snapshot_slot(s);
    }
  }
  errno = saved;
}

/* --kill-at-change N: a power cut at the N-th change to a slot's entries
 * (one created, removed, renamed or linked, a file opened to be created or
 * truncated, times set) made by the process with the library or by any
 * process it started (a tool half-way through its work), before the change
 * takes effect: that process and the one with the library are killed
 * (SIGKILL).  SIM_KILL_AT_CHANGE holds N; the process with the library
 * passes its pid on in SIM_CHANGE_OWNER.  The count spans processes
 * (/sim/changes.count); each change counted is listed in /sim/changes.log
 * as "N CALL PATH", so a run that is never killed tells how many it makes.
 * A slot is told by its device, so a slot that is not a partition of its
 * own (--unmounted) counts the root's changes too. */
#define CHANGES_COUNT "/sim/changes.count"
#define CHANGES_LOG "/sim/changes.log"
static void *next_unlink, *next_rmdir, *next_mkdir, *next_rename, *next_renameat, *next_renameat2, *next_link,
    *next_linkat, *next_symlink, *next_creat, *next_creat64;
int creat64(const char *path, mode_t mode);

__attribute__((constructor)) static void change_owner(void) {
  char pid[32];
  if (getenv("SIM_KILL_AT_CHANGE") == NULL || !has_library()) return;
  snprintf(pid, sizeof pid, "%ld", (long)getpid());
  setenv("SIM_CHANGE_OWNER", pid, 1);
}

static int on_slot_device(dev_t dev) {
  for (int s = 0; s < SLOTS; s++) {
    char root[32];
    struct stat64 rs;
    snprintf(root, sizeof root, "/mnt/cfg/%d", s);
    if (stat64(root, &rs) == 0 && rs.st_dev == dev) return 1;
  }
  return 0;
}

/* The entry, or for one being created its directory, lies on a slot. */
static int on_slot(int dirfd, const char *path, int creating) {
  struct stat64 st;
  if (!creating) return fstatat64(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && on_slot_device(st.st_dev);
  char parent[PATH_MAX];
  const char *slash = strrchr(path, '/');
  size_t len = slash == NULL ? 0 : slash == path ? 1 : (size_t)(slash - path);
  if (len >= sizeof parent) return 0;
  if (len == 0) {
    strcpy(parent, ".");
  } else {
    memcpy(parent, path, len);
    parent[len] = '\0';
  }
  return fstatat64(dirfd, parent, &st, 0) == 0 && on_slot_device(st.st_dev);
}

/* PATH as an absolute path, for the list. */
static void full_path(int dirfd, const char *path, char *out, size_t size) {
  char base[PATH_MAX] = "";
  if (path[0] != '/') {
    if (dirfd == AT_FDCWD) {
      if (getcwd(base, sizeof base) == NULL) base[0] = '\0';
    } else {
      char link[64];
      snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
      ssize_t n = readlink(link, base, sizeof base - 1);
      base[n > 0 ? n : 0] = '\0';
    }
  }
  snprintf(out, size, "%s%s%s", base, base[0] ? "/" : "", path);
}

static void change_point(const char *call, int dirfd, const char *path, int creating) {
  const char *at = getenv("SIM_KILL_AT_CHANGE"), *owner = getenv("SIM_CHANGE_OWNER");
  unsigned long long n;
  if (at == NULL || owner == NULL || path == NULL || !parse_count(at, &n)) return;
  int saved = errno;
  if (!on_slot(dirfd, path, creating)) {
    errno = saved;
    return;
  }
  int fd = NEXT(open)(CHANGES_COUNT, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    errno = saved;
    return;
  }
  flock(fd, LOCK_EX);
  char buf[PATH_MAX + 64];
  ssize_t got = pread(fd, buf, 31, 0);
  buf[got > 0 ? got : 0] = '\0';
  unsigned long long count = 0;
  if (!parse_count(buf, &count)) count = 0;
  count++;
  int len = snprintf(buf, sizeof buf, "%llu\n", count);
  if (pwrite(fd, buf, (size_t)len, 0) < 0) {
    /* a test aid; nothing to do */
  }
  char where[PATH_MAX];
  full_path(dirfd, path, where, sizeof where);
  len = snprintf(buf, sizeof buf, "%llu %s %s\n", count, call, where);
  if (len > (int)sizeof buf - 1) len = (int)sizeof buf - 1;
  int log = NEXT(open)(CHANGES_LOG, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log >= 0) {
    if (NEXT(write)(log, buf, (size_t)len) < 0) {
      /* a test aid; nothing to do */
    }
    NEXT(close)(log);
  }
  NEXT(close)(fd);
  if (count == n) {
    long pid = strtol(owner, NULL, 10);
    if (pid > 0 && pid != (long)getpid()) kill((pid_t)pid, SIGKILL);
    kill(getpid(), SIGKILL);
  }
  errno = saved;
}

EXPORT int unlink(const char *path) {
  change_point("unlink", AT_FDCWD, path, 0);
  return NEXT(unlink)(path);
}

EXPORT int unlinkat(int dirfd, const char *path, int flags) {
  change_point("unlink", dirfd, path, 0);
  return NEXT(unlinkat)(dirfd, path, flags);
}

EXPORT int rmdir(const char *path) {
  change_point("unlink", AT_FDCWD, path, 0);
  return NEXT(rmdir)(path);
}

EXPORT int mkdir(const char *path, mode_t mode) {
  change_point("mkdir", AT_FDCWD, path, 1);
  return NEXT(mkdir)(path, mode);
}

EXPORT int mkdirat(int dirfd, const char *path, mode_t mode) {
  change_point("mkdir", dirfd, path, 1);
  return NEXT(mkdirat)(dirfd, path, mode);
}

EXPORT int rename(const char *from, const char *to) {
  change_point("rename", AT_FDCWD, from, 0);
  return NEXT(rename)(from, to);
}

EXPORT int renameat(int fromfd, const char *from, int tofd, const char *to) {
  change_point("rename", fromfd, from, 0);
  return NEXT(renameat)(fromfd, from, tofd, to);
}

EXPORT int renameat2(int fromfd, const char *from, int tofd, const char *to, unsigned int flags) {
  change_point("rename", fromfd, from, 0);
  return NEXT(renameat2)(fromfd, from, tofd, to, flags);
}

EXPORT int link(const char *from, const char *to) {
  change_point("link", AT_FDCWD, to, 1);
  return NEXT(link)(from, to);
}

EXPORT int linkat(int fromfd, const char *from, int tofd, const char *to, int flags) {
  change_point("link", tofd, to, 1);
  return NEXT(linkat)(fromfd, from, tofd, to, flags);
}

EXPORT int symlink(const char *target, const char *path) {
  change_point("link", AT_FDCWD, path, 1);
  return NEXT(symlink)(target, path);
}

EXPORT int symlinkat(const char *target, int dirfd, const char *path) {
  change_point("link", dirfd, path, 1);
  return NEXT(symlinkat)(target, dirfd, path);
}

EXPORT int creat(const char *path, mode_t mode) {
  change_point("open", AT_FDCWD, path, 1);
  return after_open(NEXT(creat)(path, mode), path, O_WRONLY);
}

EXPORT int creat64(const char *path, mode_t mode) {
  change_point("open", AT_FDCWD, path, 1);
  return after_open(NEXT(creat64)(path, mode), path, O_WRONLY);
}
