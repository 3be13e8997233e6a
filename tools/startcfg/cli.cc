#include "cli.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "startup_config.h"

namespace startcfg_tool {

bool Args::flag(const std::string& name) {
  for (auto it = words_.begin(); it != words_.end() && *it != "--"; ++it) {
    if (*it == name) {
      words_.erase(it);
      return true;
    }
  }
  return false;
}

bool Args::option(const std::string& name, std::string& value) {
  for (auto it = words_.begin(); it != words_.end() && *it != "--"; ++it) {
    if (*it == name) {
      if (it + 1 == words_.end()) throw UsageError(name + " needs a value");
      value = *(it + 1);
      words_.erase(it, it + 2);
      return true;
    }
    if (it->rfind(name + "=", 0) == 0) {
      value = it->substr(name.size() + 1);
      words_.erase(it);
      return true;
    }
  }
  return false;
}

uint32_t parse_number(const std::string& text, uint32_t max, const char* what) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError(std::string(what) + " must be a number: '" + text + "'");
  const unsigned long long v = std::stoull(text);
  if (v > max) throw UsageError(std::string(what) + " must be at most " + std::to_string(max) + ": '" + text + "'");
  return static_cast<uint32_t>(v);
}

bool Args::number(const std::string& name, uint32_t max, uint32_t& value) {
  std::string text;
  if (!option(name, text)) return false;
  value = parse_number(text, max, name.c_str());
  return true;
}

std::string Args::next(const char* what) {
  if (!words_.empty() && words_.front() == "--") words_.erase(words_.begin());
  if (words_.empty()) throw UsageError(std::string("missing ") + what);
  std::string w = words_.front();
  words_.erase(words_.begin());
  return w;
}

std::vector<std::string> Args::rest() {
  if (!words_.empty() && words_.front() == "--") words_.erase(words_.begin());
  std::vector<std::string> r = std::move(words_);
  words_.clear();
  return r;
}

void Args::done() const {
  if (!words_.empty()) throw UsageError("unexpected argument '" + words_.front() + "'");
}

std::string describe(uint32_t status) {
  // The library's "NAME: meaning", with the value after the name.
  const std::string text = startcfg_status_text(status);
  char value[16];
  std::snprintf(value, sizeof value, "0x%08X", status);
  const std::size_t colon = text.find(": ");
  if (colon == std::string::npos) return text + " (" + value + ")";
  return text.substr(0, colon) + " (" + value + ")" + text.substr(colon);
}

int report_failure(const std::string& what, uint32_t status) {
  std::fprintf(stderr, "%s failed: %s\n", what.c_str(), describe(status).c_str());
  return kExitFailure;
}

namespace {
bool g_quiet = false;
}

void set_quiet_summaries(bool quiet) { g_quiet = quiet; }

void summary(const char* fmt, ...) {
  if (g_quiet) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stdout, fmt, ap);
  va_end(ap);
  std::fputc('\n', stdout);
}

}  // namespace startcfg_tool
