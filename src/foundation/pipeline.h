// SPDX-License-Identifier: LGPL-2.1-or-later
// The steps of a save, a load or a slot check, run on up to jobs() workers
// at once while the log reads as a run one after the other.
//
// Work comes in tasks, begun in order; begin() hands back the task, which
// the caller ends exactly once (Pipeline::Task).  A task either queues one
// direct command for a worker (start), queues work to be done in place on
// the caller's thread (later), does its work in place at once (end), or
// waits until every task before it has ended well (defer).  Each task's lines,
// the library's and its program's, go to a buffer of its own and are
// written to the log in task order.
//
// Nothing runs while the caller begins tasks, until the tasks begun fill
// the window or the caller asks for the end (finish): then every worker is
// kept busy, the heaviest queued command first, and the caller does the
// queued in-place work while the workers run, and the flush a deferred
// task waits for once nothing else runs or waits.  Once a
// task has failed, no task after it starts; running ones are waited for
// and not logged, and the first failed task in order gives the status.
// With one job, every task runs at once, in order, straight into the log,
// as it always did.  The library starts no thread: every child is started
// and waited for on the caller's thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <type_traits>

#include "grow.h"
#include "runner.h"
#include "step.h"

namespace startcfg {

// Work done in place: it logs as it goes and answers the task's status.
// Any callable of no arguments answering a status, small and trivially
// copyable (a lambda holding a few numbers or pointers), so that a task
// holds it without the heap: the library runs without exceptions and must
// not fail for want of memory here.
class Work {
 public:
  Work() = default;
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, Work> && std::is_invocable_r_v<uint32_t, F&>) Work(F f)
      : call_([](void* fn) -> uint32_t { return (*static_cast<F*>(fn))(); }) {  // NOLINT: implicit on purpose
    static_assert(sizeof(F) <= kSize && alignof(F) <= alignof(std::max_align_t), "the work holds too much");
    static_assert(std::is_trivially_copyable_v<F>, "the work must be trivially copyable");
    ::new (static_cast<void*>(store_)) F(f);
  }
  uint32_t operator()() { return call_(store_); }

 private:
  static constexpr std::size_t kSize = 32;
  alignas(std::max_align_t) unsigned char store_[kSize] = {};
  uint32_t (*call_)(void*) = nullptr;
};

// The bytes of the files under `dir` (symbolic links not followed), what
// an archive of it weighs; 0 when it cannot be read.
uint64_t tree_bytes(const char* dir);

class Pipeline {
 public:
  Pipeline();
  ~Pipeline();  // waits for whatever still runs: no child is left behind
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  class Task;
  // Begins the next task: the log goes to its buffer until the task is
  // ended.  An empty task (false), and nothing begun, once a task has
  // failed: the caller stops there and answers finish().
  [[nodiscard]] Task begin();
  // A task begun and ended at once with work(), as Task::later() and
  // Task::defer() do; nothing once a task has failed.
  void later(Work work, bool sync_after = false);
  void defer(Work work);
  // Runs and waits for every task, writes the rest of the log, flushes
  // what asked for it, and answers the first failed task's status, or 0.
  uint32_t finish();
  // The number of the first failed task (counted from 0 in the order
  // begun), or -1 when none failed.
  std::size_t failed_task() const { return failed_; }

 private:
  // Tasks begun and not yet logged: enough for a save or load of 16 VDCs
  // whole, so that the largest steps of all can go first.
  static constexpr std::size_t kSlots = 256;
  // Open: begun, not yet ended; Queued: waiting for a worker or for the
  // caller; Deferred: waiting for its turn in the log.
  enum class State : unsigned char { Free, Open, Queued, Running, Deferred, Done };
  struct Slot {
    State state = State::Free;
    bool is_step = false;
    std::size_t index = 0;
    pid_t pid = -1;
    int pidfd = -1;
    Rule rule = Rule::Strict;
    uint32_t status = 0;
    bool sync_after = false;
    Work work;
    uint64_t weight = 0;
    std::FILE* buffer = nullptr;  // null when nothing is logged
    std::optional<Step> step;
    Grow<char> after;
  };

  void end(uint32_t status, bool sync_after);
  void start(Rule rule, const char* after, uint64_t weight, bool sync_after);
  void end_later(Work work, bool sync_after);
  void end_deferred(Work work);
  Slot* free_slot();
  Slot& close_current();
  bool direct(const Slot& s) const;
  bool wanted(const Slot& s) const;
  void queue(Slot& s);
  void launch(Slot& s);
  void run_work(Slot& s);
  void complete(Slot& s, int32_t result);
  void done(Slot& s, uint32_t status);
  bool idle() const;
  bool reap(bool block);
  bool advance();
  bool progress();
  void flush();
  void emit_ready();
  void release(Slot& s, bool write);
  void record(const Slot& s);

  uint32_t jobs_;
  std::FILE* log_;  // the caller's log stream
  struct Slots {
    Slot* b;
    Slot* e;
    Slot* begin() const { return b; }
    Slot* end() const { return e; }
  };
  Slots slots() const { return Slots{slots_, slots_ + slot_count_}; }

  Slot* slots_;  // kSlots of them, or single_ when the heap had no room
  std::size_t slot_count_;
  Slot single_;
  Slot* current_ = nullptr;
  std::size_t next_ = 0;  // index of the next task to begin
  std::size_t emitted_ = 0;
  std::size_t running_ = 0;
  std::size_t unflushed_ = 0;                          // tasks ended that a sync() must still cover
  std::size_t failed_ = static_cast<std::size_t>(-1);  // first failed index
  uint32_t failed_status_ = 0;
};

// A task begun: ended exactly once, by one of the members below, each
// called on the task moved (std::move(task).end(...)), which leaves it
// empty.  Until then the log goes to the task's buffer.  A task cannot be
// copied, and one dropped without an end is a fault of the caller's: it
// would leave the log redirected and the pipeline waiting, so it is named
// on stderr and the process aborts (in every build: the checked builds
// keep no assert()); so does ending an empty task.
class [[nodiscard]] Pipeline::Task {
 public:
  Task(Task&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  Task& operator=(Task&&) = delete;
  ~Task();

  // False for the empty task begin() answers after a failure.
  explicit operator bool() const { return p_ != nullptr; }

  // The task gets a step, composed here, for start().
  template <typename... A>
  Step& step(const char* tmpl, A... a) {
    return pipeline().current_->step.emplace(tmpl, a...);
  }
  // Ends the task, whose work was done in place, with its status.  With
  // `sync_after`, sync() is called once it has ended, before any later
  // deferred task runs and before finish() returns (one sync() covers every
  // task that ended before it).
  void end(uint32_t status, bool sync_after = false) && { take().end(status, sync_after); }
  // Ends the task with its step, a line of one direct command: it is
  // started at a lower priority when a worker is free, the queued step of
  // the largest `weight` first, and judged by `rule` when it ends; `after`
  // is logged if it succeeded.  `sync_after` as for end().
  void start(Rule rule, const char* after, uint64_t weight, bool sync_after = false) && {
    take().start(rule, after, weight, sync_after);
  }
  // Ends the task with work done in place when the caller is not needed to
  // start a worker.  `sync_after` as for end().
  void later(Work work, bool sync_after = false) && { take().end_later(work, sync_after); }
  // Ends the task with work that must wait until every task before it has
  // ended well, and is flushed: it runs then, logging straight into the
  // log.  It never runs after a failed task.
  void defer(Work work) && { take().end_deferred(work); }

 private:
  friend class Pipeline;
  explicit Task(Pipeline* p) : p_(p) {}
  Pipeline& pipeline() const;  // aborts on an empty task
  Pipeline& take();            // the pipeline, the task left empty
  Pipeline* p_;
};

}  // namespace startcfg
