// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "audit.h"
#include "commands.h"
#include "json_errors.h"
#include "layout.h"
#include "progress.h"
#include "startup_config.h"

namespace startcfg_tool {

namespace {

// The options that take a value, for every command alike: one that is
// not listed here is read as a flag, and its value as a positional word.
const char* const kValueOptions[] = {"--slot", "--vdc", "--jobs", "--timeout", "-w", "--conflict-exit-code", "-E"};

}  // namespace

// Built from kValueOptions on the first call and kept for the life of the process, so the
// reference stays valid.
const std::vector<std::string>& value_options() {
  static const std::vector<std::string> all(std::begin(kValueOptions), std::end(kValueOptions));
  return all;
}

namespace {

// Compares the whole word, so callers holding "--vdc=2" strip it with option_name first.
bool takes_value(const std::string& name) {
  for (const char* o : kValueOptions)
    if (name == o) return true;
  return false;
}

// "-x" or "--name[=VALUE]"; "-" alone is a positional word.
bool is_option(const std::string& word) { return word.size() > 1 && word[0] == '-' && word != "--"; }

std::string option_name(const std::string& word) { return word.substr(0, word.find('=')); }

}  // namespace

// Counts the leading words that are options or their values. For --vdc 2 --json -- x the count
// goes to 2, then 3, and stops at --, so the answer is 3 and ended is true.
std::size_t Args::option_words(bool* ended) const {
  std::size_t i = 0;
  while (i < words_.size() && is_option(words_[i])) {
    const bool inline_value = words_[i].find('=') != std::string::npos;
    i += takes_value(option_name(words_[i])) && !inline_value ? 2 : 1;
  }
  // A value option that is the last word steps past the end: a lone --vdc gives 2, cut back to 1
  // here.
  i = std::min(i, words_.size());
  if (ended != nullptr) *ended = i < words_.size() && words_[i] == "--";
  return i;
}

bool Args::flag(const std::string& name) {
  if (takes_value(name)) throw std::logic_error(name + " takes a value");
  bool found = false;
  // option_words() is asked again on each round because erasing a word shortens the option part.
  // After an erase, i stays put, since the next word has moved into its place.
  for (std::size_t i = 0; i < option_words();) {
    if (words_[i] == name) {
      words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(i));
      found = true;
      continue;
    }
    if (option_name(words_[i]) == name) throw UsageError(name + " takes no value");
    // Steps over an option together with its value, so in --slot --staging the second word is the
    // value of --slot and is not taken as a flag.
    i += takes_value(option_name(words_[i])) && words_[i].find('=') == std::string::npos ? 2 : 1;
  }
  return found;
}

bool Args::option(const std::string& name, std::string& value) {
  if (!takes_value(name)) throw std::logic_error(name + " is not an option with a value");
  bool found = false;
  for (std::size_t i = 0; i < option_words();) {
    const auto at = words_.begin() + static_cast<std::ptrdiff_t>(i);
    const bool inline_value = words_[i].find('=') != std::string::npos;
    if (words_[i] == name) {
      if (i + 1 == words_.size()) throw UsageError(name + " needs a value");
      // The next word is the value whatever it looks like. A later use of the option overwrites an
      // earlier one, so --vdc 1 --vdc 2 gives 2.
      value = words_[i + 1];
      words_.erase(at, at + 2);
      found = true;
      continue;
    }
    if (inline_value && option_name(words_[i]) == name) {
      value = words_[i].substr(name.size() + 1);
      words_.erase(at);
      found = true;
      continue;
    }
    i += takes_value(option_name(words_[i])) && !inline_value ? 2 : 1;
  }
  return found;
}

bool Args::option_given(const std::string& name) const {
  for (std::size_t i = 0; i < option_words(); ++i)
    if (option_name(words_[i]) == name) return true;
  return false;
}

uint32_t parse_number(const std::string& text, uint32_t max, const char* what) {
  // Ten digits at most keep std::stoull from overflowing, since 9999999999 fits in 64 bits. Signs
  // and spaces are refused, and leading zeros count towards the ten. The check against max then
  // makes the 32-bit cast exact.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError(std::string(what) + " must be a number: '" + text + "'");
  const unsigned long long v = std::stoull(text);
  if (v > max) throw UsageError(std::string(what) + " must be at most " + std::to_string(max) + ": '" + text + "'");
  return static_cast<uint32_t>(v);
}

// Leaves value untouched when the option is absent, which lets callers load their default into it
// beforehand.
bool Args::number(const std::string& name, uint32_t max, uint32_t& value) {
  std::string text;
  if (!option(name, text)) return false;
  value = parse_number(text, max, name.c_str());
  return true;
}

// Options still at the front were not read by the command, so the first of them is either a
// request for help or unknown. This is why a command has to read its options before calling next,
// rest or done.
void Args::end_of_options() {
  bool ended = false;
  if (option_words(&ended) > 0) {
    const std::string word = option_name(words_.front());
    if (word == "--help") throw HelpRequested{};
    throw UsageError("unknown option '" + word + "'");
  }
  if (ended) words_.erase(words_.begin());
}

std::string Args::next(const char* what) {
  end_of_options();
  if (words_.empty()) throw UsageError(std::string("missing ") + what);
  std::string w = words_.front();
  words_.erase(words_.begin());
  return w;
}

// Takes all the words at once, so after the first positional word the ones that look like options
// are kept as they stand.
std::vector<std::string> Args::rest() {
  end_of_options();
  std::vector<std::string> r = std::move(words_);
  words_.clear();
  return r;
}

void Args::done() {
  end_of_options();
  if (!words_.empty()) throw UsageError("unexpected argument '" + words_.front() + "'");
}

std::string vdc_name(uint16_t vdc) { return vdc == 0 ? "all" : std::to_string(vdc); }

uint16_t vdc_option(Args& args, uint16_t absent) {
  uint32_t vdc = absent;
  if (!args.number("--vdc", 65535, vdc)) return absent;
  // Relies on known_vdcs() not being empty and having its highest VDC last. The default in absent
  // is returned above without this check. The limit of 65535 makes the cast below exact.
  const uint16_t highest = known_vdcs().back();
  if (vdc > highest)
    throw UsageError("--vdc " + std::to_string(vdc) + ": no such VDC on this switch (the highest is " +
                     std::to_string(highest) + "; 0 means every VDC)");
  return static_cast<uint16_t>(vdc);
}

Place place_option(Args& args, uint32_t default_vdc) {
  Place p;
  p.vdc = default_vdc;
  if (args.number("--slot", 1, p.slot)) p.staging = false;
  // The flag is tested first so that --staging is removed from the words even when it merely
  // repeats the default. Only together with --slot is it refused.
  if (args.flag("--staging") && !p.staging) throw UsageError("--slot and --staging exclude each other");
  p.vdc = vdc_option(args, static_cast<uint16_t>(p.vdc));
  return p;
}

void jobs_option(Args& args) {
  uint32_t jobs = 0;
  if (!args.number("--jobs", 64, jobs)) return;
  if (jobs == 0) throw UsageError("--jobs must be at least 1");
  startcfg_jobs_set(jobs);
}

std::string describe(uint32_t status) {
  // The library's "NAME: meaning", with the value after the name.
  const std::string text = startcfg_status_text(status);
  char value[16];
  std::snprintf(value, sizeof value, "0x%08X", status);
  // "NAME: meaning" becomes "NAME (0x00000001): meaning" for status 1; a text without a colon gets
  // the value at its end.
  const std::size_t colon = text.find(": ");
  if (colon == std::string::npos) return text + " (" + value + ")";
  return text.substr(0, colon) + " (" + value + ")" + text.substr(colon);
}

// Progress output is ended before the line is printed. The line goes to stderr directly rather
// than through error_line, because note_error is given the status here as well.
int report_failure(const std::string& what, uint32_t status) {
  const std::string line = what + " failed: " + describe(status);
  end_progress();
  note_outcome(line);
  std::fprintf(stderr, "%s\n", line.c_str());
  note_error(line, status);
  return kExitFailure;
}

int report_outcome(const std::string& what, uint32_t status, const std::string& done) {
  if (status != 0) return report_failure(what, status);
  summary("%s", done.c_str());
  return kExitOk;
}

int fail(const std::string& line) {
  end_progress();
  note_outcome(line);
  error_line("%s\n", line.c_str());
  return kExitFailure;
}

void error_line(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::fputs(buf, stderr);
  note_error(buf);
}

namespace {
bool g_quiet = false;
int g_original_stdout = STDOUT_FILENO;
}  // namespace

void set_quiet_summaries(bool quiet) { g_quiet = quiet; }

void summary(const char* fmt, ...) {
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  // The first vsnprintf only measures, and uses up ap, so the second needs the copy in again. A
  // negative result, which means a format error, counts as length 0.
  std::string line(static_cast<std::size_t>(std::max(std::vsnprintf(nullptr, 0, fmt, ap), 0)), '\0');
  va_end(ap);
  std::vsnprintf(line.data(), line.size() + 1, fmt, again);
  va_end(again);
  end_progress();
  note_outcome(line);
  // The outcome is noted above this return, so the system log line still has the summary when the
  // tool is quiet.
  if (g_quiet) return;
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
}

namespace {
std::vector<std::pair<std::FILE*, int>> g_flush_errors;
}  // namespace

void flush_output(std::FILE* stream) {
  // Only the first failure of a stream is stored; later ones would find flush_error non-zero and
  // return.
  if (std::fflush(stream) == 0 || flush_error(stream) != 0) return;
  g_flush_errors.emplace_back(stream, errno);
}

int flush_error(std::FILE* stream) {
  for (const auto& [s, error] : g_flush_errors)
    if (s == stream) return error;
  return 0;
}

void silence_stdout() {
  // Text still buffered must go out before descriptor 1 is redirected, or it would end up in
  // /dev/null.
  flush_output(stdout);
  // The copy is numbered 3 or higher, clear of the standard streams, and is closed on exec unless
  // it is passed on deliberately.
  const int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  if (saved >= 0) g_original_stdout = saved;
}

int original_stdout() { return g_original_stdout; }

}  // namespace startcfg_tool
