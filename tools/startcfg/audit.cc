// SPDX-License-Identifier: LGPL-2.1-or-later
#include "audit.h"

#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace startcfg_tool {

namespace {

// Decides whether a command counts as a change and writes its line to the system log. A summary or
// failure reaches this string through note_outcome, each one replacing the last, and record_change
// appends it to the line, so the outcome has to be noted before the record is written.
// changes_something works from the kChangers table alone and does not touch this state.
std::string g_outcome;

// The commands that change something; of those with subcommands, only the
// subcommands named (the first word) do.
struct Changer {
  const char* command;
  std::vector<const char*> subcommands;  // empty: every use
};

// A changing command or subcommand that is missing here makes changes_something answer false. cmos
// leaves out show and get, and archive leaves out zip.
const Changer kChangers[] = {
    {"load", {}},
    {"save", {}},
    {"confirm", {}},
    {"erase", {}},
    {"mirror", {}},
    {"init", {}},
    {"cmos", {"set", "snapshot", "restore", "erase-ip", "erase-bootmode"}},
    {"files", {"add", "restore", "default-restore"}},
    {"archive", {"unzip"}},
};

// The value after `option` in `words` ("--vdc 2" or "--vdc=2"), or empty.
std::string option_value(const std::vector<std::string>& words, const std::string& option) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Words after -- are positional, so a --slot found there is not this command's option.
    if (words[i] == "--") break;
    if (words[i] == option && i + 1 < words.size()) return words[i + 1];
    if (words[i].rfind(option + "=", 0) == 0) return words[i].substr(option.size() + 1);
  }
  return "";
}

std::string who() {
  const uid_t uid = getuid();
  // getpwuid gives null for a uid without a password entry; the name is then "?" and the number
  // still tells who it was.
  const passwd* pw = getpwuid(uid);
  std::string name = pw != nullptr ? pw->pw_name : "?";
  name += " (uid " + std::to_string(uid) + ")";
  if (const char* sudo = std::getenv("SUDO_USER"); sudo != nullptr && *sudo != '\0')
    name += std::string(" via sudo by ") + sudo;
  return name;
}

}  // namespace

void note_outcome(const std::string& line) { g_outcome = line; }

const std::string& last_outcome() { return g_outcome; }

bool changes_something(const std::string& command, const std::vector<std::string>& words) {
  if (std::find(words.begin(), words.end(), "--dry-run") != words.end()) return false;
  for (const auto& c : kChangers) {
    if (command != c.command) continue;
    if (c.subcommands.empty()) return true;
    return !words.empty() &&
           std::any_of(c.subcommands.begin(), c.subcommands.end(), [&](const char* s) { return words.front() == s; });
  }
  return false;
}

// For archive unzip --slot 1 --vdc 2 a.tgz run by root without sudo, the line reads "archive unzip
// --slot 1 --vdc 2 a.tgz: by root (uid 0); slot 1; vdc 2; result ok: archive unpacked: a.tgz".
void record_change(const std::string& command, const std::vector<std::string>& words, int rc) {
  std::string line = command;
  for (const auto& w : words) line += " " + w;
  const std::string slot = option_value(words, "--slot"), vdc = option_value(words, "--vdc");
  line += ": by " + who();
  if (!slot.empty()) line += "; slot " + slot;
  line += "; vdc " + (vdc.empty() ? std::string("all") : vdc);
  line += rc == 0 ? "; result ok" : "; result failed (exit " + std::to_string(rc) + ")";
  if (!g_outcome.empty()) line += ": " + g_outcome;
  openlog("startcfg", LOG_PID, LOG_DAEMON);
  syslog(rc == 0 ? LOG_NOTICE : LOG_ERR, "%s", line.c_str());
  closelog();
}

}  // namespace startcfg_tool
