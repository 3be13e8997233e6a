// SPDX-License-Identifier: LGPL-2.1-or-later
// startcfg: the startup configuration of the switch from the command line.
#include <stdio_ext.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "audit.h"
#include "cli.h"
#include "commands.h"
#include "json_errors.h"
#include "library_log.h"
#include "progress.h"
#include "startup_config.h"

namespace {

// Whether all that was written on `stream` reached its file, as gnulib's
// close_stream judges it: no write failed before and the close (a flush
// only for standard error, which must stay open for the line) did not
// fail, unless it found the descriptor closed with nothing to write.
// `error` becomes the reason: the close's, else that of a failed flush
// before (flush_output()), 0 when none is known.
bool closed_whole(std::FILE* stream, int& error) {
  const bool pending = __fpending(stream) != 0;
  const bool failed_before = std::ferror(stream) != 0;
  error = startcfg_tool::flush_error(stream);
  errno = 0;
  const bool close_failed = (stream == stderr ? std::fflush(stream) : std::fclose(stream)) != 0;
  if (!failed_before && !(close_failed && (pending || errno != EBADF))) return true;
  if (close_failed) error = errno;
  return false;
}

// Where the process ends: the output of every path (a command, its
// --json document or error document, --help, --version, a usage error)
// is checked once here, as coreutils' close_stdout does, EPIPE included
// (with SIGPIPE ignored a closed pipe is lost output too).  A loss is one
// line; a status that already says the run did not succeed is kept,
// being the more precise, and success becomes failure.
int close_outputs(int code, std::FILE* log, const std::string& log_name) {
  using namespace startcfg_tool;
  int error = 0;
  const auto lost = [&](const std::string& what) {
    if (error != 0)
      std::fprintf(stderr, "startcfg: %s: write error: %s\n", what.c_str(), std::strerror(error));
    else
      std::fprintf(stderr, "startcfg: %s: write error\n", what.c_str());
    if (code == kExitOk) code = kExitFailure;
  };
  if (!closed_whole(stdout, error)) lost("standard output");
  if (log != nullptr) {
    set_library_log(nullptr);
    if (!closed_whole(log, error)) lost("--log " + log_name);
  }
  return code;
}

// A usage mistake: one line, then where to read more.
int usage_error(const std::string& what, const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", what.c_str(), message.c_str(), what.c_str());
  startcfg_tool::note_error(what + ": " + message);
  return startcfg_tool::kExitUsage;
}

// A command with --json among its words answers in JSON on every outcome.
bool asks_json(const startcfg_tool::Command& c, const std::vector<std::string>& words) {
  if (c.json == nullptr) return false;
  for (const auto& w : words) {
    if (w == "--") break;
    if (w == "--json") return true;
  }
  return false;
}

// The step a failed command met and the program's own error line, from
// the library's log, where the failure line would send the operator to
// --log for it; a refusal or a slot's fault already says why.
void report_cause(const char* command, const std::string& log) {
  if (startcfg_tool::last_outcome().find("shows the failing command") == std::string::npos) return;
  const auto step = startcfg_tool::last_failed_step(log);
  if (!step) return;
  std::fprintf(stderr, "%s: the step that failed: %s (exit %s)\n", command, step->command.c_str(), step->code.c_str());
  if (!step->error.empty()) std::fprintf(stderr, "%s: its last error: %s\n", command, step->error.c_str());
}

// One command, its usage errors and help included; a command that changes
// something leaves its line in the system log.
int run_command(const startcfg_tool::Command& c, startcfg_tool::Args& args, const std::string& what,
                const std::vector<std::string>& words, std::FILE* log, bool quiet) {
  using namespace startcfg_tool;
  try {
    if (args.flag("--help")) throw HelpRequested{};
    if (args.flag("-q") || args.flag("--quiet")) quiet = true;
    set_library_log(log);
    set_quiet_summaries(log != nullptr || quiet);
    if (quiet) silence_stdout();
    const bool recorded = changes_something(c.name, words);
    // The whole command's library log, for the cause of a failure;
    // with --log the operator reads that log itself, as it comes.
    std::optional<CapturedLog> whole;
    if (log == nullptr) whole.emplace();
    std::optional<Progress> progress;
    if (whole) progress.emplace(c.name, quiet);
    const int rc = c.run(args);
    progress.reset();
    if (rc == kExitFailure && whole) report_cause(c.name, whole->text());
    if (recorded) record_change(c.name, words, rc);
    flush_output(stdout);
    if (log != nullptr) flush_output(log);
    return rc;
  } catch (const HelpRequested&) {
    print_command_help(stdout, c);
    return kExitOk;
  } catch (const UsageError& e) {
    return usage_error(what, e.what());
  } catch (const std::bad_alloc&) {
    // A last line of defence: no command is meant to need more memory
    // than it has, but one that runs out fails with a line, not an abort.
    flush_output(stdout);
    std::fprintf(stderr, "%s failed: out of memory\n", c.name);
    return kExitFailure;
  }
}

// The command line's run; `log` and `log_name`: the --log stream opened
// and the name it was given, for the check at the end.
int run(int argc, char** argv, std::FILE*& log, std::string& log_name) {
  using namespace startcfg_tool;
  std::vector<std::string> words(argv + 1, argv + argc);
  bool quiet = false;
  // The tool's own options, up to the command name.
  while (!words.empty() && words.front().size() > 1 && words.front()[0] == '-') {
    const std::string w = words.front();
    words.erase(words.begin());
    if (w == "--") break;
    if (w == "--help") {
      print_usage(stdout);
      return kExitOk;
    }
    if (w == "--version") {
      std::printf("%s\n", version_text());
      return kExitOk;
    }
    if (w == "-q" || w == "--quiet") {
      quiet = true;
      continue;
    }
    if (w == "--log" || w.rfind("--log=", 0) == 0) {
      std::string file = w == "--log" ? (words.empty() ? "" : words.front()) : w.substr(6);
      if (w == "--log" && !words.empty()) words.erase(words.begin());
      if (file.empty()) return usage_error("startcfg", "--log needs a file (or -)");
      if (log != nullptr && log != stderr) std::fclose(log);
      log = file == "-" ? stderr : std::fopen(file.c_str(), "a");
      log_name = file;
      if (log == nullptr) {
        std::fprintf(stderr, "startcfg: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
        return kExitFailure;
      }
      continue;
    }
    return usage_error("startcfg", "unknown option '" + w.substr(0, w.find('=')) + "'");
  }
  if (words.empty()) return usage_error("startcfg", "missing command");
  const std::string name = words.front();
  words.erase(words.begin());
  for (const auto& c : commands()) {
    if (name != c.name) continue;
    Args args(words);
    const std::string what = std::string("startcfg ") + c.name;
    set_json_run(asks_json(c, words));
    const int rc = run_command(c, args, what, words, log, quiet);
    flush_output(stdout);
    finish_json_run(rc);
    return rc;
  }
  return usage_error("startcfg", unknown_command(name));
}
}  // namespace

int main(int argc, char** argv) {
  std::FILE* log = nullptr;
  std::string log_name;
  int code = startcfg_tool::kExitFailure;
  try {
    code = run(argc, argv, log, log_name);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "startcfg failed: out of memory\n");
  }
  return close_outputs(code, log, log_name);
}
