// The steps of a save or a load, run on up to jobs() workers at once while
// the log reads as a run one after the other.
//
// Work comes in tasks, begun in order.  A task either starts one direct
// command and leaves it running (start), or does its work in place
// (end).  Each task's lines, the library's and its program's, go to a
// buffer of its own and are written to the log in task order.  Once a task
// has failed, no later task begins; running ones are waited for and not
// logged, and the first failed task in order gives the status.  With one
// job, every task runs in place, straight into the log, as it always did.
// The library starts no thread: every child is started and waited for on
// the caller's thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "grow.h"
#include "runner.h"
#include "step.h"

namespace startcfg {

class Pipeline {
 public:
  Pipeline();
  ~Pipeline();  // waits for whatever still runs: no child is left behind
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Begins the next task: the log goes to its buffer from now on.  False,
  // and nothing begun, once a task has failed: the caller stops there and
  // answers finish().
  bool begin();
  // Ends the task begun, whose work was done in place, with its status;
  // `sync_after` as for start().
  void end(uint32_t status, bool sync_after = false);
  // Ends the task begun by starting `step`, a line of one direct command;
  // when it ends it is judged by `rule`, and `after` is logged if it
  // succeeded.  With `sync_after`, sync() is called once it and every task
  // before it have ended, in task order.
  void start(Step& step, Rule rule, const char* after, bool sync_after = false);
  // Ends the task begun with work that must wait until every task before
  // it has ended well: fn(a, b) runs then, logging straight into the log,
  // and answers the task's status.  It never runs after a failed task.
  void defer(uint32_t (*fn)(uint32_t, uint32_t), uint32_t a, uint32_t b);
  // Waits for every task, writes the rest of the log, and answers the first
  // failed task's status, or 0.
  uint32_t finish();
  // The number of the first failed task (counted from 0 in the order
  // begun), or -1 when none failed.
  std::size_t failed_task() const { return failed_; }

 private:
  static constexpr std::size_t kSlots = 32;  // tasks begun and not yet logged
  struct Slot {
    bool used = false;
    bool done = false;
    std::size_t index = 0;
    pid_t pid = -1;
    int pidfd = -1;
    Rule rule = Rule::Strict;
    uint32_t status = 0;
    bool sync_after = false;
    uint32_t (*deferred)(uint32_t, uint32_t) = nullptr;
    uint32_t a = 0, b = 0;
    std::FILE* buffer = nullptr;  // null when nothing is logged
    Grow<char> text;              // the step's line, for its failure line
    Grow<char> after;
  };

  Slot* free_slot();
  Slot& close_current();
  void complete(Slot& s, int32_t result);
  void wait_any();
  void emit_ready();
  void release(Slot& s, bool write);
  void record(const Slot& s);

  uint32_t jobs_;
  std::FILE* log_;        // the caller's log stream
  Slot slots_[kSlots];
  Slot* current_ = nullptr;
  std::size_t next_ = 0;  // index of the next task to begin
  std::size_t emitted_ = 0;
  std::size_t running_ = 0;
  std::size_t failed_ = static_cast<std::size_t>(-1);  // first failed index
  uint32_t failed_status_ = 0;
};

}  // namespace startcfg
