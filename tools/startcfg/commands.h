// The commands of the tool, one object each, defined beside their code.
#pragma once

#include "cli.h"

namespace startcfg_tool {

extern const Command kStatus, kVerify, kMounted, kPresence;
extern const Command kLoad, kSave, kInit, kMirror, kErase;
extern const Command kDiff;
extern const Command kCmos, kFiles, kArchive, kVersion, kLock;
extern const Command kHelp;

// "unknown command 'NAME'", and the command meant when one is near.
std::string unknown_command(const std::string& name);

}  // namespace startcfg_tool
