// SPDX-License-Identifier: LGPL-2.1-or-later
// Command-line plumbing of the startcfg tool: arguments, status texts,
// exit codes and the table of commands.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace startcfg_tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A usage mistake: reported in one line and a hint, exit code 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// --help where a command reads its options: the command's help is shown.
struct HelpRequested {};

// The words after a command (or sub-command) name, consumed as the command
// reads them.  Options come first: they end at the first word that is not
// an option (or at "--", which is dropped), and every word after that is a
// positional word, whatever it looks like, so the command that `lock` runs
// or a path given to `files add` keeps its own options.  A command reads
// its options, then its positional words, in the order of its usage; a
// sub-command word (cmos show, erase all) may be followed by options of
// its own, read after it.  Options that take a value are the same for
// every command (--slot, --vdc, ...), so the options can be told from the
// positional words before a command asks for them.
class Args {
 public:
  explicit Args(std::vector<std::string> words) : words_(std::move(words)) {}

  // Removes "--name" from the options if present.
  bool flag(const std::string& name);
  // Removes "--name VALUE" (or "--name=VALUE") from the options and returns
  // VALUE; the last one counts when it is given twice.
  bool option(const std::string& name, std::string& value);
  // Whether "--name" (with a value) is among the options, left in place.
  bool option_given(const std::string& name) const;
  // As option(), for a number not above `max`.
  bool number(const std::string& name, uint32_t max, uint32_t& value);
  // The next positional word; a usage error when there is none, or when an
  // option the command did not read comes first.
  std::string next(const char* what);
  // Every remaining positional word, after the options the command read.
  std::vector<std::string> rest();
  // A usage error for anything left over.
  void done();
  bool empty() const { return words_.empty(); }

 private:
  // How many words at the front are options and their values; `ended` is
  // set when "--" follows them.
  std::size_t option_words(bool* ended = nullptr) const;
  // A usage error for an option left unread at the front, then "--" dropped.
  void end_of_options();

  std::vector<std::string> words_;
};

uint32_t parse_number(const std::string& text, uint32_t max, const char* what);

// --vdc N, `absent` (default 0, every VDC) when not given; a VDC the
// switch does not have is a usage error (exit 2) in every command, rather
// than the library's EINVAL.
uint16_t vdc_option(Args& args, uint16_t absent = 0);
// "all" for 0, else the number: how summaries name the VDC of --vdc.
std::string vdc_name(uint16_t vdc);

// "--slot N" or "--staging" (the default), and --vdc (`default_vdc` when
// not given): where a files or archive command works.
struct Place {
  bool staging = true;
  uint32_t slot = 0;
  uint32_t vdc = 0;
};
Place place_option(Args& args, uint32_t default_vdc);

// --jobs N: how many archive steps of a save or load run at once; the
// library's default otherwise.
void jobs_option(Args& args);

// "NAME (0xVALUE): meaning" of a library status.
std::string describe(uint32_t status);

// Prints "<what> failed: <describe(status)>" on stderr; answers 1.
int report_failure(const std::string& what, uint32_t status);
// 0 with the summary `done`, or the failure reported under `what`.
int report_outcome(const std::string& what, uint32_t status, const std::string& done);
// Prints the line on stderr; answers 1.
int fail(const std::string& line);
// An error line on stderr, printf-style, kept for the error document of a
// --json run (json_errors.h).
void error_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Prints the one-line summary of a step unless the library's own log is
// shown instead (--log) or the tool is quiet (-q).
void summary(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void set_quiet_summaries(bool quiet);

// -q: standard output goes to /dev/null from here on; a command that `lock`
// runs gets the original one (original_stdout()).
void silence_stdout();
int original_stdout();

// fflush, keeping the error number of the stream's first failed flush for
// the check of the output at exit: the stream's error indicator stays set
// after a failed write, its reason does not.
void flush_output(std::FILE* stream);
// That error number, 0 when none was seen.
int flush_error(std::FILE* stream);

struct Command {
  const char* name;
  int (*run)(Args& args);
  const char* usage;  // after "startcfg <name>"
  const char* help;   // what it does, several lines
  // One line for the command tables (README); the first sentence of `help`
  // when null.
  const char* summary = nullptr;
  // Exit codes, one "CODE<TAB>meaning" a line; null: 0 success, 1 failure,
  // 2 usage error.
  const char* exit_status = nullptr;
  // The keys of its --json output, one "KEY<TAB>meaning" a line; a nested
  // key is written as its path ("slots[].health"); null: no --json.
  const char* json = nullptr;
};

// The exit codes of a command that has none of its own.
inline constexpr const char* kDefaultExitStatus = "0\tsuccess\n1\tfailure\n2\tusage error";

const std::vector<Command>& commands();

// The help of `startcfg --help` and `startcfg <command> --help`.
void print_usage(std::FILE* out);
void print_command_help(std::FILE* out, const Command& c);
// The lines "CODE<TAB>meaning" of a command's exit status, as pairs; a line
// that goes on the one before has an empty code.
std::vector<std::pair<std::string, std::string>> exit_codes(const Command& c);
// The lines "KEY<TAB>meaning" of a command's --json keys, as pairs; none
// when it has no --json.
std::vector<std::pair<std::string, std::string>> json_keys(const Command& c);

// "startcfg 1.0.0 (libstartup-config)".
const char* version_text();

}  // namespace startcfg_tool
