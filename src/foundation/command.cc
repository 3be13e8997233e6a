/*
 * Builds shell command lines piece by piece in a fixed buffer. Raw bytes go through put() and
 * formatted text through append(), with the quoting helpers layered on put(). The first piece that
 * does not fit sets a sticky flag, and both then refuse further pieces until clear(), so a caller
 * can compose a whole line and test fits() once.
 */
#include "command.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "paths.h"
#include "startup_config.h"

namespace startcfg {
namespace {
char g_shared_command[kSharedCommandSize];

bool plain_char(unsigned char c) {
  // strchr also matches the terminating NUL, so a zero byte would count as plain; is_plain_word
  // stops before passing one.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr("_./+,:=@%-", c) != nullptr;
}

// True when `s` can stand in a command line unquoted.
bool is_plain_word(const char* s) {
  if (*s == '\0') return false;  // an empty word must be quoted to survive
  for (; *s != '\0'; ++s)
    if (!plain_char(static_cast<unsigned char>(*s))) return false;
  return true;
}
}  // namespace

Command::Command(char* buf, std::size_t cap) : buf_(buf), cap_(cap) {
  if (buf_ != nullptr && cap_ > 0) buf_[0] = '\0';
  else overflow_ = true;
}

bool Command::append_tar_member(const char* s) {
  if (std::strchr(s, '\\') == nullptr) return append_path(s);
  char escaped[2 * kSharedCommandSize];
  std::size_t n = 0;
  for (const char* p = s; *p != '\0'; ++p) {
    // Keeps room for a doubled backslash and the final NUL.
    if (n + 3 > sizeof escaped) {
      overflow_ = true;
      return false;
    }
    if (*p == '\\') escaped[n++] = '\\';
    escaped[n++] = *p;
  }
  escaped[n] = '\0';
  return append_path(escaped);
}

bool Command::append_category_dirs(const char* root, const char* suffix, bool (*pick)(unsigned)) {
  // Single results can be ignored because the overflow flag sticks and fits() reports it.
  for (unsigned c = 0; c < kCategoryCount; ++c)
    if (pick == nullptr || pick(c)) append(" %s/%s%s", root, kCategoryNames[c], suffix);
  return fits();
}

void Command::clear() {
  len_ = 0;
  overflow_ = buf_ == nullptr || cap_ == 0;
  if (!overflow_) buf_[0] = '\0';
}

Command Command::shared() { return Command(g_shared_command, sizeof g_shared_command); }

bool Command::put(const char* s, std::size_t n) {
  // While the flag is clear, len_ is below cap_, so the subtraction cannot wrap. The NUL needs a
  // byte too: with cap_ 8 and len_ 5, two bytes fit and three do not.
  if (overflow_ || n >= cap_ - len_) {
    overflow_ = true;
    return false;
  }
  std::memcpy(buf_ + len_, s, n);
  len_ += n;
  buf_[len_] = '\0';
  return true;
}

bool Command::append(const char* fmt, ...) {
  if (overflow_) return false;
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf_ + len_, cap_ - len_, fmt, ap);
  va_end(ap);
  if (n < 0 || static_cast<std::size_t>(n) >= cap_ - len_) {
    buf_[len_] = '\0';  // drop the partial piece
    overflow_ = true;
    return false;
  }
  len_ += static_cast<std::size_t>(n);
  return true;
}


bool Command::append_word(const char* s) {
  if (is_plain_word(s)) return put(s, std::strlen(s));
  // 'it'\''s' : a quote ends the quoted run, is escaped, and a new run opens.
  if (!put("'", 1)) return false;
  for (const char* p = s; *p != '\0'; ++p) {
    if (*p == '\'') {
      if (!put("'\\''", 4)) return false;
    } else if (!put(p, 1)) {
      return false;
    }
  }
  return put("'", 1);
}

bool Command::append_path(const char* s) {
  // The shell joins the prefix to a quoted run that follows, so "-a b" becomes ./'-a b', still one
  // word.
  if (s[0] == '-' && !put("./", 2)) return false;
  return append_word(s);
}

uint32_t Command::refuse(const char* op) const {
  log("%s: command line does not fit its %zu-byte buffer, not run\n", op, cap_);
  return STARTCFG_ERR_CMD;
}

// mem_ is declared before cmd_, so it is already set when cmd_ takes its pointer; a failed malloc
// gives a line that starts overflowed.
HeapCommand::HeapCommand(std::size_t cap)
    : mem_(static_cast<char*>(std::malloc(cap))), cmd_(mem_.get(), mem_ ? cap : 0) {}

bool HeapCommand::refused(const char* op) const {
  if (mem_) return false;
  log("%s: system cmd buffer alloc failed \n", op);
  return true;
}

}  // namespace startcfg
