// SPDX-License-Identifier: LGPL-2.1-or-later
#include "step.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "paths.h"
#include "pattern.h"
#include "quote.h"
#include "startup_config.h"
#include "status.h"
#include "unique.h"

namespace startcfg {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }
// Template characters that only a shell can act on.
bool is_shell_syntax(char c) { return c == '&' || c == '|' || c == '<' || c == '>' || c == '`' || c == '$'; }

// Why the reader refuses a character it does not model, or null.
const char* unread(char c) {
  switch (c) {
    case '\'':
    case '"':
      return "quotes are not read";
    case '\\':
      return "backslashes are not read";
    case '\n':
      return "a newline is not read";
    case '?':
    case '[':
    case ']':
      return "the only pattern is '*'";
    case '~':
    case '#':
    case '!':
      return "'~', '#' and '!' are not read";
    default:
      return nullptr;
  }
}

// First words that a shell runs itself and that have no program of the
// same behaviour: on a line that runs directly they would fail or differ.
bool shell_only(const char* w) {
  static const char* const kWords[] = {"exit",   "export", "set",   "unset", "eval",     "exec",     "source",
                                       ".",      "alias",  "shift", "trap",  "wait",     "readonly", "local",
                                       "ulimit", "if",     "then",  "else",  "elif",     "fi",       "for",
                                       "while",  "until",  "do",    "done",  "case",     "esac",     "function",
                                       "select", "time",   "[[",    "break", "continue", "return"};
  for (const char* k : kWords)
    if (std::strcmp(w, k) == 0) return true;
  return std::strchr(w, '=') != nullptr;  // an assignment
}

// "NNN": one to four octal digits.
bool octal_mask(const char* s, mode_t& mask) {
  const std::size_t n = std::strlen(s);
  if (n == 0 || n > 4 || std::strspn(s, "01234567") != n) return false;
  mask = static_cast<mode_t>(std::strtoul(s, nullptr, 8));
  return mask <= 0777;
}

}  // namespace

// A command's argument vector as it runs: the values with each pattern
// replaced by its matches, and the first pattern that matched nothing.
struct Step::Argv {
  Grow<char> values;
  Grow<std::size_t> starts;
  Grow<char*> pointers;
  std::size_t unmatched = kNone;  // index of that pattern in starts
};

void Step::refuse(const char* why) {
  if (fault_ == nullptr) fault_ = why;
}

// The text stays terminated, so that it can be shown at any time.
void Step::show(const char* s, std::size_t n) {
  if (hidden_ || n == 0) return;
  text_.append(s, n);
  text_.push('\0');
  text_.truncate(text_.size() - 1);
}

void Step::value(const char* s, std::size_t n) {
  if (!in_token_) {
    in_token_ = true;
    token_hidden_ = hidden_;
    token_start_ = values_.size();
    star_ = kNone;
  }
  values_.append(s, n);
}

void Step::end_token() {
  if (!in_token_) return;
  in_token_ = false;
  values_.push('\0');
  const char* tok = values_.data() + token_start_;
  if (star_ != kNone && !valid_pattern(tok, star_ - token_start_)) refuse("a '*' only in a word's last component");
  const bool pattern = star_ != kNone;
  ++command_words_;
  switch (expect_) {
    case Expect::Mask:
      if (pattern || token_hidden_ || !octal_mask(tok, mask_)) refuse("umask takes one octal mask");
      values_.truncate(token_start_);
      expect_ = Expect::End;
      return;
    case Expect::Dir:
      if (pattern || token_hidden_ || tok[0] != '/') refuse("cd takes one absolute directory");
      dir_ = dirs_.size();
      dirs_.append(tok, std::strlen(tok) + 1);
      values_.truncate(token_start_);
      expect_ = Expect::End;
      return;
    case Expect::End:
      refuse("cd and umask take one operand");
      return;
    case Expect::Word:
      break;
  }
  if (command_args_ == 0) {
    if (token_hidden_) refuse("a hidden word cannot start a command");
    if (std::strcmp(tok, "umask") == 0 || std::strcmp(tok, "cd") == 0) {
      expect_ = tok[0] == 'u' ? Expect::Mask : Expect::Dir;
      values_.truncate(token_start_);
      return;
    }
    if (shell_only_ == nullptr && shell_only(tok)) shell_only_ = "a first word that only a shell runs";
    commands_.push(Command{args_.size(), 0, dir_, mask_});
  }
  args_.push(Arg{token_start_, pattern ? star_ - token_start_ : kNone});
  ++command_args_;
}

// A separator (';') ends a command that must have words; the end of the
// line or of its parentheses may follow an empty one.
void Step::end_command(bool separator) {
  end_token();
  if (expect_ == Expect::Mask || expect_ == Expect::Dir) refuse("cd and umask take one operand");
  if (separator && command_words_ == 0) refuse("an empty command");
  if (command_args_ > 0) commands_[commands_.size() - 1].count = command_args_;
  command_args_ = 0;
  command_words_ = 0;
  expect_ = Expect::Word;
}

void Step::read_piece(const Piece& piece) {
  const char* s = piece.s != nullptr ? piece.s : "";
  if (piece.kind == Piece::Fixed) {
    std::size_t none = 0;
    read(s, nullptr, 0, none);
    return;
  }
  begun_ = true;
  if (closed_paren_) refuse("parentheses only around the whole line");
  char num[32];
  if (piece.kind == Piece::Number) {
    std::snprintf(num, sizeof num, "%lld", piece.n);
    show(num, std::strlen(num));
    value(num, std::strlen(num));
    return;
  }
  if (piece.kind == Piece::Path && s[0] == '-') {
    show("./", 2);
    value("./", 2);
  }
  if (!hidden_) {
    append_shell_word(text_, s);
    text_.push('\0');
    text_.truncate(text_.size() - 1);
  }
  // An empty string is still an argument.
  value(s, std::strlen(s));
}

// Reads template text: with `pieces`, '%' is a hole and "%%" a percent
// sign; without (fixed text), '%' is a percent sign.
void Step::read(const char* s, const Piece* pieces, std::size_t count, std::size_t& used) {
  for (const char* p = s; *p != '\0' && fault_ == nullptr; ++p) {
    const char c = *p;
    if (c == '%' && pieces != nullptr) {
      if (p[1] == '%') {
        ++p;
      } else {
        if (used == count) {
          refuse("more holes than pieces");
          return;
        }
        read_piece(pieces[used++]);
        continue;
      }
    }
    if (const char* why = unread(c)) {
      refuse(why);
      return;
    }
    if (is_space(c)) {
      show(p, 1);
      end_token();
      continue;
    }
    if (closed_paren_) refuse("parentheses only around the whole line");
    const bool first = !begun_;
    begun_ = true;
    if (!read_punctuation(p, first)) read_word_char(p);
  }
}

// A brace, a parenthesis or a ';': read, or false when `*p` is none of
// them.  `first`: nothing but spaces comes before it on the line.
bool Step::read_punctuation(const char* p, bool first) {
  switch (*p) {
    case '{':
      if (hidden_) refuse("braces do not nest");
      end_token();
      hidden_ = true;
      braces_ = true;
      return true;
    case '}':
      if (!hidden_) refuse("a '}' without its '{'");
      end_token();
      hidden_ = false;
      return true;
    case '(':
      if (!first) refuse("parentheses only around the whole line");
      open_paren_ = true;
      show(p, 1);
      return true;
    case ')':
      if (!open_paren_ || hidden_) refuse("parentheses only around the whole line");
      show(p, 1);
      end_command(false);
      closed_paren_ = true;
      return true;
    case ';':
      if (hidden_) refuse("braces hold arguments only");
      show(p, 1);
      end_command(true);
      return true;
    default:
      return false;
  }
}

// A character of a word, shown and taken into its value; shell syntax and
// a pattern's '*' are noted.
void Step::read_word_char(const char* p) {
  const char c = *p;
  if (is_shell_syntax(c)) {
    if (hidden_) refuse("braces hold arguments only");
    shell_ = true;
  }
  show(p, 1);
  value(p, 1);
  if (c == '*') {
    if (star_ != kNone) refuse("one '*' a word");
    star_ = values_.size() - 1;
    patterns_ = true;
  }
}

Step& Step::add_pieces(const char* tmpl, const Piece* pieces, std::size_t count) {
  std::size_t used = 0;
  read(tmpl, pieces, count, used);
  if (fault_ == nullptr && used != count) refuse("more pieces than holes");
  return *this;
}

Step& Step::add_category_dirs(const char* root, bool contents, bool (*pick)(unsigned)) {
  for (unsigned c = 0; c < kCategoryCount; ++c)
    if (pick == nullptr || pick(c)) add(contents ? " %/%/*" : " %/%", root, kCategoryNames[c]);
  return *this;
}

void Step::finish() {
  if (finished_) return;
  finished_ = true;
  end_command(false);
  if (hidden_) refuse("a '{' without its '}'");
  if (open_paren_ && !closed_paren_) refuse("a '(' without its ')'");
  if (needs_shell()) {
    if (braces_) refuse("a shell line would run its hidden words as shown");
    if (patterns_) refuse("a shell line would expand its '*' without dot names");
  } else if (shell_only_ != nullptr) {
    refuse(shell_only_);
  }
}

uint32_t Step::refusal(const char* op) {
  finish();
  if (text_.failed() || values_.failed() || args_.failed() || dirs_.failed() || commands_.failed()) {
    log("%s: system cmd buffer alloc failed \n", op);
    return STARTCFG_ERR_NOMEM;
  }
  const char* why = fault_ != nullptr                  ? fault_
                    : skip_unmatched_ && needs_shell() ? "a shell line cannot skip unmatched patterns"
                                                       : nullptr;
  if (why != nullptr) {
    log("%s: command line could not be composed (%s), not run\n", op, why);
    return STARTCFG_ERR_CMD;
  }
  // The text and its terminator in the shell's fixed buffer.
  if (needs_shell() && text_.size() >= kShellLineSize) {
    log("%s: command line does not fit its %zu-byte buffer, not run\n", op, kShellLineSize);
    return STARTCFG_ERR_CMD;
  }
  return kOk;
}

// The command's arguments with its patterns expanded, as it will see them:
// relative ones from its directory.  False when memory ran out.
bool Step::compose(std::size_t c, Argv& argv) const {
  const Command& cmd = commands_[c];
  const char* base = cmd.dir != kNone ? dirs_.data() + cmd.dir : nullptr;
  for (std::size_t i = 0; i < cmd.count; ++i) {
    const Arg& arg = args_[cmd.first + i];
    const char* v = values_.data() + arg.value;
    if (arg.star != kNone) {
      const Match m = expand_pattern(v, arg.star, base, argv.values, argv.starts);
      if (m == Match::Failed) return false;
      if (m == Match::Some) continue;
      if (m == Match::None && argv.unmatched == kNone) argv.unmatched = argv.starts.size();
    }
    argv.starts.push(argv.values.size());
    argv.values.append(v, std::strlen(v) + 1);
  }
  for (std::size_t i = 0; i < argv.starts.size(); ++i) argv.pointers.push(argv.values.data() + argv.starts[i]);
  argv.pointers.push(nullptr);
  return !argv.values.failed() && !argv.starts.failed() && !argv.pointers.failed();
}

pid_t Step::spawn_command(std::size_t index, Argv& argv, std::FILE* in, std::FILE* out, std::FILE* err,
                          int32_t& refused, bool raw_status) {
  const Command& cmd = commands_[index];
  const char* dir = cmd.dir != kNone ? dirs_.data() + cmd.dir : nullptr;
  if (!compose(index, argv)) {
    errno = ENOMEM;
    refused = -1;
    return -1;
  }
  if (skipped(argv, err)) return 0;
  if (argv.unmatched != kNone) ran_unmatched_ = true;
  // A directory that cannot be entered ends the line as a failed cd ends
  // "cd DIR && ...": the command never runs elsewhere.
  if (dir != nullptr) {
    UniqueFd fd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || faccessat(fd.get(), ".", X_OK, 0) != 0) {
      const int e = errno;
      if (err != nullptr) std::fprintf(err, "cd: %s: %s\n", dir, std::strerror(e));
      refused = raw_status ? 1 << 8 : 1;
      return -1;
    }
  }
  // The child takes the umask it starts with.
  const mode_t saved = cmd.mask == kKeepUmask ? 0 : umask(cmd.mask);
  const pid_t pid =
      spawn_child(argv.pointers[0], argv.pointers.data(), true, in, out, err, dir, lower_priority_, memory_kib_);
  const int e = errno;
  if (cmd.mask != kKeepUmask) umask(saved);
  errno = e;
  if (pid < 0) refused = -1;
  return pid;
}

// A command whose pattern matched nothing, when the line asked for that to
// skip it: said on `err`, and not run.
bool Step::skipped(const Argv& argv, std::FILE* err) const {
  if (!skip_unmatched_ || argv.unmatched == kNone) return false;
  if (err != nullptr) {
    Grow<char> pattern;
    append_shell_word(pattern, argv.values.data() + argv.starts[argv.unmatched]);
    pattern.push('\0');
    std::fprintf(err, "%s: nothing matches %s, not run\n", argv.pointers[0],
                 pattern.failed() ? "the pattern" : pattern.data());
    std::fflush(err);
  }
  return true;
}

int32_t Step::launch(bool own_streams, bool raw_status) {
  finish();
  std::FILE* const log = log_stream();
  std::FILE* const in = own_streams ? stdin : nullptr;
  std::FILE* const out = own_streams ? stdout : discard_output_ ? nullptr : log;
  std::FILE* const err = own_streams ? stderr : log;
  if (!own_streams) announce(text(), log);
  const auto wait = [&](pid_t pid) { return pid < 0 ? -1 : raw_status ? wait_raw(pid) : wait_child(pid, err); };
  if (needs_shell()) return wait(sysmgr_system_cmd_child(text(), in, out, err));
  for (std::size_t c = 0; c < commands_.size(); ++c) {
    if (commands_[c].count == 0) continue;
    Argv argv;
    int32_t refused = 0;
    const pid_t pid = spawn_command(c, argv, in, out, err, refused, raw_status);
    if (pid == 0) continue;  // skipped
    if (pid < 0) return refused;
    if (const int32_t result = wait(pid); result != 0) return result;
  }
  return 0;
}

// The first command that runs; one that is skipped lets the next start.
pid_t Step::start(int32_t& result) {
  finish();
  std::FILE* const log = log_stream();
  announce(text(), log);
  result = 0;
  for (std::size_t c = 0; c < commands_.size(); ++c) {
    if (commands_[c].count == 0) continue;
    Argv argv;
    const pid_t pid = spawn_command(c, argv, nullptr, discard_output_ ? nullptr : log, log, result, false);
    if (pid != 0) return pid;
  }
  return -1;
}

int32_t Step::run() { return launch(false, false); }

uint32_t Step::execute(Rule rule, const char* op) {
  if (uint32_t r = refusal(op); r != kOk) return r;
  const int32_t result = run();
  return judge(ran_unmatched_ && unmatched_logged_only_ ? Rule::LoggedOnly : rule, result, text());
}

uint32_t Step::execute_noting(const char* op, const char* note, bool after_exit_failure) {
  if (uint32_t r = refusal(op); r != kOk) return r;
  const int32_t result = run();
  if (result == -1) {
    log("%s", note);
    return sys_status();
  }
  const uint32_t st = judge(Rule::Strict, result, text());
  if (st != kOk && after_exit_failure) log("%s", note);
  return st;
}

uint32_t Step::execute_system(Rule rule, const char* op, int* status) {
  if (uint32_t r = refusal(op); r != kOk) return r;
  const int st = launch(true, true);
  if (status != nullptr) *status = st;
  return judge_raw(rule, st, text());
}

bool Step::detach(const char* op) {
  // The shell runs it; " &" would send only its last command away.
  via_ = Via::Shell;
  finish();
  if (commands_.size() > 1) refuse("only a line of one command goes to the background");
  if (refusal(op) != kOk) return false;
  Grow<char> line;
  line.append(text(), std::strlen(text()));
  line.append(" &", 3);
  if (line.failed()) return false;
  const pid_t pid = sysmgr_system_cmd_child(line.data(), nullptr, nullptr, nullptr);
  if (pid < 0) return false;
  wait_raw(pid);  // the shell only
  return true;
}

}  // namespace startcfg
