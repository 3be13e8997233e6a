// SPDX-License-Identifier: LGPL-2.1-or-later
// The record of every change: a command that changes a slot, staging or
// CMOS writes one line to the system log; one that only reads, or a dry
// run, writes none.  The test is the switch's syslog daemon: a datagram
// socket bound at /dev/log inside the switch.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "switch_settings.h"
#include "test_support.h"
#include "tool_run.h"

namespace {

using testing_support::contains;
using testing_support::tool;

// The system log of the switch: every datagram sent to /dev/log.
class SystemLog {
 public:
  SystemLog() {
    unlink("/dev/log");
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "/dev/log");
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~SystemLog() {
    if (fd_ >= 0) close(fd_);
    unlink("/dev/log");
  }
  bool bound() const { return bound_; }
  // The datagrams that arrived since the last call.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd_, buf, sizeof buf, 0)) > 0) out.emplace_back(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

STARTCFG_SWITCH(ToolAudit, "--max-vdc 2");

TEST(ToolAudit, EveryChangeIsOneLineInTheSystemLog) {
  SystemLog syslog;
  ASSERT_TRUE(syslog.bound());
  // Priority 29: facility daemon (3), notice (5); 27: daemon, error (3).
  struct Case {
    const char* args;
    int code;
    const char* priority;  // null: no line
    std::string text;      // after "startcfg[PID]: "
  } cases[] = {
      {"init", 0, "<29>", "init: by root (uid 0); vdc all; result ok"},
      {"status", 1, nullptr, ""},
      {"save --dry-run", 0, nullptr, ""},
      {"save", 0, "<29>",
       "save: by root (uid 0); vdc all; result ok: saved staging (vdc all) into slot 0, now current"},
      {"-q save", 0, "<29>",
       "save: by root (uid 0); vdc all; result ok: saved staging (vdc all) into slot 1, now current"},
      {"verify 0", 0, nullptr, ""},
      {"erase -y --staging --vdc 2 all", 0, "<29>",
       "erase -y --staging --vdc 2 all: by root (uid 0); vdc 2; result ok: erased all configuration in staging (vdc 2)"},
      {"cmos get", 0, nullptr, ""},
      {"load --slot 0 --vdc 2 --no-cmos", 0, "<29>",
       "load --slot 0 --vdc 2 --no-cmos: by root (uid 0); slot 0; vdc 2; result ok: loaded slot 0 into staging (vdc 2)"},
      {"archive unzip --staging /nonexistent.tar.gz", 1, "<27>",
       "archive unzip --staging /nonexistent.tar.gz: by root (uid 0); vdc all; result failed (exit 1): "},
      {"save --trial", 0, "<29>",
       "save --trial: by root (uid 0); vdc all; result ok: saved staging (vdc all) into slot 0, now current on trial: "
       "the next start loads it, and the start after that goes back to slot 1 unless 'startcfg confirm' runs"},
      {"save --trial", 1, "<27>",
       "save --trial: by root (uid 0); vdc all; result failed (exit 1): save refused: slot 0 is on trial still: "
       "confirm it ('startcfg confirm') before another save on trial; nothing was changed"},
      {"confirm", 0, "<29>",
       "confirm: by root (uid 0); vdc all; result ok: confirmed slot 0: it stays current, no longer on trial (before "
       "its trial boot)"},
  };
  syslog.lines();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = tool(c.args);
    EXPECT_EQ(r.code == 0, c.code == 0) << r.err;
    const auto lines = syslog.lines();
    if (c.priority == nullptr) {
      EXPECT_TRUE(lines.empty()) << lines.front();
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    const std::string& l = lines.front();
    EXPECT_EQ(l.substr(0, 4), c.priority) << l;
    const std::size_t text = l.find("]: ");
    ASSERT_TRUE(contains(l, " startcfg[") && text != std::string::npos) << l;
    EXPECT_EQ(l.substr(text + 3, c.text.size()), c.text);
  }
}

}  // namespace
