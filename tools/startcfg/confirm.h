// SPDX-License-Identifier: LGPL-2.1-or-later
// What the commands that remove or overwrite configuration share: the
// question asked of an operator at a terminal, and the dry run.
#pragma once

#include <string>
#include <vector>

#include "cli.h"

namespace startcfg_tool {

// -y/--yes and --dry-run of a destructive command.
struct Confirmation {
  bool yes = false;
  bool dry_run = false;

  // Reads the options; may be called again for options given later.
  void read(Args& args);
};

// Whether to go ahead.  With -y, or when standard input is not a terminal
// (scripts), at once.  Otherwise the plan goes to standard error and the
// question, with " [y/N] ", is asked; only "y" or "yes" goes ahead.
bool go_ahead(const Confirmation& c, const std::vector<std::string>& plan, const std::string& question);

// The line of an operator's "no": nothing was changed; answers 1.
int not_confirmed(const std::string& command);

// --dry-run: the plan on standard output and that nothing was changed;
// answers 0.
int dry_run(const std::vector<std::string>& plan);

}  // namespace startcfg_tool
