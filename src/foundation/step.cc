#include "step.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "paths.h"
#include "quote.h"
#include "startup_config.h"
#include "status.h"
#include "unique.h"

namespace startcfg {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }
// Template characters that only a shell can act on.
bool is_shell_syntax(char c) { return c == '&' || c == '|' || c == '<' || c == '>' || c == '`' || c == '$'; }

int compare_names(const void* a, const void* b) {
  return std::strcmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

// `name` matches `prefix*suffix`.
bool matches(const char* name, const char* prefix, std::size_t plen, const char* suffix, std::size_t slen) {
  const std::size_t n = std::strlen(name);
  return n >= plen + slen && std::strncmp(name, prefix, plen) == 0 && std::strcmp(name + n - slen, suffix) == 0;
}

}  // namespace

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
    token_start_ = values_.size();
    star_ = kNone;
  }
  values_.append(s, n);
}

// Replaces the token at `start` (a pattern with one '*' at star_) by the
// matching entries of its directory, or keeps it as written when none
// match, as the shell does, and notes it on the command when the directory
// was read (or does not exist).  A pattern ending in "/" matches
// directories only, each shown with its "/".
void Step::expand(std::size_t start) {
  Grow<char> pattern;
  if (!pattern.append(values_.data() + start, values_.size() - start) || !pattern.push('\0')) {
    text_.truncate(0);
    bad_template_ = true;
    return;
  }
  char* const pat = pattern.data();
  const std::size_t star = star_ - start;
  pat[star] = '\0';
  const char* suffix = pat + star + 1;
  bool dirs_only = false;
  Grow<char> tail;
  if (const char* slash = std::strchr(suffix, '/')) {
    if (slash[1] != '\0') {  // only "*/" at the end is a directory pattern
      bad_template_ = true;
      return;
    }
    dirs_only = true;
    tail.append(suffix, static_cast<std::size_t>(slash - suffix));
  } else {
    tail.append(suffix, std::strlen(suffix));
  }
  tail.push('\0');

  char* const last_slash = std::strrchr(pat, '/');
  const char* prefix = last_slash != nullptr ? last_slash + 1 : pat;
  char dir[PATH_MAX];
  if (last_slash != nullptr) {
    std::snprintf(dir, sizeof dir, "%.*s", static_cast<int>(last_slash - pat + 1), pat);
  } else {
    dir[0] = '\0';
  }
  // The directory as the command will see it: relative to its cd.
  char where[PATH_MAX];
  const char* base = dir_ != kNone ? dirs_.data() + dir_ : nullptr;
  if (dir[0] == '/' || base == nullptr) {
    std::snprintf(where, sizeof where, "%s", dir[0] != '\0' ? dir : ".");
  } else {
    std::snprintf(where, sizeof where, "%s/%s", base, dir[0] != '\0' ? dir : ".");
  }

  Grow<char> names;           // matching names, NUL-terminated
  Grow<std::size_t> offsets;  // where each starts
  bool looked = true;         // the directory was read, or is not there
  if (DIR* d = opendir(where)) {
    const std::size_t plen = std::strlen(prefix), slen = std::strlen(tail.data());
    while (const dirent* e = readdir(d)) {
      const char* n = e->d_name;
      if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
      if (!matches(n, prefix, plen, tail.data(), slen)) continue;
      if (dirs_only) {
        struct stat st;
        if (fstatat(dirfd(d), n, &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
      }
      offsets.push(names.size());
      names.append(n, std::strlen(n) + 1);
    }
    closedir(d);
  } else {
    looked = errno == ENOENT;
  }
  if (names.failed() || offsets.failed()) {
    bad_template_ = true;
    return;
  }
  if (offsets.empty()) {  // no match: the pattern stays, as written
    if (looked) commands_[commands_.size() - 1].unmatched = arg_offsets_.size() - 1;
    return;
  }

  Grow<const char*> sorted;
  for (std::size_t i = 0; i < offsets.size(); ++i) sorted.push(names.data() + offsets[i]);
  if (sorted.failed()) {
    bad_template_ = true;
    return;
  }
  std::qsort(sorted.data(), sorted.size(), sizeof(const char*), compare_names);

  // The pattern's token goes; each match becomes an argument of its own.
  values_.truncate(start);
  arg_offsets_.truncate(arg_offsets_.size() - 1);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    arg_offsets_.push(values_.size());
    values_.append(dir, std::strlen(dir));
    values_.append(sorted[i], std::strlen(sorted[i]));
    if (dirs_only) values_.push('/');
    values_.push('\0');
    ++command_args_;
  }
  --command_args_;
}

void Step::end_token() {
  if (!in_token_) return;
  in_token_ = false;
  values_.push('\0');
  const char* tok = values_.data() + token_start_;
  switch (expect_) {
    case Expect::Mask:
      mask_ = static_cast<mode_t>(std::strtoul(tok, nullptr, 8));
      values_.truncate(token_start_);
      expect_ = Expect::Word;
      return;
    case Expect::Dir:
      dir_ = dirs_.size();
      dirs_.append(tok, std::strlen(tok) + 1);
      values_.truncate(token_start_);
      expect_ = Expect::Word;
      return;
    case Expect::Word:
      break;
  }
  if (command_args_ == 0 && (std::strcmp(tok, "umask") == 0 || std::strcmp(tok, "cd") == 0)) {
    expect_ = tok[0] == 'u' ? Expect::Mask : Expect::Dir;
    values_.truncate(token_start_);
    return;
  }
  if (command_args_ == 0) commands_.push(Command{arg_offsets_.size(), 0, dir_, mask_, kNone});
  arg_offsets_.push(token_start_);
  ++command_args_;
  if (star_ != kNone) expand(token_start_);
}

void Step::end_command() {
  end_token();
  if (command_args_ > 0) commands_[commands_.size() - 1].count = command_args_;
  command_args_ = 0;
}

Step& Step::add_pieces(const char* tmpl, const Piece* pieces, std::size_t count) {
  std::size_t used = 0;
  for (const char* p = tmpl; *p != '\0'; ++p) {
    const char c = *p;
    if (c == '%' && p[1] == '%') {  // a percent sign of the line itself
      show(p, 1);
      value(p, 1);
      ++p;
      continue;
    }
    if (c == '%') {
      if (used == count) {
        bad_template_ = true;
        break;
      }
      const Piece& piece = pieces[used++];
      char num[32];
      const char* s = piece.s != nullptr ? piece.s : "";
      if (piece.kind == Piece::Number) {
        std::snprintf(num, sizeof num, "%lld", piece.n);
        s = num;
      }
      if (piece.kind == Piece::Path && s[0] == '-') {
        show("./", 2);
        value("./", 2);
      }
      if (piece.kind == Piece::Word || piece.kind == Piece::Path) {
        if (!hidden_) {
          append_shell_word(text_, s);
          text_.push('\0');
          text_.truncate(text_.size() - 1);
        }
      } else {
        show(s, std::strlen(s));
      }
      value(s, std::strlen(s));
      continue;
    }
    if (c == '{' || c == '}') {
      end_token();
      hidden_ = c == '{';
      continue;
    }
    show(p, 1);
    if (is_space(c) || c == '(' || c == ')') {
      end_token();
    } else if (c == ';') {
      end_command();
    } else {
      if (is_shell_syntax(c)) shell_ = true;
      if (c == '*') {
        value(p, 1);
        if (star_ != kNone) bad_template_ = true;  // one '*' a word
        star_ = values_.size() - 1;
        continue;
      }
      value(p, 1);
    }
  }
  if (used != count) bad_template_ = true;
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
  end_command();
}

uint32_t Step::refusal(const char* op) {
  finish();
  if (text_.failed() || values_.failed() || arg_offsets_.failed() || dirs_.failed() || commands_.failed()) {
    log("%s: system cmd buffer alloc failed \n", op);
    return STARTCFG_ERR_NOMEM;
  }
  if (bad_template_ || (skip_unmatched_ && needs_shell())) {
    log("%s: command line could not be composed, not run\n", op);
    return STARTCFG_ERR_CMD;
  }
  // The text and its terminator in the shell's fixed buffer.
  if (needs_shell() && text_.size() >= kShellLineSize) {
    log("%s: command line does not fit its %zu-byte buffer, not run\n", op, kShellLineSize);
    return STARTCFG_ERR_CMD;
  }
  return kOk;
}

pid_t Step::spawn_command(std::size_t index, std::FILE* in, std::FILE* out, std::FILE* err, int32_t& refused,
                          bool raw_status) {
  const Command& cmd = commands_[index];
  Grow<char*> argv;
  for (std::size_t i = 0; i < cmd.count; ++i) argv.push(values_.data() + arg_offsets_[cmd.first + i]);
  argv.push(nullptr);
  if (argv.failed()) {
    errno = ENOMEM;
    refused = -1;
    return -1;
  }
  const char* dir = cmd.dir != kNone ? dirs_.data() + cmd.dir : nullptr;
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
  const pid_t pid = spawn_child(argv[0], argv.data(), true, in, out, err, dir, lower_priority_);
  const int e = errno;
  if (cmd.mask != kKeepUmask) umask(saved);
  errno = e;
  if (pid < 0) refused = -1;
  return pid;
}

bool Step::matched_nothing() const {
  for (std::size_t c = 0; c < commands_.size(); ++c)
    if (commands_[c].unmatched != kNone) return true;
  return false;
}

// A command whose pattern matched nothing, when the line asked for that to
// skip it: said on `err`, and not run.
bool Step::skipped(std::size_t c, std::FILE* err) const {
  const Command& cmd = commands_[c];
  if (!skip_unmatched_ || cmd.unmatched == kNone) return false;
  if (err != nullptr) {
    Grow<char> pattern;
    append_shell_word(pattern, values_.data() + arg_offsets_[cmd.unmatched]);
    pattern.push('\0');
    std::fprintf(err, "%s: nothing matches %s, not run\n", values_.data() + arg_offsets_[cmd.first],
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
    if (commands_[c].count == 0 || skipped(c, err)) continue;
    int32_t refused = 0;
    const pid_t pid = spawn_command(c, in, out, err, refused, raw_status);
    if (pid < 0) return refused;
    if (const int32_t result = wait(pid); result != 0) return result;
  }
  return 0;
}

pid_t Step::start(int32_t& result) {
  finish();
  std::FILE* const log = log_stream();
  announce(text(), log);
  for (std::size_t c = 0; c < commands_.size(); ++c) {
    if (commands_[c].count == 0 || skipped(c, log)) continue;
    result = 0;
    return spawn_command(c, nullptr, discard_output_ ? nullptr : log, log, result, false);
  }
  result = 0;
  return -1;
}

int32_t Step::run() { return launch(false, false); }

uint32_t Step::execute(Rule rule, const char* op) {
  if (uint32_t r = refusal(op); r != kOk) return r;
  return judge(rule, run(), text());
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
