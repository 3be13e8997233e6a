// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pipeline.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "fd_io.h"
#include "jobs.h"
#include "log.h"
#include "startup_config.h"
#include "status.h"

namespace startcfg {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A task's log buffer: memory of the kernel's, not the caller's heap,
// written in append mode so that the library's lines and its program's
// follow each other, and never inherited by a tool.
std::FILE* open_buffer() {
  const int fd = static_cast<int>(syscall(SYS_memfd_create, "startcfg-log", MFD_CLOEXEC));
  if (fd < 0) return nullptr;
  std::FILE* f = nullptr;
  if (fcntl(fd, F_SETFL, O_APPEND) == 0) f = fdopen(fd, "a+");
  if (f == nullptr) close(fd);
  return f;
}

// A descriptor that becomes readable when the child ends, or -1 where the
// kernel has none; never inherited.  A kernel (or valgrind) without the
// call is asked once: each refusal would cost a system call, and valgrind
// prints a warning for each.
int open_pidfd(pid_t pid) {
  static std::atomic<bool> unsupported{false};
  if (unsupported.load(std::memory_order_relaxed)) return -1;
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0 && errno == ENOSYS) unsupported.store(true, std::memory_order_relaxed);
  return fd;
}

// The child has ended (it is not reaped here).
bool has_ended(pid_t pid) {
  siginfo_t info;
  info.si_pid = 0;
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

uint64_t dir_bytes(int dirfd, int depth) {
  DIR* d = fdopendir(dirfd);
  if (d == nullptr) {
    close(dirfd);
    return 0;
  }
  uint64_t total = 0;
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) total += static_cast<uint64_t>(st.st_size);
    if (S_ISDIR(st.st_mode) && depth < 64) {
      const int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) total += dir_bytes(sub, depth + 1);
    }
  }
  closedir(d);
  return total;
}

}  // namespace

uint64_t tree_bytes(const char* dir) {
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? 0 : dir_bytes(fd, 0);
}

Pipeline::Pipeline() : jobs_(jobs()), log_(log_stream()) {
  slots_ = new (std::nothrow) Slot[kSlots];
  slot_count_ = kSlots;
  if (slots_ == nullptr) {  // one task at a time, as with one job
    slots_ = &single_;
    slot_count_ = 1;
    jobs_ = 1;
  }
}

Pipeline::~Pipeline() {
  finish();
  if (slots_ != &single_) delete[] slots_;
}

Pipeline::Slot* Pipeline::free_slot() {
  for (Slot& s : slots())
    if (s.state == State::Free) return &s;
  return nullptr;
}

bool Pipeline::wanted(const Slot& s) const { return failed_ == kNone || s.index <= failed_; }

// A task runs at once, straight into the log: with one job, and for a
// task whose buffer could not be had (begun once the tasks before it were
// logged).
bool Pipeline::direct(const Slot& s) const { return jobs_ == 1 || (log_ != nullptr && s.buffer == nullptr); }

Pipeline::Task Pipeline::begin() {
  if (failed_ != kNone) return Task(nullptr);
  // A slot to hold the task until it is logged: the window is full, so
  // the tasks begun run now.
  Slot* free;
  while ((free = free_slot()) == nullptr) progress();
  if (failed_ != kNone) return Task(nullptr);
  Slot& s = *free;
  s.state = State::Open;
  s.is_step = false;
  s.index = next_++;
  s.pid = -1;
  s.pidfd = -1;
  s.status = kOk;
  s.sync_after = false;
  s.work = Work();
  s.weight = 0;
  s.step.reset();
  s.after.truncate(0);
  s.buffer = nullptr;
  if (jobs_ > 1 && log_ != nullptr) {
    s.buffer = open_buffer();
    if (s.buffer == nullptr)
      while (emitted_ < s.index && progress()) {
      }
  }
  if (s.buffer != nullptr) exchange_log_stream(s.buffer);
  current_ = &s;
  return Task(this);
}

void Pipeline::later(Work work, bool sync_after) {
  if (Task t = begin()) std::move(t).later(work, sync_after);
}

void Pipeline::defer(Work work) {
  if (Task t = begin()) std::move(t).defer(work);
}

namespace {

[[noreturn]] void task_fault(const char* what) {
  std::fprintf(stderr, "startcfg: pipeline task %s\n", what);
  std::abort();
}

}  // namespace

Pipeline::Task::~Task() {
  if (p_ != nullptr) task_fault("dropped without an end");
}

Pipeline& Pipeline::Task::pipeline() const {
  if (p_ == nullptr) task_fault("used when empty or ended");
  return *p_;
}

Pipeline& Pipeline::Task::take() {
  Pipeline& p = pipeline();
  p_ = nullptr;
  return p;
}

void Pipeline::record(const Slot& s) {
  if (s.status != kOk && (failed_ == kNone || s.index < failed_)) {
    failed_ = s.index;
    failed_status_ = s.status;
  }
}

// The task begun, its log back to the caller's stream.
Pipeline::Slot& Pipeline::close_current() {
  Slot& s = *current_;
  current_ = nullptr;
  exchange_log_stream(log_);
  return s;
}

void Pipeline::done(Slot& s, uint32_t status) {
  s.status = status;
  s.state = State::Done;
  record(s);
  if (status == kOk && s.sync_after) ++unflushed_;
}

void Pipeline::end(uint32_t status, bool sync_after) {
  Slot& s = close_current();
  s.sync_after = sync_after;
  done(s, status);
  emit_ready();
}

void Pipeline::queue(Slot& s) {
  s.state = State::Queued;
  if (direct(s)) {
    if (s.is_step)
      launch(s);
    else
      run_work(s);
  }
  emit_ready();
}

void Pipeline::start(Rule rule, const char* after, uint64_t weight, bool sync_after) {
  Slot& s = close_current();
  s.is_step = true;
  s.rule = rule;
  s.weight = weight;
  s.sync_after = sync_after;
  s.after.append(after, std::strlen(after) + 1);
  queue(s);
}

void Pipeline::end_later(Work work, bool sync_after) {
  Slot& s = close_current();
  s.work = work;
  s.sync_after = sync_after;
  queue(s);
}

void Pipeline::end_deferred(Work work) {
  Slot& s = close_current();
  s.state = State::Deferred;
  s.work = work;
  emit_ready();
}

// Starts a queued step, its lines going to its own buffer.  With one job
// it is waited for at once.
void Pipeline::launch(Slot& s) {
  std::FILE* const saved = exchange_log_stream(s.buffer != nullptr ? s.buffer : log_);
  int32_t result = 0;
  const pid_t pid = s.step ? s.step->lower_priority().start(result) : -1;
  exchange_log_stream(saved);
  if (pid < 0) {
    complete(s, result);
    return;
  }
  s.pid = pid;
  s.state = State::Running;
  ++running_;
  if (direct(s)) {
    complete(s, wait_child(pid, s.buffer != nullptr ? s.buffer : log_));
    return;
  }
  s.pidfd = open_pidfd(pid);
}

// Does a task's queued in-place work into its own buffer.
void Pipeline::run_work(Slot& s) {
  std::FILE* const saved = exchange_log_stream(s.buffer != nullptr ? s.buffer : log_);
  const uint32_t status = s.work();
  exchange_log_stream(saved);
  done(s, status);
}

// Judges a finished step into its own buffer.
void Pipeline::complete(Slot& s, int32_t result) {
  if (s.pid >= 0) --running_;
  s.pid = -1;
  if (s.pidfd >= 0) close(s.pidfd);
  s.pidfd = -1;
  std::FILE* const saved = exchange_log_stream(s.buffer != nullptr ? s.buffer : log_);
  uint32_t status = STARTCFG_ERR_NOMEM;
  if (!s.after.failed() && s.step) status = judge(s.rule, result, s.step->text());
  if (status == kOk) log("%s", s.after.data());
  exchange_log_stream(saved);
  done(s, status);
}

// Reaps the steps that have ended; with `block`, waits for one first (on
// the children's descriptors when the kernel has them, otherwise for the
// one begun first).  True when one was reaped.
bool Pipeline::reap(bool block) {
  Slot* first = nullptr;
  pollfd fds[kMostJobs];
  std::size_t n = 0;
  bool all_have_fds = true;
  for (Slot& s : slots()) {
    if (s.state != State::Running) continue;
    if (first == nullptr || s.index < first->index) first = &s;
    if (s.pidfd < 0 || n == kMostJobs) all_have_fds = false;
    if (n < kMostJobs) fds[n++] = pollfd{s.pidfd, POLLIN, 0};
  }
  if (first == nullptr) return false;
  if (block && all_have_fds) {
    while (poll(fds, n, -1) < 0) {
      if (errno != EINTR) {
        all_have_fds = false;
        break;
      }
    }
  }
  if (block && !all_have_fds) {
    complete(*first, wait_child(first->pid, first->buffer != nullptr ? first->buffer : log_));
    return true;
  }
  bool reaped = false;
  for (Slot& s : slots()) {
    if (s.state != State::Running || !has_ended(s.pid)) continue;
    complete(s, wait_child(s.pid, s.buffer != nullptr ? s.buffer : log_));
    reaped = true;
  }
  return reaped;
}

// Nothing runs and nothing waits to run: the caller is not needed to
// start a worker.
bool Pipeline::idle() const {
  if (running_ > 0) return false;
  for (const Slot& s : slots())
    if (s.state == State::Queued && wanted(s)) return false;
  return true;
}

void Pipeline::flush() {
  ::sync();
  unflushed_ = 0;
}

// One round without waiting: ended steps reaped, queued tasks after a
// failure dropped, free workers given the heaviest queued steps, then one
// piece of queued in-place work done, and the log written.  True when
// anything moved.
bool Pipeline::advance() {
  bool moved = reap(false);
  for (Slot& s : slots()) {
    if (s.state == State::Queued && !wanted(s)) {
      s.state = State::Done;
      moved = true;
    }
  }
  while (running_ < jobs_) {
    Slot* pick = nullptr;
    for (Slot& s : slots()) {
      if (s.state != State::Queued || !s.is_step) continue;
      if (pick == nullptr || s.weight > pick->weight || (s.weight == pick->weight && s.index < pick->index)) pick = &s;
    }
    if (pick == nullptr) break;
    launch(*pick);
    moved = true;
  }
  Slot* work = nullptr;
  for (Slot& s : slots())
    if (s.state == State::Queued && !s.is_step && (work == nullptr || s.index < work->index)) work = &s;
  if (work != nullptr) {
    run_work(*work);
    moved = true;
  }
  const std::size_t before = emitted_;
  emit_ready();
  return moved || emitted_ != before;
}

// Moves the tasks on: a round, else a wait for a step.  False when
// nothing can move.
bool Pipeline::progress() { return advance() || reap(true); }

// Copies a buffer into the log (when `write`) and frees the slot.
void Pipeline::release(Slot& s, bool write) {
  if (s.buffer != nullptr) {
    std::fflush(s.buffer);
    if (write && log_ != nullptr) {
      char chunk[4096];
      off_t at = 0;
      ssize_t got;
      while ((got = pread_some(fileno(s.buffer), chunk, sizeof chunk, at)) > 0) {
        std::fwrite(chunk, 1, static_cast<std::size_t>(got), log_);
        at += got;
      }
    }
    std::fclose(s.buffer);
    s.buffer = nullptr;
  }
  s.step.reset();
  s.state = State::Free;
}

// Logs the ended tasks that are next in order, and runs a deferred one
// when it is next, once the flush owed before it is made: when nothing
// else runs or waits, so that one sync() covers as much as it can (a
// whole load's extractions, when the window holds them all); a task after
// the first failed one is dropped unlogged and a deferred one never runs.
void Pipeline::emit_ready() {
  for (;;) {
    Slot* next = nullptr;
    for (Slot& s : slots())
      if (s.state != State::Free && s.index == emitted_) next = &s;
    if (next == nullptr) return;
    Slot& s = *next;
    if (s.state == State::Deferred) {
      if (wanted(s)) {
        if (unflushed_ > 0) {
          if (!idle()) return;
          flush();
        }
        std::FILE* const saved = exchange_log_stream(log_);
        s.status = s.work();
        exchange_log_stream(saved);
        record(s);
      }
      s.state = State::Done;
    }
    if (s.state != State::Done) return;
    release(s, wanted(s));
    ++emitted_;
  }
}

uint32_t Pipeline::finish() {
  while ((emitted_ < next_ || running_ > 0) && progress()) {
  }
  if (unflushed_ > 0) flush();
  return failed_ == kNone ? kOk : failed_status_;
}

}  // namespace startcfg
