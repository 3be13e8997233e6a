// SPDX-License-Identifier: LGPL-2.1-or-later
// The commands of the tool, one object each, defined beside their code.
#pragma once

#include "cli.h"

namespace startcfg_tool {

extern const Command kStatus, kVerify, kMounted, kPresence;
extern const Command kLoad, kSave, kConfirm, kInit, kMirror, kErase;
extern const Command kDiff;
extern const Command kCmos, kFiles, kArchive, kVersion, kLock;
extern const Command kHelp;

// The relations of `version compare A REL B`, as REL is written.
std::vector<std::string> relation_names();

// The words a placeholder of a usage stands for, where they are few
// (SLOT, TAG, REL, COMMAND of help); none otherwise.
std::vector<std::string> placeholder_values(const std::string& command, const std::string& placeholder);

// The options that take a value, as Args reads them.
const std::vector<std::string>& value_options();

// "unknown command 'NAME'", and the command meant when one is near.
std::string unknown_command(const std::string& name);

}  // namespace startcfg_tool
