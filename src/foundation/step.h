// SPDX-License-Identifier: LGPL-2.1-or-later
// Commands as the library runs them.
//
// A step is composed from a template that reads exactly as the command line
// the log shows, with a hole (%) for each piece (%% for a percent sign): "(umask 022; cd %; tar cvzf
// % *)".  From that one composition come both the logged text and what
// runs: each command of the line is a program and its argument vector, a
// "cd DIR" (an absolute directory) sets the working directory of the
// commands after it and a "umask NNN" their umask.  A piece is one argument
// whatever it holds, so a name never splits into two words; a '*' written
// in the template is a pattern, expanded when its command is about to run
// to the entries of its directory, sorted, dot names included; arguments
// in braces run but are not shown ("tar cvzf %{--force-local}").  A line
// with a redirection, a pipe or a background job runs through /bin/sh
// instead, and so does a line marked as needing the shell (the platform's
// scripts); only such a line's text is bounded.
//
// The template reader takes only what it models, so that the line that
// runs is always the line the log shows.  It refuses a template with
// quotes, backslashes, a newline, '?', '[', ']', '~', '#' or '!';
// parentheses other than one pair around the whole line; a brace that
// does not pair, or braces holding a separator or a command's first word;
// a word with two '*' or a '/' after its '*' (but a final one); a cd or
// umask with other than one operand (an absolute directory, an octal
// mask); an empty command; on a line that runs directly, a first word
// that only a shell knows ("exit", "export", "if", "A=b", ...); on a
// shell line, braces and patterns, which the shell would read otherwise.
// A refused step never runs: refusal() logs why.
//
// The commands of a line run one after the other and the first that fails
// ends it; a directory that cannot be entered fails the line, it never runs
// elsewhere.  A pattern that matches nothing stays as written, as in the
// shell, unless the step skips such commands (skip_unmatched()).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "grow.h"
#include "runner.h"

namespace startcfg {

// What fills a hole of a template.  A string is one argument, shown
// single-quoted unless it holds only A-Za-z0-9_./+,:=@%-; a number is
// shown in decimal; the library's own template text goes in with fixed().
struct Piece {
  enum Kind : unsigned char { Fixed, Word, Path, Number };
  Piece() = default;
  Piece(const char* text) : kind(Word), s(text) {}  // NOLINT: implicit by design
  // Any string type with c_str() (std::string in the tests and the tool).
  template <typename S, typename = decltype(static_cast<const char*>(static_cast<const S*>(nullptr)->c_str()))>
  Piece(const S& str) : kind(Word), s(str.c_str()) {}                     // NOLINT
  Piece(int v) : kind(Number), n(v) {}                                    // NOLINT
  Piece(unsigned v) : kind(Number), n(v) {}                               // NOLINT
  Piece(long v) : kind(Number), n(v) {}                                   // NOLINT
  Piece(unsigned long v) : kind(Number), n(static_cast<long long>(v)) {}  // NOLINT
  Kind kind = Word;
  const char* s = "";
  long long n = 0;
};

// Template text chosen at run time (a command's verb from a table): read
// as if it were written in the template, by the same rules, '%' included
// as a plain percent sign.
inline Piece fixed(const char* s) {
  Piece p(s);
  p.kind = Piece::Fixed;
  return p;
}
// A string from outside the library (a caller's path, a name found in a
// directory): as any string, one quoted argument.
inline Piece word(const char* s) { return Piece(s); }
// As word(), for a path operand: a leading '-' gets "./" before it, so that
// the tool cannot take it for an option (or "-" for its standard stream).
inline Piece path(const char* s) {
  Piece p(s);
  p.kind = Piece::Path;
  return p;
}

// The shell-line bound: a line that runs through /bin/sh and does not fit
// is never run, since a cut rm or tar line can act on another path.
inline constexpr std::size_t kShellLineSize = 1024;

class Step {
 public:
  enum class Via {
    Auto,   // directly, or through /bin/sh where the line needs it
    Shell,  // through /bin/sh: one of the platform's scripts
  };

  explicit Step(Via via = Via::Auto) : via_(via) {}
  template <typename... A>
  explicit Step(const char* tmpl, const A&... a) {
    add(tmpl, a...);
  }
  template <typename... A>
  Step(Via via, const char* tmpl, const A&... a) : via_(via) {
    add(tmpl, a...);
  }
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

  // Continues the line: more template text and its pieces.
  template <typename... A>
  Step& add(const char* tmpl, const A&... a) {
    const Piece pieces[] = {Piece(a)..., Piece()};
    return add_pieces(tmpl, pieces, sizeof...(a));
  }

  // A command of this line with a '*' that matched nothing, its directory
  // empty or missing, is left out, as bash's nullglob would have it for
  // that one command: "cp -af DIR/* DEST" copies nothing instead of failing on the
  // literal pattern.  The line goes on with the next command, after a line
  // on the log saying so.  A directory that exists but cannot be read
  // leaves the pattern as written, so that the command fails.  Only for
  // lines that run directly; a shell line with it is refused.
  Step& skip_unmatched() {
    skip_unmatched_ = true;
    return *this;
  }

  // A command whose '*' matched nothing, its directory empty or missing,
  // runs with the pattern as written, as the shell leaves it; when one
  // did, execute() judges the line by Rule::LoggedOnly: a failure of that
  // command is logged, and the step succeeds.
  Step& unmatched_logged_only() {
    unmatched_logged_only_ = true;
    return *this;
  }

  // The line's standard output goes nowhere; what it says on standard
  // error still reaches the log (a listing whose exit status is the point).
  Step& discard_output() {
    discard_output_ = true;
    return *this;
  }

  // The line's programs run at a lower priority than the caller
  // (lower_priority() of the runner): a long step of a save or a load
  // that must not take the CPU from the switch's other processes.
  Step& lower_priority() {
    lower_priority_ = true;
    return *this;
  }

  // The line's programs run with their address space bounded to `kib` KiB
  // (spawn_child of the runner): a reader of untrusted input, whose
  // headers may declare any size, fails instead of taking the memory.
  Step& memory_limit(unsigned kib) {
    memory_kib_ = kib;
    return *this;
  }
  // Adds " ROOT/CATEGORY" (with `contents`: " ROOT/CATEGORY/*") for every
  // category in table order, or for those `pick` accepts.
  Step& add_category_dirs(const char* root, bool contents = false, bool (*pick)(unsigned) = nullptr);

  // The logged text: the template with its pieces, braces left out.
  const char* text() const { return text_.empty() ? "" : text_.data(); }

  // Runs the line with no input and the log stream as output, after
  // logging "Executing "<text>".", and answers as the runner does: the first
  // failing command's exit status, 0 when all succeed, -1 when a command
  // could not run or ended abnormally (errno set).  Check refusal() first.
  int32_t run();

  // Runs the line and judges it by `rule`.  A line that could not be
  // composed (memory, a shell line too long) is refused and never run:
  // STARTCFG_ERR_NOMEM or STARTCFG_ERR_CMD, logged for `op`.
  uint32_t execute(Rule rule, const char* op);
  // The errno rule with a line of the operation's own, `note`: logged before
  // the status of a line that could not run and, when `after_exit_failure`,
  // after the failure line of one that exited non-zero.
  uint32_t execute_noting(const char* op, const char* note, bool after_exit_failure);
  // Runs the line as the C library's system() would, with the process's
  // own streams and no "Executing" line, and judges the raw wait status by
  // `rule` (Strict, LoggedOnly or RunOnly): -1 and 127 count as not run.
  // The status is left in `status`.
  uint32_t execute_system(Rule rule, const char* op, int* status = nullptr);
  // Starts the line's first command without waiting for it (for a line of
  // one command that runs directly), after logging
  // "Executing "<text>".", with the log stream of now as its output.
  // Answers its pid, or -1 with `result` what run() would have answered: 1
  // for a directory that cannot be entered (logged), -1 for a program that
  // could not start (errno set), 0 when there is no command.
  pid_t start(int32_t& result);

  // Starts the line through /bin/sh in the background with no streams and
  // returns without waiting for it; the command is adopted by the system, so
  // the caller keeps no child.  False when it could not start.
  bool detach(const char* op);

  // The refusal, logged for `op`, of a line that cannot run, or 0 when it
  // can.
  uint32_t refusal(const char* op);

 private:
  struct Command {
    std::size_t first;  // index of its first argument in args_
    std::size_t count;
    std::size_t dir;  // offset of its directory in dirs_, or kNone
    mode_t mask;      // its umask, or kKeepUmask
  };
  struct Arg {
    std::size_t value;  // where it starts in values_
    std::size_t star;   // offset of its template '*' in the value, or kNone
  };
  // A command's argument vector as it runs, its patterns expanded.
  struct Argv;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  enum class Expect : unsigned char { Word, Mask, Dir, End };

  Step& add_pieces(const char* tmpl, const Piece* pieces, std::size_t count);
  void read(const char* s, const Piece* pieces, std::size_t count, std::size_t& used);
  void read_piece(const Piece& piece);
  bool read_punctuation(const char* p, bool first);
  void read_word_char(const char* p);
  void refuse(const char* why);
  void show(const char* s, std::size_t n);
  void value(const char* s, std::size_t n);
  void end_token();
  void end_command(bool separator);
  void finish();
  bool needs_shell() const { return shell_ || via_ == Via::Shell; }
  int32_t launch(bool own_streams, bool raw_status);
  bool compose(std::size_t c, Argv& argv) const;
  bool skipped(const Argv& argv, std::FILE* err) const;
  pid_t spawn_command(std::size_t index, Argv& argv, std::FILE* in, std::FILE* out, std::FILE* err, int32_t& refused,
                      bool raw_status);

  Via via_ = Via::Auto;
  Grow<char> text_;    // shown text, NUL-terminated
  Grow<char> values_;  // argument values, each NUL-terminated
  Grow<Arg> args_;
  Grow<char> dirs_;  // directories of cd, each NUL-terminated
  Grow<Command> commands_;

  // The template reader's state.
  bool hidden_ = false;  // inside braces
  bool in_token_ = false;
  bool token_hidden_ = false;  // the token began inside braces
  std::size_t token_start_ = 0;
  std::size_t star_ = kNone;  // offset of the template's '*' in the token
  Expect expect_ = Expect::Word;
  std::size_t command_words_ = 0;  // words of the command being read, cd and umask included
  std::size_t command_args_ = 0;   // its arguments
  std::size_t dir_ = kNone;
  mode_t mask_ = kKeepUmask;
  bool begun_ = false;                // the line has a character other than a space
  bool open_paren_ = false;           // it began with '('
  bool closed_paren_ = false;         // and that '(' was closed
  bool shell_ = false;                // the template holds shell syntax
  bool braces_ = false;               // it hides words
  bool patterns_ = false;             // it holds a '*'
  const char* shell_only_ = nullptr;  // a first word that only a shell runs
  bool skip_unmatched_ = false;
  bool unmatched_logged_only_ = false;
  bool ran_unmatched_ = false;  // a command ran with a pattern that matched nothing
  bool discard_output_ = false;
  bool lower_priority_ = false;
  unsigned memory_kib_ = 0;
  const char* fault_ = nullptr;  // why the template was refused
  bool finished_ = false;
};

}  // namespace startcfg
