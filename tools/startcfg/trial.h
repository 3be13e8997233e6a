// SPDX-License-Identifier: LGPL-2.1-or-later
// A save on trial as the tool words it: which slot is on trial and where
// its trial stands are the library's answers (startcfg_trial_state_get),
// and what a save, a load or a confirm did with a trial is read from the
// library's log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json_out.h"
#include "startup_config.h"

namespace startcfg_tool {

struct Trial {
  int32_t slot = -1;  // -1: no slot is on trial
  uint32_t state = STARTCFG_TRIAL_NONE;
  bool running() const { return slot >= 0; }
};
Trial trial_now();

// "saved" or "boot begun", as the trial file words them; "none".
const char* trial_state_name(uint32_t state);

// The library's text in the tool's words: the call that ends a trial is
// the command that does ("unless 'startcfg confirm' runs").
std::string tool_words(std::string text);

// The lines that `op` ("startcfg_boot_load") logged about a trial, in the
// tool's words and in order, without the op.
std::vector<std::string> trial_lines(const std::string& log, const std::string& op);

// What status says of a trial: its line after "trial:" and its JSON
// (null when none).  `previous_sound` is the library's verdict on the
// slot an unconfirmed trial goes back to.
std::string trial_status_text(const Trial& t, bool previous_sound);
JsonValue trial_status_json(const Trial& t, bool previous_sound);

}  // namespace startcfg_tool
