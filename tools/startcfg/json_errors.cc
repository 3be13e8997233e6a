// SPDX-License-Identifier: LGPL-2.1-or-later
#include "json_errors.h"

#include "json_out.h"
#include "startup_config.h"

namespace startcfg_tool {

namespace {
// Gathers a run's error lines in variables of the process and prints them at the end as one JSON
// document. Lines are noted whether or not the run is a JSON one; that flag matters only in
// finish_json_run. print_json reports back through note_json_printed, which keeps a second
// document from following the command's own. Nothing here is ever cleared, so the state serves a
// single run.
bool g_json_run = false;
bool g_printed = false;
std::string g_message;
std::optional<uint32_t> g_status;
}  // namespace

void set_json_run(bool on) { g_json_run = on; }
bool json_run() { return g_json_run; }

void note_error(const std::string& line, std::optional<uint32_t> status) {
  std::string text = line;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Line feeds go between messages only: "a\n" and then "b\n" are kept as "a\nb".
  if (!g_message.empty()) g_message += '\n';
  g_message += text;
  // The first status noted stays, even when later lines bring another.
  if (status && !g_status) g_status = status;
}

void note_json_printed() { g_printed = true; }

void finish_json_run(int code) {
  if (!g_json_run || g_printed || code == 0) return;
  JsonValue error = JsonValue::object();
  error.set("exit", JsonValue::number(code));
  error.set("code", g_status ? JsonValue::number(*g_status) : JsonValue::null());
  std::optional<std::string> name;
  if (g_status) {
    const std::string text = startcfg_status_text(*g_status);
    // The name is what precedes the first colon; without a colon, find gives npos and the whole
    // text is taken.
    name = text.substr(0, text.find(':'));
  }
  error.set("status", JsonValue::string_or_null(name));
  error.set("message", JsonValue::string(g_message));
  JsonValue doc = JsonValue::object();
  doc.set("error", std::move(error));
  print_json(doc);
}

const char* const kJsonErrorKeys =
    "error\tobject: the failure, instead of the command's document\n"
    "error.exit\tnumber: the exit status, the same as without --json\n"
    "error.code\tnumber or null: the library's status behind the failure (as in startup_config.h); null "
    "when the failure is the tool's own (a usage error, nothing saved yet, ...)\n"
    "error.status\tstring or null: the name of that status, \"STARTCFG_ERR_...\"; null with code\n"
    "error.message\tstring: what standard error says, its lines joined by line feeds";

}  // namespace startcfg_tool
