// SPDX-License-Identifier: LGPL-2.1-or-later
// help [COMMAND], and the nearest command to a mistyped one.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"

namespace startcfg_tool {

namespace {

// Edits (insert, delete, change, swap of neighbours) from a to b.
std::size_t distance(const std::string& a, const std::string& b) {
  // d[i][j] holds the fewest edits that turn the first i characters of a into the first j of b.
  // The extra row and column stand for the empty prefixes, so the lookups at i - 1 and j - 1 stay
  // inside the table.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      // A swap counts as one edit, not two changes: for "hlep" and "help" at i = j = 3 the pairs
      // cross, and d[1][1] + 1 gives 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

int help(Args& args) {
  const std::vector<std::string> rest = args.rest();
  if (rest.size() > 1) throw UsageError("unexpected argument '" + rest[1] + "'");
  if (rest.empty()) {
    print_usage(stdout);
    return kExitOk;
  }
  for (const auto& c : commands())
    if (rest[0] == c.name) {
      print_command_help(stdout, c);
      return kExitOk;
    }
  throw UsageError(unknown_command(rest[0]));
}

}  // namespace

std::string unknown_command(const std::string& name) {
  std::string best;
  std::size_t best_distance = 3;  // at most two edits away
  for (const auto& c : commands()) {
    const std::size_t d = distance(name, c.name);
    // A strictly smaller distance is needed to replace best, so the first of equally near commands
    // stays. A prefix counts only while nothing is chosen: "arch" is three edits from "archive",
    // too far by distance, yet is suggested. best_distance then remains 3, and a later command
    // within two edits still wins.
    if (d < best_distance || (!name.empty() && std::string(c.name).rfind(name, 0) == 0 && best.empty())) {
      best = c.name;
      best_distance = std::min(d, best_distance);
    }
  }
  return "unknown command '" + name + "'" + (best.empty() ? "" : "; did you mean '" + best + "'?");
}

const Command kHelp{"help", help, "[COMMAND]",
                    "The tool's help, or with COMMAND that command's, as\n"
                    "'startcfg COMMAND --help' shows it.",
                    "The tool's help, or a command's."};

}  // namespace startcfg_tool
