// SPDX-License-Identifier: LGPL-2.1-or-later
// The record of every change: a command that changes a slot, staging or
// CMOS writes one line to the system log (ident "startcfg", facility
// daemon) with its words, who ran it, its result and its outcome line,
// so that the journal shows who changed what, and when.
#pragma once

#include <string>
#include <vector>

namespace startcfg_tool {

// The line that tells a command's outcome: its summary or its failure,
// the last one noted.
void note_outcome(const std::string& line);
const std::string& last_outcome();

// True when `command` with `words` (its arguments) changes a slot,
// staging or CMOS: the commands and subcommands listed in audit.cc,
// never with --dry-run.
bool changes_something(const std::string& command, const std::vector<std::string>& words);

// Writes the line of a command that changed something (or tried to) and
// ended with exit status `rc`.
void record_change(const std::string& command, const std::vector<std::string>& words, int rc);

}  // namespace startcfg_tool
