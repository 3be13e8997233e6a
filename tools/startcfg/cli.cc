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
  char value[16];
  std::snprintf(value, sizeof value, "0x%08X", status);
  auto text = [&](const char* name, const std::string& meaning) {
    return std::string(name) + " (" + value + "): " + meaning;
  };
  if (STARTCFG_IS_ERR_SYS(status)) {
    const int err = STARTCFG_ERR_SYS_ERRNO(status);
    return text("STARTCFG_ERR_SYS", std::string("a system call failed") + (err ? ": " + std::string(std::strerror(err)) : ""));
  }
  switch (status) {
    case 0:
      return text("success", "no error");
    case STARTCFG_ERR_CMD:
      return text("STARTCFG_ERR_CMD", "a shell command failed");
    case STARTCFG_ERR_SLOT:
      return text("STARTCFG_ERR_SLOT", "the slot index is not 0 or 1");
    case STARTCFG_ERR_CMOS:
      return text("STARTCFG_ERR_CMOS", "a CMOS write failed");
    case STARTCFG_ERR_NOMEM:
      return text("STARTCFG_ERR_NOMEM", "the heap refused a command buffer");
    case STARTCFG_ERR_OPEN:
      return text("STARTCFG_ERR_OPEN", "the tar exclude file could not be created");
    default:
      return text("unknown status", "not a status of this library");
  }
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
