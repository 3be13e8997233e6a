// SPDX-License-Identifier: LGPL-2.1-or-later
// The digests of the files a walk found, taken on as many threads as the
// configured jobs: a check or a save reads every stored byte once, and a
// slot's largest archives should not wait for one another.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/jobs.h"
#include "foundation/log.h"
#include "foundation/status.h"
#include "foundation/unique.h"
#include "record.h"
#include "startup_config.h"

namespace startcfg {
namespace {

// One file to hash: its tree and its entry.
struct Job {
  std::size_t tree;
  std::size_t file;
};

struct Work {
  HashTree* trees;
  char (*dirs)[kCategoryCount][kPathSize];  // each tree's category directories
  const Job* jobs;
  std::size_t count;
  std::size_t next = 0;                               // the next job to take
  std::size_t failed = static_cast<std::size_t>(-1);  // the first failed job, by index
  int error = 0;
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
};

// Hashes jobs until none is left.  Logs nothing: the log stream is the
// caller's thread's.
void* hash_jobs(void* arg) {
  auto* w = static_cast<Work*>(arg);
  for (;;) {
    pthread_mutex_lock(&w->lock);
    const std::size_t i = w->next++;
    pthread_mutex_unlock(&w->lock);
    if (i >= w->count) return nullptr;
    const Job& j = w->jobs[i];
    Record& r = *w->trees[j.tree].record;
    RecordedFile& f = r.files[j.file];
    char path[kPathSize];
    bool ok = format_path(path, "%s/%s", w->dirs[j.tree][f.category], r.name(f));
    if (ok) {
      UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      ok = fd && sha256_fd(fd.get(), f.digest, &f.size);
      f.pending = false;
    } else {
      errno = ENAMETOOLONG;
    }
    if (!ok) {
      const int err = errno;
      pthread_mutex_lock(&w->lock);
      if (i < w->failed) {
        w->failed = i;
        w->error = err;
      }
      pthread_mutex_unlock(&w->lock);
    }
  }
}

}  // namespace

uint32_t hash_trees(const char* op, HashTree* trees, std::size_t count) {
  Grow<Job> jobs;
  for (std::size_t t = 0; t < count; ++t) {
    const Record& r = *trees[t].record;
    for (std::size_t i = 0; i < r.files.size(); ++i)
      if (r.files[i].pending) jobs.push(Job{t, i});
  }
  UniqueHeap dirs_mem(static_cast<char*>(std::malloc(count * sizeof(char[kCategoryCount][kPathSize]) + 1)));
  if (jobs.failed() || !dirs_mem) {
    log("%s: no memory to hash the slot's files\n", op);
    return STARTCFG_ERR_NOMEM;
  }
  auto* dirs = reinterpret_cast<char(*)[kCategoryCount][kPathSize]>(dirs_mem.get());
  for (std::size_t t = 0; t < count; ++t)
    for (unsigned c = 0; c < kCategoryCount; ++c)
      copy_path(dirs[t][c], flash_category_dir(c, trees[t].slot, trees[t].vdc));

  Work w{trees, dirs, jobs.data(), jobs.size()};
  // The caller's thread is one of the jobs; a thread that cannot start
  // leaves its share to the others.
  pthread_t threads[kMostJobs];
  std::size_t started = 0;
  const std::size_t want = jobs.size() < startcfg::jobs() ? jobs.size() : startcfg::jobs();
  while (started + 1 < want && pthread_create(&threads[started], nullptr, hash_jobs, &w) == 0) ++started;
  hash_jobs(&w);
  for (std::size_t i = 0; i < started; ++i) pthread_join(threads[i], nullptr);
  if (w.failed >= jobs.size()) return kOk;
  const Job& j = jobs[w.failed];
  const Record& r = *trees[j.tree].record;
  log("%s: cannot read %s/%s: %s\n", op, dirs[j.tree][r.files[j.file].category], r.name(r.files[j.file]),
      std::strerror(w.error));
  return sys_status(w.error);
}

}  // namespace startcfg
