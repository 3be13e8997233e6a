// SPDX-License-Identifier: LGPL-2.1-or-later
#include "confirm.h"

#include <unistd.h>

#include <cstdio>

namespace startcfg_tool {

void Confirmation::read(Args& args) {
  // The flag is asked for first so that Args sees it even when `yes` is already true; the "|| yes"
  // keeps what an earlier call found.
  yes = args.flag("-y") || yes;
  yes = args.flag("--yes") || yes;
  dry_run = args.flag("--dry-run") || dry_run;
}

bool go_ahead(const Confirmation& c, const std::vector<std::string>& plan, const std::string& question) {
  // isatty answers 1 only for a terminal; any other answer goes ahead without a question.
  if (c.yes || isatty(STDIN_FILENO) != 1) return true;
  for (const auto& line : plan) std::fprintf(stderr, "%s\n", line.c_str());
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  char answer[64];
  // End of input or a read error counts as no. The newline ends the line the question left open.
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) {
    std::fputc('\n', stderr);
    return false;
  }
  std::string a(answer);
  while (!a.empty() && (a.back() == '\n' || a.back() == '\r' || a.back() == ' ')) a.pop_back();
  while (!a.empty() && a.front() == ' ') a.erase(a.begin());
  // Just these spellings agree, after blanks at both ends are cut; an empty line is a no.
  return a == "y" || a == "Y" || a == "yes" || a == "YES" || a == "Yes";
}

int not_confirmed(const std::string& command) {
  std::fprintf(stderr, "%s: not confirmed; nothing was changed\n", command.c_str());
  return kExitFailure;
}

int dry_run(const std::vector<std::string>& plan) {
  for (const auto& line : plan) std::printf("%s\n", line.c_str());
  std::printf("dry run: nothing was changed\n");
  return kExitOk;
}

}  // namespace startcfg_tool
