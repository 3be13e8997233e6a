// SPDX-License-Identifier: LGPL-2.1-or-later
#include "trial.h"

#include "layout.h"

namespace startcfg_tool {

namespace {

// The search resumes after the inserted text, at `at + to.size()`, so a replacement that itself
// contains `from` is not matched again. `from` must not be empty: it would match at each position
// and the loop would keep inserting.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// With kSlots at 2, slot 0 gives 1 and slot 1 gives 0. A slot of -1 would wrap to 0 and look real,
// so callers test running() first.
uint32_t previous_of(const Trial& t) { return (static_cast<uint32_t>(t.slot) + 1) % kSlots; }

}  // namespace

Trial trial_now() {
  Trial t;
  t.slot = startcfg_trial_state_get(&t.state);
  if (t.slot < 0) t.state = STARTCFG_TRIAL_NONE;
  return t;
}

const char* trial_state_name(uint32_t state) {
  return state == STARTCFG_TRIAL_SAVED ? "saved" : state == STARTCFG_TRIAL_BOOT_BEGUN ? "boot begun" : "none";
}

// The longer phrase goes first: replacing the bare function name before it would leave "'startcfg
// confirm' is called" behind.
std::string tool_words(std::string text) {
  replace_all(text, "startcfg_boot_confirm is called", "'startcfg confirm' runs");
  replace_all(text, "startcfg_boot_confirm", "'startcfg confirm'");
  return text;
}

// `rfind(prefix, 0) == 0` is a starts-with test, and a last line without a newline still counts.
std::vector<std::string> trial_lines(const std::string& log, const std::string& op) {
  std::vector<std::string> lines;
  const std::string prefix = op + ": ";
  for (std::size_t from = 0; from < log.size();) {
    std::size_t end = log.find('\n', from);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(from, end - from);
    if (line.rfind(prefix, 0) == 0 && line.find(" on trial") != std::string::npos)
      lines.push_back(tool_words(line.substr(prefix.size())));
    from = end + 1;
  }
  return lines;
}

// For slot 1 of two, begun and with a sound previous slot, this gives "slot 1, trial boot begun:
// the next start goes back to slot 0 unless 'startcfg confirm' runs".
std::string trial_status_text(const Trial& t, bool previous_sound) {
  if (!t.running()) return "none";
  const std::string slot = "slot " + std::to_string(t.slot), previous = "slot " + std::to_string(previous_of(t));
  const bool begun = t.state == STARTCFG_TRIAL_BOOT_BEGUN;
  std::string text = slot + (begun ? ", trial boot begun: " : ", saved on trial: the next start is its trial boot");
  if (!previous_sound)
    return text + (begun ? "" : "; ") + previous + " holds no sound configuration to go back to, so " +
           (begun ? "the next start" : "the start after that") + " keeps " + slot + " and ends the trial";
  return text + (begun ? "the next start" : ", and the start after that") + " goes back to " + previous +
         " unless 'startcfg confirm' runs";
}

// `goes_back_to` is null when the previous slot is not sound, matching the text form, where the
// trial slot is then kept.
JsonValue trial_status_json(const Trial& t, bool previous_sound) {
  if (!t.running()) return JsonValue::null();
  JsonValue j = JsonValue::object();
  j.set("slot", JsonValue::number(t.slot));
  j.set("state", JsonValue::string(trial_state_name(t.state)));
  j.set("goes_back_to", previous_sound ? JsonValue::number(previous_of(t)) : JsonValue::null());
  return j;
}

}  // namespace startcfg_tool
