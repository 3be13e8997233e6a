// SPDX-License-Identifier: LGPL-2.1-or-later
// A pipeline task is ended exactly once: the ending members take the task
// moved, so an end on a task still held is no C++, and a task dropped
// unended, or ended twice through std::move, stops the process.
#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "foundation/pipeline.h"
#include "foundation/status.h"
#include "startup_config.h"
#include "switch_settings.h"

namespace {

using startcfg::Pipeline;
using Task = Pipeline::Task;

// The members that end a task are callable on a moved task only.
template <typename T>
concept EndsHeld = requires(T& t) {
  t.end(0u);
}
|| requires(T& t) { t.later(startcfg::Work()); }
|| requires(T& t) { t.defer(startcfg::Work()); }
|| requires(T& t) { t.start(startcfg::Rule::Strict, "", 0u); };
template <typename T>
concept EndsMoved = requires(T&& t) {
  std::move(t).end(0u);
}
&&requires(T&& t) { std::move(t).later(startcfg::Work()); }
&&requires(T&& t) { std::move(t).defer(startcfg::Work()); }
&&requires(T&& t) { std::move(t).start(startcfg::Rule::Strict, "", 0u); };
static_assert(!EndsHeld<Task>, "a task still held must not be ended: it could be ended again");
static_assert(EndsMoved<Task>);
static_assert(!std::is_copy_constructible_v<Task> && !std::is_copy_assignable_v<Task>, "a copy could be ended twice");
static_assert(!std::is_move_assignable_v<Task>, "assigning over a task would drop it unended");
static_assert(!std::is_default_constructible_v<Task>);

STARTCFG_SWITCH(PipelineTaskTest, "--max-vdc 4");

TEST(PipelineTaskTest, EveryWayOfEndingRunsTheTasksInOrder) {
  startcfg_jobs_set(1);
  Pipeline p;
  int order = 0, work_at = -1, deferred_at = -1;
  std::move(p.begin()).end(startcfg::kOk);
  Task t = p.begin();
  ASSERT_TRUE(t);
  std::move(t).later([&order, &work_at] {
    work_at = order++;
    return startcfg::kOk;
  });
  EXPECT_FALSE(t);
  p.defer([&order, &deferred_at] {
    deferred_at = order++;
    return startcfg::kOk;
  });
  EXPECT_EQ(p.finish(), startcfg::kOk);
  EXPECT_EQ(work_at, 0);
  EXPECT_EQ(deferred_at, 1);
  startcfg_jobs_set(0);
}

TEST(PipelineTaskTest, AfterAFailureBeginAnswersAnEmptyTask) {
  startcfg_jobs_set(1);
  Pipeline p;
  std::move(p.begin()).end(STARTCFG_ERR_CMD);
  Task t = p.begin();
  EXPECT_FALSE(t);
  bool ran = false;
  p.later([&ran] {
    ran = true;
    return startcfg::kOk;
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(p.finish(), STARTCFG_ERR_CMD);
  EXPECT_EQ(p.failed_task(), 0u);
  startcfg_jobs_set(0);
}

STARTCFG_SWITCH(PipelineTaskDeathTest, "--max-vdc 4");

// Both with one job (straight into the log) and with several (the log
// redirected to the task's buffer).
TEST(PipelineTaskDeathTest, ATaskDroppedUnendedAborts) {
  for (uint32_t jobs : {1u, 4u}) {
    SCOPED_TRACE(jobs);
    EXPECT_DEATH(
        {
          startcfg_jobs_set(jobs);
          Pipeline p;
          { Task t = p.begin(); }
        },
        "pipeline task dropped without an end");
  }
}

TEST(PipelineTaskDeathTest, ATaskEndedTwiceAborts) {
  EXPECT_DEATH(
      {
        Pipeline p;
        Task t = p.begin();
        std::move(t).end(startcfg::kOk);
        std::move(t).end(startcfg::kOk);
      },
      "pipeline task used when empty or ended");
}

TEST(PipelineTaskDeathTest, AnEmptyTaskEndedAborts) {
  EXPECT_DEATH(
      {
        Pipeline p;
        std::move(p.begin()).end(STARTCFG_ERR_CMD);
        std::move(p.begin()).end(startcfg::kOk);
      },
      "pipeline task used when empty or ended");
}

}  // namespace
