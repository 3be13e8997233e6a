// SPDX-License-Identifier: LGPL-2.1-or-later
// The default number of jobs counts the CPUs the process may run on, and
// the library's steps run at a lower priority, with what they started.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "foundation/jobs.h"
#include "foundation/runner.h"
#include "startup_config.h"
#include "switch_settings.h"

namespace {

// The default in a child whose affinity mask holds the first `cpus` CPUs
// of this process's mask; -1 when it could not be set.
int default_under_mask(int cpus) {
  cpu_set_t own;
  if (sched_getaffinity(0, sizeof own, &own) != 0) return -1;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < cpus; ++c) {
    if (!CPU_ISSET(c, &own)) continue;
    CPU_SET(c, &mask);
    ++taken;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (sched_setaffinity(0, sizeof mask, &mask) != 0) _exit(255);
    startcfg_jobs_set(0);
    _exit(static_cast<int>(startcfg::jobs()));
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

STARTCFG_SWITCH(Jobs, "--max-vdc 4");

TEST(Jobs, DefaultCountsTheCpusOfTheAffinityMaskUpToEight) {
  cpu_set_t own;
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  const int have = CPU_COUNT(&own);
  struct Case {
    int cpus, jobs;
  };
  const Case cases[] = {{1, 1}, {2, 2}, {3, 3}, {8, 8}, {9, 8}, {have, have < 8 ? have : 8}};
  int tried = 0;
  for (const Case& c : cases) {
    if (c.cpus > have) continue;
    SCOPED_TRACE(std::to_string(c.cpus) + " CPUs");
    EXPECT_EQ(default_under_mask(c.cpus), c.jobs);
    ++tried;
  }
  EXPECT_GE(tried, 2);
  // What a caller sets is taken as it is; 0 is the default again.
  startcfg_jobs_set(3);
  EXPECT_EQ(startcfg::jobs(), 3u);
  startcfg_jobs_set(0);
  EXPECT_EQ(startcfg::jobs(), startcfg::default_jobs());
}

// A child that has started a child of its own, both waiting: lowering the
// first lowers both.
TEST(Jobs, LoweredStepTakesWhatItStartedAlong) {
  int ready[2], hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(hold[1]);
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      char c;
      (void)!read(hold[0], &c, 1);
      _exit(0);
    }
    (void)!write(ready[1], &grandchild, sizeof grandchild);
    char c;
    (void)!read(hold[0], &c, 1);
    waitpid(grandchild, nullptr, 0);
    _exit(0);
  }
  close(hold[0]);
  close(ready[1]);
  pid_t grandchild = -1;
  ASSERT_EQ(read(ready[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  startcfg::lower_priority(child);
  errno = 0;
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(child)), startcfg::kStepNice);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(grandchild)), startcfg::kStepNice);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 0) << "the caller keeps its own";
  close(hold[1]);
  waitpid(child, nullptr, 0);
}

}  // namespace
