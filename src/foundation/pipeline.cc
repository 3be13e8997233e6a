#include "pipeline.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "jobs.h"
#include "log.h"
#include "startup_config.h"
#include "status.h"

namespace startcfg {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr uint32_t kMostJobs = 8;  // however many a caller asks for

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
// kernel has none; never inherited.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

Pipeline::Pipeline() : jobs_(jobs()), log_(log_stream()) {
  if (jobs_ > kMostJobs) jobs_ = kMostJobs;
}

Pipeline::~Pipeline() { finish(); }

Pipeline::Slot* Pipeline::free_slot() {
  for (Slot& s : slots_)
    if (!s.used) return &s;
  return nullptr;
}

bool Pipeline::begin() {
  if (failed_ != kNone) return false;
  // A worker free for this task, and a slot to hold it until it is logged.
  while (running_ >= jobs_ || free_slot() == nullptr) wait_any();
  if (failed_ != kNone) return false;
  Slot& s = *free_slot();
  s.used = true;
  s.done = false;
  s.index = next_++;
  s.pid = -1;
  s.pidfd = -1;
  s.status = kOk;
  s.sync_after = false;
  s.deferred = nullptr;
  s.text.truncate(0);
  s.after.truncate(0);
  // One job runs everything in place, straight into the log; so does a
  // task whose buffer cannot be had, once the tasks before it are logged.
  s.buffer = nullptr;
  if (jobs_ > 1 && log_ != nullptr) {
    s.buffer = open_buffer();
    if (s.buffer == nullptr)
      while (emitted_ < s.index && running_ > 0) wait_any();
  }
  if (s.buffer != nullptr) exchange_log_stream(s.buffer);
  current_ = &s;
  return true;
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

void Pipeline::end(uint32_t status, bool sync_after) {
  Slot& s = close_current();
  s.status = status;
  s.sync_after = sync_after;
  s.done = true;
  record(s);
  emit_ready();
}

void Pipeline::defer(uint32_t (*fn)(uint32_t, uint32_t), uint32_t a, uint32_t b) {
  Slot& s = close_current();
  s.deferred = fn;
  s.a = a;
  s.b = b;
  emit_ready();
}

void Pipeline::start(Step& step, Rule rule, const char* after, bool sync_after) {
  Slot& s = *current_;
  current_ = nullptr;
  s.rule = rule;
  s.sync_after = sync_after;
  const char* text = step.text();
  s.text.append(text, std::strlen(text) + 1);
  s.after.append(after, std::strlen(after) + 1);
  int32_t result = 0;
  const pid_t pid = step.start(result);
  exchange_log_stream(log_);
  if (pid < 0) {
    complete(s, result);
    return;
  }
  s.pid = pid;
  ++running_;
  if (jobs_ == 1) {
    complete(s, wait_child(pid, log_));
    return;
  }
  s.pidfd = open_pidfd(pid);
}

// Judges a finished task into its own buffer and logs what follows it.
void Pipeline::complete(Slot& s, int32_t result) {
  if (s.pid >= 0) --running_;
  s.pid = -1;
  if (s.pidfd >= 0) close(s.pidfd);
  s.pidfd = -1;
  std::FILE* const saved = exchange_log_stream(s.buffer != nullptr ? s.buffer : log_);
  s.status = s.text.failed() || s.after.failed() ? STARTCFG_ERR_NOMEM : judge(s.rule, result, s.text.data());
  if (s.status == kOk) log("%s", s.after.data());
  exchange_log_stream(saved);
  s.done = true;
  record(s);
  emit_ready();
}

// Waits until one running task ends: on the descriptors of the children
// when the kernel has them, otherwise for the one begun first.
void Pipeline::wait_any() {
  Slot* first = nullptr;
  pollfd fds[kSlots];
  Slot* of[kSlots];
  std::size_t n = 0;
  bool all_have_fds = true;
  for (Slot& s : slots_) {
    if (!s.used || s.pid < 0) continue;
    if (first == nullptr || s.index < first->index) first = &s;
    if (s.pidfd < 0) all_have_fds = false;
    fds[n] = pollfd{s.pidfd, POLLIN, 0};
    of[n++] = &s;
  }
  if (first == nullptr) return;
  if (all_have_fds) {
    while (poll(fds, n, -1) < 0) {
      if (errno != EINTR) {
        all_have_fds = false;
        break;
      }
    }
  }
  if (!all_have_fds) {
    complete(*first, wait_child(first->pid, first->buffer != nullptr ? first->buffer : log_));
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    Slot& s = *of[i];
    complete(s, wait_child(s.pid, s.buffer != nullptr ? s.buffer : log_));
  }
}

// Copies a buffer into the log (when `write`) and frees the slot.
void Pipeline::release(Slot& s, bool write) {
  if (s.buffer != nullptr) {
    std::fflush(s.buffer);
    if (write && log_ != nullptr) {
      char chunk[4096];
      off_t at = 0;
      ssize_t got;
      while ((got = pread(fileno(s.buffer), chunk, sizeof chunk, at)) > 0) {
        std::fwrite(chunk, 1, static_cast<std::size_t>(got), log_);
        at += got;
      }
    }
    std::fclose(s.buffer);
    s.buffer = nullptr;
  }
  s.used = false;
}

// Logs the finished tasks that are next in order, and runs a deferred one
// when it is next; a task after the first failed one is dropped unlogged
// and a deferred one never runs.
void Pipeline::emit_ready() {
  for (bool more = true; more;) {
    more = false;
    for (Slot& s : slots_) {
      if (!s.used || s.index != emitted_) continue;
      const bool wanted = failed_ == kNone || s.index <= failed_;
      if (s.deferred != nullptr && !s.done) {
        if (wanted) {
          s.status = s.deferred(s.a, s.b);
          record(s);
        }
        s.done = true;
      }
      if (!s.done) continue;
      release(s, wanted);
      if (wanted && s.sync_after && s.status == kOk) sync();
      ++emitted_;
      more = true;
    }
  }
}

uint32_t Pipeline::finish() {
  while (running_ > 0) wait_any();
  emit_ready();
  return failed_ == kNone ? kOk : failed_status_;
}

}  // namespace startcfg
