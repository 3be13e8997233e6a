// SPDX-License-Identifier: LGPL-2.1-or-later
// --json on every outcome: a command that fails before (or instead of)
// printing its document still prints one JSON document on standard
// output, the error's, beside its error line on standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace startcfg_tool {

// The run is a --json one: an error noted from here on goes into the error
// document as well.
void set_json_run(bool on);
bool json_run();

// An error line of the command, as printed on standard error; `status`,
// the library's status behind it, when there is one.
void note_error(const std::string& line, std::optional<uint32_t> status = std::nullopt);

// print_json() calls this: the command's own document is out.
void note_json_printed();

// After a --json run that exits `code`: when it exits non-zero and printed
// no document, prints {"error": {...}} with the errors noted.
void finish_json_run(int code);

// The keys of the error document, "KEY<TAB>meaning" a line, as the man
// page lists them.
extern const char* const kJsonErrorKeys;

}  // namespace startcfg_tool
