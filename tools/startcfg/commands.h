// The commands of the tool, one object each, defined beside their code.
#pragma once

#include "cli.h"

namespace startcfg_tool {

extern const Command kStatus, kVerify, kMounted, kPresence;
extern const Command kLoad, kSave, kInit, kMirror, kErase;
extern const Command kDiff;
extern const Command kCmos, kFiles, kArchive, kVersion, kLock;

}  // namespace startcfg_tool
