// Command-line plumbing of the startcfg tool: arguments, status texts,
// exit codes and the table of commands.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace startcfg_tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A usage mistake: reported with the command's usage, exit code 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The words after the command name, consumed as the command reads them.
class Args {
 public:
  explicit Args(std::vector<std::string> words) : words_(std::move(words)) {}

  // Removes "--name" if present.
  bool flag(const std::string& name);
  // Removes "--name VALUE" (or "--name=VALUE") and returns VALUE.
  bool option(const std::string& name, std::string& value);
  // As option(), for a number not above `max`.
  bool number(const std::string& name, uint32_t max, uint32_t& value);
  // The next positional word; a usage error when there is none.
  std::string next(const char* what);
  // Every remaining word ("--" ends the options and is dropped).
  std::vector<std::string> rest();
  // A usage error for anything left over.
  void done() const;
  bool empty() const { return words_.empty(); }

 private:
  std::vector<std::string> words_;
};

uint32_t parse_number(const std::string& text, uint32_t max, const char* what);

// "NAME (0xVALUE): meaning" of a library status.
std::string describe(uint32_t status);

// Prints "<what> failed: <describe(status)>" on stderr; answers 1.
int report_failure(const std::string& what, uint32_t status);

// Prints the one-line summary of a step unless the library's own log is
// shown instead (--log).
void summary(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void set_quiet_summaries(bool quiet);

struct Command {
  const char* name;
  int (*run)(Args& args);
  const char* usage;  // after "startcfg <name>"
  const char* help;   // what it does, several lines
};

const std::vector<Command>& commands();

}  // namespace startcfg_tool
