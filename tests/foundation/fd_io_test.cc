// SPDX-License-Identifier: LGPL-2.1-or-later
// A read or write a signal interrupts is made again, never a failure.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "foundation/fd_io.h"
#include "switch_settings.h"

namespace {

// The handler says on this pipe that it ran.
int g_handled = -1;
void on_signal(int) { (void)!write(g_handled, "h", 1); }

// The state letter of /proc/PID/stat ('S': asleep, as in a blocking read).
char state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

STARTCFG_SWITCH(FdIo, "--max-vdc 4");

// A child interrupts this process once it sleeps in the read, and writes
// once the handler has run, so that the interrupted read has answered:
// without the retry it answers -1 (EINTR).
TEST(FdIo, AnInterruptedReadIsMadeAgain) {
  int handled[2];
  ASSERT_EQ(pipe(handled), 0);
  g_handled = handled[1];
  struct sigaction sa = {};
  sa.sa_handler = on_signal;  // no SA_RESTART: the kernel does not retry
  struct sigaction old = {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t parent = getpid();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    while (state_of(parent) != 'S') usleep(1000);
    kill(parent, SIGUSR1);
    char h;
    if (read(handled[0], &h, 1) != 1) _exit(1);
    _exit(startcfg::write_all(fds[1], "x", 1) ? 0 : 1);
  }
  char c = 0;
  errno = 0;
  const ssize_t got = startcfg::read_some(fds[0], &c, 1);
  const int err = errno;
  int status = 0;
  waitpid(child, &status, 0);
  sigaction(SIGUSR1, &old, nullptr);
  close(fds[0]);
  close(fds[1]);
  close(handled[0]);
  close(handled[1]);
  EXPECT_EQ(got, 1) << std::strerror(err);
  EXPECT_EQ(c, 'x');
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(FdIo, WriteAllWritesEveryByteAndNamesAFailure) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string text(3000, 'a');
  EXPECT_TRUE(startcfg::write_all(fds[1], text.data(), text.size()));
  std::string back(text.size(), '\0');
  EXPECT_EQ(startcfg::pread_some(fds[0], back.data(), back.size(), 0), -1);  // a pipe has no offsets
  EXPECT_EQ(errno, ESPIPE);
  EXPECT_EQ(startcfg::read_some(fds[0], back.data(), back.size()), static_cast<ssize_t>(text.size()));
  EXPECT_EQ(back, text);
  close(fds[0]);
  errno = 0;
  signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(startcfg::write_all(fds[1], "x", 1));
  EXPECT_EQ(errno, EPIPE);
  signal(SIGPIPE, SIG_DFL);
  close(fds[1]);
}

}  // namespace
